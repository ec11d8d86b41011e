#include "fuzz/fuzz_bus.h"

#include <algorithm>
#include <cstring>
#include <string>

#define FUZZ_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

const uint8_t* input = nullptr;
size_t left = 0;
std::string pending;
FuzzBusObserver observer{};

bool take(uint8_t& byte) {
    if (left == 0)
        return false;
    byte = *input++;
    --left;
    return true;
}

// Status words as a driver returns them: complete, end, error.
constexpr int CMPL = 0x0100;
constexpr int END = 0x2000;
constexpr int ERR = 0x8000;

} // namespace

FUZZ_EXPORT void fuzz_bus_start(const uint8_t* data, size_t size, FuzzBusObserver o) {
    input = data;
    left = size;
    pending.clear();
    observer = o;
}

FUZZ_EXPORT int ibdev(int, int, int, int, int, int) {
    uint8_t b = 1;
    take(b);
    // Small descriptors, negative ones and ones beyond 16 bits.
    const int result = static_cast<int8_t>(b) * 0x1111;
    observer.open(result);
    return result;
}

FUZZ_EXPORT int ibwrt(int ud, const void* data, long count) {
    const char* bytes = static_cast<const char*>(data);
    if (count > 0 && bytes[count - 1] == '?')
        pending.clear();
    observer.write(ud, bytes, count);
    return CMPL | END;
}

FUZZ_EXPORT int ibrd(int ud, void* data, long count) {
    if (pending.empty()) {
        uint8_t length = 0;
        if (take(length) && length != 255) {
            const size_t n = std::min<size_t>(length, left);
            pending.assign(reinterpret_cast<const char*>(input), n);
            input += n;
            left -= n;
        }
    }
    const size_t n = std::min<size_t>(pending.size(), count > 0 ? static_cast<size_t>(count) : 0);
    std::memcpy(data, pending.data(), n);
    pending.erase(0, n);
    observer.read(ud, static_cast<const char*>(data), count, static_cast<long>(n));
    return n > 0 ? CMPL | (pending.empty() ? END : 0) : ERR;
}

FUZZ_EXPORT int ibonl(int ud, int v) {
    observer.offline(ud, v);
    return CMPL;
}

FUZZ_EXPORT int RegisterGpibGlobalsForThread(int*, int*, int*, int*) { return 0; }
FUZZ_EXPORT int UnregisterGpibGlobalsForThread() { return 0; }
