// Figures read off the stand-in's trace, shared by the benchmarks of both front-ends.
#pragma once

#include "bench/support/bench_support.h"
#include "tests/support/sim_bus.h"

#include <string>
#include <vector>

namespace bench {

// A TOML list of `n` copies of one reply.
inline std::string many_replies(const char* reply, int n) {
    std::string list = "[";
    for (int i = 0; i < n; ++i)
        list += std::string(i ? ", " : "") + "\"" + reply + "\"";
    return list + "]";
}

inline bool is_write(const testing_support::TraceCall& c, const std::string& text) {
    return c.function == "ibwrt" && c.data == text;
}

// The first call of `function` at or after index `from`.
inline std::size_t next_call(const std::vector<testing_support::TraceCall>& trace, std::size_t from,
                             const char* function) {
    while (from < trace.size() && trace[from].function != function)
        ++from;
    return from;
}

// Answers, for each call that `marks`, the time from it to the next offline step, which is the
// moment its operation returned; a child's status 1 unless there are `expected` of them.
template <class Mark>
int answer_times_to_offline(const std::vector<testing_support::TraceCall>& trace, Mark marks,
                            const char* key, int expected) {
    int found = 0;
    for (std::size_t i = 0; i < trace.size(); ++i) {
        if (!marks(trace[i]))
            continue;
        const std::size_t end = next_call(trace, i, "ibonl");
        if (end >= trace.size())
            return 1;
        answer(key, trace[end].time_ms - trace[i].time_ms);
        ++found;
    }
    return found == expected ? 0 : 1;
}

// The `*STB?` polls between `*SRE 160` and the next offline step, and that stretch in ms;
// false if the trace holds no such stretch.
inline bool poll_stretch(const std::vector<testing_support::TraceCall>& trace, int& polls,
                         double& duration_ms) {
    std::size_t start = 0;
    while (start < trace.size() && !is_write(trace[start], "*SRE 160"))
        ++start;
    const std::size_t end = next_call(trace, start, "ibonl");
    if (end >= trace.size())
        return false;
    polls = 0;
    for (std::size_t i = start; i < end; ++i)
        polls += is_write(trace[i], "*STB?");
    duration_ms = trace[end].time_ms - trace[start].time_ms;
    return true;
}

} // namespace bench
