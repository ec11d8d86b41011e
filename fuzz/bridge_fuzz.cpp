// The bridge's readers of what the other side sends, fed the input as that side's bytes: the
// VXI-11 reply reader (record marks, transaction ids, the reply header, device_read results)
// and the "++" adapter's answer reader. The first bytes choose the reads' counts. Neither may
// write past a count, hold more than its limits, or wait: the input's end closes the stream.
//
// FUZZ_ENDLESS: the stream never ends and always has data ready, the input over and over, as a
// peer that floods or repeats; then every call must end by its own deadline, and a reader that
// still asks for bytes well past it is a hang, which stops the run.
#include "bridge/devices.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using namespace bridge;

#ifdef FUZZ_ENDLESS
constexpr bool endless = true;
#else
constexpr bool endless = false;
#endif
// A call's time-out here: short, since an endless stream makes most calls wait it out.
constexpr auto call_time = std::chrono::milliseconds(endless ? 10 : 1000);
// Past its deadline by this much, a call is taken as one that never ends.
constexpr auto hang = std::chrono::seconds(1);

class InputStream : public Stream {
public:
    InputStream(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    Io write_all(const void*, std::size_t, Deadline deadline, std::string&) override {
        check(deadline);
        return Io::ok;
    }
    Io read_some(void* out, std::size_t size, Deadline deadline, std::size_t& got,
                 std::string& why) override {
        check(deadline);
        if (endless && m_at == m_size)
            m_at = 0;
        got = std::min(size, m_size - m_at);
        if (got == 0) {
            if (endless) { // nothing to repeat: a peer that sends zeros for ever
                got = std::min<std::size_t>(size, 4096);
                std::memset(out, 0, got);
                return Io::ok;
            }
            why = "end of input";
            return Io::closed;
        }
        std::memcpy(out, m_data + m_at, got);
        m_at += got;
        return Io::ok;
    }

private:
    static void check(Deadline deadline) {
        if (Clock::now() > deadline + hang) {
            std::fprintf(stderr, "a call went on reading or writing long past its deadline\n");
            std::abort();
        }
    }

    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

// Reads with the counts the input's first bytes give, each into a buffer with a guard behind.
void read_all(driver_kit::Device& device, const std::uint8_t* counts, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const long count = counts[i] * 7;
        std::vector<unsigned char> buffer(static_cast<std::size_t>(count) + 16, 0xA5);
        const auto outcome = device.read(buffer.data(), count, Clock::now() + call_time);
        if (outcome.count < 0 || outcome.count > count)
            std::abort();
        for (std::size_t g = static_cast<std::size_t>(count); g < buffer.size(); ++g)
            if (buffer[g] != 0xA5)
                std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const std::size_t reads = std::min<std::size_t>(data[0] % 4 + 1, size - 1);
    auto stream = std::make_unique<InputStream>(data + 1 + reads, size - 1 - reads);
#ifdef FUZZ_ADAPTER
    PrologixDevice device(std::move(stream), std::chrono::milliseconds(3000));
#else
    // The first call's transaction id is 1, so that the input can answer it.
    Vxi11Device device(std::move(stream), DeviceAddress{0, 8, 0, 13, 1, 0}, 1);
#endif
    static const unsigned char query[] = "*IDN?";
    device.write(query, 5, Clock::now() + call_time);
    read_all(device, data + 1, reads);
    return 0;
}
