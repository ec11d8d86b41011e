#include "fuzz/fuzz_bus.h"
#include "driver_kit/exports.h"
#include "driver_kit/status.h"

#include <algorithm>
#include <cstring>
#include <string>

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

using driver_kit::CMPL;
using driver_kit::END;
using driver_kit::ERR;

} // namespace

extern "C" GPIB_DRIVER_EXPORT void fuzz_bus_start(const uint8_t* data, size_t size,
                                                  FuzzBusObserver o) {
    input = data;
    left = size;
    pending.clear();
    observer = o;
}

int GPIB_DRIVER_CALL ibdev(int, int, int, int, int, int) {
    uint8_t b = 1;
    take(b);
    // Small descriptors, negative ones and ones beyond 16 bits.
    const int result = static_cast<int8_t>(b) * 0x1111;
    observer.open(result);
    return result;
}

int GPIB_DRIVER_CALL ibwrt(int ud, const void* data, long count) {
    const char* bytes = static_cast<const char*>(data);
    if (count > 0 && bytes[count - 1] == '?')
        pending.clear();
    observer.write(ud, bytes, count);
    return CMPL | END;
}

int GPIB_DRIVER_CALL ibrd(int ud, void* data, long count) {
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

int GPIB_DRIVER_CALL ibonl(int ud, int v) {
    observer.offline(ud, v);
    return CMPL;
}

int GPIB_DRIVER_CALL RegisterGpibGlobalsForThread(int*, int*, int*, int*) { return 0; }
int GPIB_DRIVER_CALL UnregisterGpibGlobalsForThread() { return 0; }
