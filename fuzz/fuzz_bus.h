// A driver whose answers come from the fuzzer's input. It reports every call to the fuzz target,
// which checks the program's side of the bus.
#pragma once

#include <cstddef>
#include <cstdint>

struct FuzzBusObserver {
    void (*open)(int result);
    void (*write)(int ud, const char* bytes, long count);
    // `delivered` of the `count` bytes asked for were written at `bytes`.
    void (*read)(int ud, const char* bytes, long count, long delivered);
    void (*offline)(int ud, int v);
};

// The input, from its start: one byte for ibdev's result, then the answers, each a length byte
// and that many bytes (255: a read that delivers nothing). An answer longer than a read's count
// is delivered over several reads; a new query drops what its predecessor left unread. Once the
// input is used up, reads deliver nothing.
extern "C" void fuzz_bus_start(const uint8_t* data, size_t size, FuzzBusObserver observer);
