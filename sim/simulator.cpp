#include "sim/simulator.h"

#include "driver_kit/recording.h"
#include "sim/fault_report.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

namespace sim {

using namespace driver_kit;

long long timeout_microseconds(int code) {
    static const long long table[] = {
        0,      10,     30,      100,     300,      1000,     3000,      10000,     30000,
        100000, 300000, 1000000, 3000000, 10000000, 30000000, 100000000, 300000000, 1000000000};
    if (code < 0 || code > 17)
        return 10000000;
    return table[code];
}

namespace {

// An address as the trace shows it: "0x7FFC1A2B3C40", "0x0" for none.
std::string address(const void* where) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llX",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(where)));
    return text;
}

// A buffer of `count` bytes at `data`, or of none.
bool valid_buffer(const void* data, long count) { return count >= 0 && (count == 0 || data); }

} // namespace

Setup read_setup(const char* trace_mode) {
    Setup setup;
    if (const char* file = std::getenv("GPIB_SIM_SCENARIO"); file && *file) {
        try {
            setup.scenario = load_scenario(file);
            if (!setup.scenario.replay.empty())
                setup.recording = load_recording(setup.scenario.replay);
        } catch (const ScenarioError& e) {
            setup.faults.push_back(e.what());
        }
    }
    if (const char* file = std::getenv("GPIB_SIM_TRACE"); file && *file) {
        // Binary, so every line ends with LF alone on every platform.
        setup.trace.reset(std::fopen(file, trace_mode));
        if (!setup.trace) {
            const std::string reason = std::strerror(errno);
            // A relative name is taken from the working folder, which a launcher chooses.
            std::error_code failed;
            const std::filesystem::path where = std::filesystem::absolute(file, failed);
            std::string name = file;
            if (!failed && where.string() != name)
                name += " (" + where.string() + ")";
            setup.faults.push_back(name + ": the trace file cannot be written: " + reason);
        }
    }
    return setup;
}

Simulator::Simulator() : Simulator(read_setup()) {}

Simulator::Simulator(Setup setup)
    : m_faults(std::move(setup.faults)), m_epoch(std::chrono::steady_clock::now()) {
    // Switched off, the scenario's answers and faults count for nothing.
    if (m_faults.empty()) {
        m_scenario = std::move(setup.scenario);
        if (!m_scenario.replay.empty()) {
            show_notes(setup.recording.notes());
            m_replay = std::make_unique<Replay>(std::move(setup.recording));
        }
    }
    m_trace = setup.trace.release();
    AnalyzerOptions options = m_scenario.model;
    // Virtual time: every measurement ends at once.
    if (m_scenario.time == TimeMode::virtual_time)
        options.sweep_us = 0;
    m_analyzer = std::make_unique<Analyzer>(options);
}

Simulator::~Simulator() {
    if (m_trace)
        std::fclose(m_trace);
}

void Simulator::trace(const char* function, const std::string& args, const Bytes& bytes, int result,
                      const std::string& rule) {
    auto now = std::chrono::steady_clock::now();
    if (m_sequence == 0)
        m_first_call = now;
    ++m_sequence;
    if (!m_trace)
        return;
    driver_kit::CallLine line;
    line.sequence = m_sequence;
    line.time_us =
        std::chrono::duration_cast<std::chrono::microseconds>(now - m_first_call).count();
    line.function = function;
    line.args = args;
    line.bytes = bytes;
    line.result = static_cast<unsigned>(result);
    line.rule = rule;
    std::fputs(driver_kit::line_text(line).c_str(), m_trace);
    std::fflush(m_trace);
}

// A call the driver refuses: the error goes into the status words and the trace.
int Simulator::refuse(const char* function, const std::string& args, const Bytes& bytes, int error,
                      const std::string& rule) {
    settle(ERR, error, 0);
    trace(function, args, bytes, ERR, rule);
    return ERR;
}

// The thread's status words, as a driver keeps them for a registered thread.
void Simulator::settle(int status, int error, long count) {
    if (m_status)
        *m_status = status;
    if (m_error && (status & ERR))
        *m_error = error;
    if (m_count)
        *m_count = static_cast<int>(count);
    if (m_count_long)
        *m_count_long = static_cast<int>(count);
}

Simulator::Device* Simulator::device(int ud) {
    auto it = m_devices.find(ud);
    return it == m_devices.end() ? nullptr : &it->second;
}

// Virtual time moves only when the simulator waits; real time is the steady clock.
Micros Simulator::now() {
    if (m_scenario.time == TimeMode::virtual_time)
        return m_virtual_now;
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 m_epoch)
        .count();
}

void Simulator::wait(Micros duration) {
    if (duration <= 0)
        return;
    if (m_scenario.time == TimeMode::virtual_time)
        m_virtual_now += duration;
    else
        std::this_thread::sleep_for(std::chrono::microseconds(duration));
}

Micros Simulator::delay_of(const std::string& query) const {
    auto it = m_scenario.delays_ms.find(query);
    return it == m_scenario.delays_ms.end() ? 0 : static_cast<Micros>(it->second) * 1000;
}

int Simulator::ibdev(int board, int pad, int sad, int tmo, int eot, int eos) {
    std::string args = std::to_string(board) + " " + std::to_string(pad) + " " +
                       std::to_string(sad) + " " + std::to_string(tmo) + " " + std::to_string(eot) +
                       " " + std::to_string(eos);
    if (m_replay)
        return replayed("ibdev", args, "", nullptr, 0);
    int ud = m_next_ud++;
    Device d;
    d.timeout_code = tmo;
    d.analyzer = m_faults.empty() && board == 0 && pad == 8 && sad == 0;
    m_devices[ud] = d;
    std::string rule = "default";
    int result = ud;
    if (m_scenario.ibdev_result) {
        result = *m_scenario.ibdev_result;
        rule = "scenario:ibdev";
    }
    settle(result < 0 ? ERR : CMPL, EDVR, 0);
    trace("ibdev", args, std::nullopt, result, rule);
    return result;
}

int Simulator::ibwrt(int ud, const void* data, long count) {
    const std::string args = std::to_string(ud) + " " + std::to_string(count);
    if (!valid_buffer(data, count))
        return refuse("ibwrt", args, std::nullopt, EARG, "bad argument");
    const std::string text(static_cast<const char*>(data), static_cast<std::size_t>(count));
    if (m_replay)
        return replayed("ibwrt", args, text, nullptr, 0);
    Device* d = device(ud);
    if (!d)
        return refuse("ibwrt", args, text, EDVR, "no device");
    if (m_scenario.fail_ibwrt)
        return refuse("ibwrt", args, text, EABO, "scenario:faults.ibwrt");
    if (!m_faults.empty())
        return refuse("ibwrt", args, text, ENOL, "switched off");
    // Nobody listens at any other address: the bytes go nowhere.
    Micros hold = 0;
    const std::string rule = d->analyzer ? deliver(*d, text, hold) : "no listener";
    // The analyzer holds the bus until the measurement ends, at most for the I/O timeout.
    const Micros timeout = timeout_microseconds(d->timeout_code);
    if (hold > timeout)
        return time_out(timeout, "ibwrt", args, text, rule + ", held past the timeout");
    wait(hold);
    settle(CMPL | END, EDVR, count);
    trace("ibwrt", args, text, CMPL | END, rule);
    return CMPL | END;
}

// A write to the analyzer: the scenario's query, or the model's command. Returns what answered,
// for the trace, and sets how long the analyzer holds the bus.
std::string Simulator::deliver(Device& d, const std::string& text, Micros& hold) {
    const bool is_query = !text.empty() && text.back() == '?';
    if (is_query && m_scenario.replies.count(text)) {
        // A new query drops what the previous one left unread.
        d.query = text;
        d.query_time = now();
        d.output.clear();
        return "scripted query";
    }
    if (!m_scenario.model.enabled) {
        if (is_query) {
            d.query.clear();
            d.output.clear();
        }
        return "analyzer";
    }
    const Micros start = now();
    WriteOutcome outcome = m_analyzer->write(text, start);
    if (outcome.query) {
        d.query.clear();
        d.output.clear();
    }
    const Micros ready = std::max(start, outcome.busy_until) + delay_of(text);
    for (AnswerMessage& answer : outcome.answers)
        d.output.push_back({std::move(answer.bytes), std::move(answer.rule), ready, false});
    hold = outcome.busy_until - start;
    return outcome.rule;
}

// A call that waits out the I/O timeout and fails with it.
int Simulator::time_out(Micros timeout, const char* function, const std::string& args,
                        const Bytes& bytes, const std::string& rule) {
    wait(timeout);
    settle(ERR | TIMO, EABO, 0);
    trace(function, args, bytes, ERR | TIMO, rule);
    return ERR | TIMO;
}

// The next scripted reply of the last scripted query, once the previous one is read.
void Simulator::queue_scripted_reply(Device& d) {
    if (!d.output.empty() || !d.analyzer || d.query.empty())
        return;
    auto queue = m_scenario.replies.find(d.query);
    if (queue == m_scenario.replies.end() || queue->second.empty())
        return;
    std::size_t index = m_reply_index[d.query]++;
    d.output.push_back({queue->second.front(),
                        "scenario:" + d.query + "[" + std::to_string(index) + "]",
                        d.query_time + delay_of(d.query), false});
    queue->second.pop_front();
}

bool Simulator::answer_waiting(int ud) {
    Device* d = device(ud);
    if (!d)
        return false;
    if (!d->output.empty())
        return true;
    auto queue = d->query.empty() ? m_scenario.replies.end() : m_scenario.replies.find(d->query);
    return d->analyzer && queue != m_scenario.replies.end() && !queue->second.empty();
}

int Simulator::ibrd(int ud, void* data, long count) {
    const std::string args = std::to_string(ud) + " " + std::to_string(count);
    if (!valid_buffer(data, count))
        return refuse("ibrd", args, std::nullopt, EARG, "bad argument");
    if (m_replay)
        return replayed("ibrd", args, "", static_cast<char*>(data), count);
    Device* d = device(ud);
    if (!d)
        return refuse("ibrd", args, std::nullopt, EDVR, "no device");
    if (m_scenario.fail_ibrd)
        return refuse("ibrd", args, std::string(), EABO, "scenario:faults.ibrd");
    // Switched off: the time-out status at once, since nothing can come.
    if (!m_faults.empty())
        return time_out(0, "ibrd", args, std::string(), "switched off");
    queue_scripted_reply(*d);
    const Micros timeout = timeout_microseconds(d->timeout_code);
    if (d->output.empty()) {
        if (d->analyzer && m_scenario.model.enabled && d->query.empty())
            m_analyzer->read_without_answer();
        return time_out(timeout, "ibrd", args, std::string(), "no reply");
    }
    Pending& next = d->output.front();
    const std::string rule = next.partly_read ? "rest of the last reply" : next.rule;
    const Micros until_ready = next.ready_at - now();
    if (until_ready > timeout)
        return time_out(timeout, "ibrd", args, std::string(), rule + ", not ready yet");
    wait(until_ready);
    // A scripted empty reply: that read delivers nothing.
    if (next.bytes.empty()) {
        d->output.pop_front();
        return time_out(timeout, "ibrd", args, std::string(), rule);
    }
    std::size_t n = std::min(next.bytes.size(), static_cast<std::size_t>(count));
    if (m_scenario.read_limit)
        n = std::min(n, static_cast<std::size_t>(*m_scenario.read_limit));
    std::memcpy(data, next.bytes.data(), n);
    const std::string read = next.bytes.substr(0, n);
    next.bytes.erase(0, n);
    next.partly_read = true;
    const bool ended = next.bytes.empty();
    if (ended)
        d->output.pop_front();
    const int status = CMPL | (ended ? END : 0);
    settle(status, EDVR, static_cast<long>(n));
    trace("ibrd", args, read, status, rule);
    return status;
}

int Simulator::ibonl(int ud, int v) {
    std::string args = std::to_string(ud) + " " + std::to_string(v);
    if (m_replay)
        return replayed("ibonl", args, "", nullptr, 0);
    // Descriptor 0 is board 0 itself.
    if (ud != 0 && !device(ud)) {
        return refuse("ibonl", args, std::nullopt, EDVR, "no device");
    }
    if (m_scenario.fail_ibonl) {
        return refuse("ibonl", args, std::nullopt, EDVR, "scenario:faults.ibonl");
    }
    if (ud != 0 && v == 0)
        m_devices.erase(ud);
    settle(CMPL, EDVR, 0);
    trace("ibonl", args, std::nullopt, CMPL, ud == 0 ? "board" : "device");
    return CMPL;
}

// A call answered from the recording: its result, its words and the bytes it read, after as
// long as it took when recorded, within its time-out (virtual time: at once).
int Simulator::replayed(const char* function, const std::string& args, const std::string& written,
                        char* buffer, long count) {
    const Bytes data = std::strcmp(function, "ibwrt") == 0 ? Bytes(written) : std::nullopt;
    long long wait_us = 0;
    const RecordedCall* call = m_replay->next(function, args, written, wait_us);
    if (!call)
        return replay_off(function, args, data);
    wait(wait_us);
    std::string read;
    if (buffer) {
        read = call->bytes.substr(0, static_cast<std::size_t>(count));
        std::memcpy(buffer, read.data(), read.size());
    }
    if (const auto& w = call->words) {
        for (auto [word, value] : {std::pair{m_status, w->status},
                                   {m_error, w->error},
                                   {m_count, w->count},
                                   {m_count_long, w->count_long}})
            if (word)
                *word = value;
    } else {
        settle(std::strcmp(function, "ibdev") == 0 ? CMPL : call->result, EDVR,
               static_cast<long>(read.size()));
    }
    trace(function, args, buffer ? Bytes(read) : data, call->result,
          "replay:" + std::to_string(call->sequence));
    return call->result;
}

// Once the program has gone another way than the recording: the difference said once, in the
// trace and as the stand-in shows its faults, and from then on the analyzer is switched off.
int Simulator::replay_off(const char* function, const std::string& args, const Bytes& data) {
    std::string rule = "replay: switched off";
    if (m_faults.empty()) {
        m_faults.push_back(m_replay->difference());
        rule = "replay: " + m_replay->difference();
        show_divergence(m_replay->difference());
    }
    const std::string f = function;
    if (f == "ibdev") {
        settle(CMPL, EDVR, 0);
        const int ud = m_next_ud++;
        trace(function, args, data, ud, rule);
        return ud;
    }
    if (f == "ibonl") {
        settle(CMPL, EDVR, 0);
        trace(function, args, data, CMPL, rule);
        return CMPL;
    }
    if (f == "ibrd")
        return time_out(0, function, args, std::string(), rule);
    return refuse(function, args, data, ENOL, rule);
}

int Simulator::ibtmo(int ud, int code) {
    std::string args = std::to_string(ud) + " " + std::to_string(code);
    Device* d = device(ud);
    if (!d)
        return refuse("ibtmo", args, std::nullopt, EDVR, "no device");
    if (code < 0 || code > 17)
        return refuse("ibtmo", args, std::nullopt, EARG, "bad argument");
    d->timeout_code = code;
    settle(CMPL, EDVR, 0);
    trace("ibtmo", args, std::nullopt, CMPL, "device");
    return CMPL;
}

int Simulator::register_globals(int* status, int* error, int* count, int* count_long) {
    int result = 0;
    std::string rule = "default";
    if (m_register_calls < m_scenario.register_results.size()) {
        result = m_scenario.register_results[m_register_calls];
        rule = "scenario:register[" + std::to_string(m_register_calls) + "]";
    }
    ++m_register_calls;
    if (result == 0 || result == 1) {
        m_status = status;
        m_error = error;
        m_count = count;
        m_count_long = count_long;
    }
    // Where each of the four words lies, so that a test sees which variable went where.
    const std::string args =
        address(status) + " " + address(error) + " " + address(count) + " " + address(count_long);
    trace("RegisterGpibGlobalsForThread", args, std::nullopt, result, rule);
    return result;
}

int Simulator::unregister_globals() {
    m_status = m_error = m_count = m_count_long = nullptr;
    trace("UnregisterGpibGlobalsForThread", driver_kit::no_data, std::nullopt, 0, "default");
    return 0;
}

} // namespace sim
