// A benchmark driver: an analyzer that raises bit 7 of its status byte at a moment the benchmark
// chooses, so the time from the event to the end of the wait can be read off the trace.
// It exports the driver's six functions and writes the stand-in's trace line; the event
// itself is a trace line of its own ("event").
#include "driver_kit/exports.h"
#include "driver_kit/recording.h"
#include "driver_kit/status.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace {

using clock_type = std::chrono::steady_clock;

struct Bus {
    std::mutex mutex;
    std::FILE* trace = nullptr;
    long sequence = 0;
    clock_type::time_point first;
    std::string query;
    bool raised = false;
    double next_delay_ms = -1; // armed for the next "*SRE 160"; negative: no event
    std::thread raiser;

    Bus() {
        if (const char* file = std::getenv("GPIB_SIM_TRACE"); file && *file)
            trace = std::fopen(file, "w");
    }
    ~Bus() {
        if (raiser.joinable())
            raiser.join();
        if (trace)
            std::fclose(trace);
    }

    void line(const char* function, const std::string& args,
              const std::optional<std::string>& bytes, int result, const char* rule) {
        const auto now = clock_type::now();
        if (sequence++ == 0)
            first = now;
        if (!trace)
            return;
        driver_kit::CallLine call;
        call.sequence = sequence;
        call.time_us = std::chrono::duration_cast<std::chrono::microseconds>(now - first).count();
        call.function = function;
        call.args = args;
        call.bytes = bytes;
        call.result = static_cast<unsigned>(result);
        call.rule = rule;
        std::fputs(driver_kit::line_text(call).c_str(), trace);
        std::fflush(trace);
    }
};

Bus& bus() {
    static Bus b;
    return b;
}

using namespace driver_kit;

// Sleeps until the chosen moment, then raises the bit and marks the moment in the trace.
void raise_after(double delay_ms) {
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(delay_ms));
    Bus& b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    b.raised = true;
    b.line("event", driver_kit::no_data, std::nullopt, 0x80, "bit 7 raised");
}

} // namespace

// For the benchmark: the next "*SRE 160" arms an event this many milliseconds later.
extern "C" GPIB_DRIVER_EXPORT void bench_event_after(double delay_ms) {
    Bus& b = bus();
    if (b.raiser.joinable())
        b.raiser.join();
    std::lock_guard<std::mutex> lock(b.mutex);
    b.next_delay_ms = delay_ms;
    b.raised = false;
}

int GPIB_DRIVER_CALL ibdev(int board, int pad, int sad, int tmo, int eot, int eos) {
    Bus& b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    b.line("ibdev",
           std::to_string(board) + " " + std::to_string(pad) + " " + std::to_string(sad) + " " +
               std::to_string(tmo) + " " + std::to_string(eot) + " " + std::to_string(eos),
           std::nullopt, 1, "analyzer");
    return 1;
}

int GPIB_DRIVER_CALL ibwrt(int ud, const void* data, long count) {
    Bus& b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    const std::string text(static_cast<const char*>(data), static_cast<std::size_t>(count));
    if (!text.empty() && text.back() == '?')
        b.query = text;
    if (text == "*SRE 160" && b.next_delay_ms >= 0) {
        b.raiser = std::thread(raise_after, b.next_delay_ms);
        b.next_delay_ms = -1;
    }
    b.line("ibwrt", std::to_string(ud) + " " + std::to_string(count), text, CMPL | END, "analyzer");
    return CMPL | END;
}

int GPIB_DRIVER_CALL ibrd(int ud, void* data, long count) {
    Bus& b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    std::string reply;
    if (b.query == "*STB?")
        reply = b.raised ? "128\n" : "0\n";
    else if (b.query == "*ESR?")
        reply = "0\n";
    b.query.clear();
    const std::string args = std::to_string(ud) + " " + std::to_string(count);
    if (reply.empty()) {
        b.line("ibrd", args, std::string(), ERR | TIMO, "no reply");
        return ERR | TIMO;
    }
    reply.resize(std::min(reply.size(), static_cast<std::size_t>(count)));
    std::memcpy(data, reply.data(), reply.size());
    b.line("ibrd", args, reply, CMPL | END, "analyzer");
    return CMPL | END;
}

int GPIB_DRIVER_CALL ibonl(int ud, int v) {
    Bus& b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    b.line("ibonl", std::to_string(ud) + " " + std::to_string(v), std::nullopt, CMPL,
           ud == 0 ? "board" : "device");
    return CMPL;
}

int GPIB_DRIVER_CALL RegisterGpibGlobalsForThread(int*, int*, int*, int*) {
    Bus& b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    b.line("RegisterGpibGlobalsForThread", driver_kit::no_data, std::nullopt, 0, "default");
    return 0;
}

int GPIB_DRIVER_CALL UnregisterGpibGlobalsForThread() {
    Bus& b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    b.line("UnregisterGpibGlobalsForThread", driver_kit::no_data, std::nullopt, 0, "default");
    return 0;
}
