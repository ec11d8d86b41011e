#include "sim/simulator.h"

#include "driver_kit/appended_file.h"
#include "driver_kit/recording.h"
#include "sim/fault_report.h"

#ifdef _WIN32
#include "platform/wide_text.h"
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

namespace sim {

using namespace driver_kit;

namespace {

// A time-out code's time in microseconds.
Micros timeout_us(int code) { return timeout_of(code).count(); }

// An environment variable's value in UTF-8, as the drivers' kit takes a file's name; on Windows
// the narrow value is in the system's code page.
std::string utf8_variable([[maybe_unused]] const wchar_t* name, const char* value) {
#ifdef _WIN32
    if (const wchar_t* wide = _wgetenv(name))
        return platform::narrow(wide);
#endif
    return value;
}

} // namespace

Setup read_setup() {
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
        // Appended to, as a file a driver of ours did not make: a regular file, never through a
        // link. Binary, so every line ends with LF alone on every platform.
        std::string why;
        setup.trace.reset(driver_kit::open_appended(utf8_variable(L"GPIB_SIM_TRACE", file), why));
        setup.trace_name = file;
        if (!setup.trace) {
            // A relative name is taken from the working folder, which a launcher chooses.
            std::error_code failed;
            const std::filesystem::path where = std::filesystem::absolute(file, failed);
            std::string name = file;
            if (!failed && where.string() != name)
                name += " (" + where.string() + ")";
            setup.faults.push_back(name + ": the trace file cannot be written: " + why);
        }
    }
    return setup;
}

Simulator::Simulator(Setup setup)
    : m_scenario(std::move(setup.scenario)), m_epoch(std::chrono::steady_clock::now()) {
    if (!m_scenario.replay.empty())
        m_replay = std::make_unique<Replay>(std::move(setup.recording));
    AnalyzerOptions options = m_scenario.model;
    // Virtual time: every measurement ends at once.
    if (m_scenario.time == TimeMode::virtual_time)
        options.sweep_us = 0;
    m_analyzer = std::make_unique<Analyzer>(options);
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

Outcome Simulator::open(const DeviceAddress& a) {
    if (m_replay)
        return replayed("ibdev", arguments_text({a.board, a.pad, a.sad, a.tmo, a.eot, a.eos}), "",
                        nullptr, 0);
    const int ud = m_next_ud++;
    Device d;
    d.timeout_code = a.tmo;
    d.analyzer = a.board == 0 && a.pad == 8 && a.sad == 0;
    m_devices[ud] = d;
    if (!m_scenario.ibdev_result)
        return Outcome::opened(ud, "default");
    // The scenario's result, whatever it is: a negative one is a failed open.
    Outcome o = Outcome::opened(*m_scenario.ibdev_result, "scenario:ibdev");
    if (*m_scenario.ibdev_result < 0) {
        o.status = ERR;
        o.error = EDVR;
    }
    return o;
}

Outcome Simulator::write(int ud, const unsigned char* data, long count) {
    const std::string text(reinterpret_cast<const char*>(data), static_cast<std::size_t>(count));
    if (m_replay)
        return replayed("ibwrt", arguments_text({ud, count}), text, nullptr, 0);
    Device* d = device(ud);
    if (!d)
        return Outcome::failed(EDVR, "no device");
    if (m_scenario.fail_ibwrt)
        return Outcome::failed(EABO, "scenario:faults.ibwrt");
    // Nobody listens at any other address: the bytes go nowhere.
    Micros hold = 0;
    const std::string rule = d->analyzer ? deliver(*d, text, hold) : "no listener";
    // The analyzer holds the bus until the measurement ends, at most for the I/O timeout.
    const Micros timeout = timeout_us(d->timeout_code);
    if (hold > timeout)
        return time_out(timeout, rule + ", held past the timeout");
    wait(hold);
    return Outcome::done(count, true, rule);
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
Outcome Simulator::time_out(Micros timeout, const std::string& rule) {
    wait(timeout);
    return Outcome::timed_out(rule);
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

Outcome Simulator::read(int ud, unsigned char* data, long count) {
    if (m_replay)
        return replayed("ibrd", arguments_text({ud, count}), "", data, count);
    Device* d = device(ud);
    if (!d)
        return Outcome::failed(EDVR, "no device");
    if (m_scenario.fail_ibrd)
        return Outcome::failed(EABO, "scenario:faults.ibrd");
    queue_scripted_reply(*d);
    const Micros timeout = timeout_us(d->timeout_code);
    if (d->output.empty()) {
        if (d->analyzer && m_scenario.model.enabled && d->query.empty())
            m_analyzer->read_without_answer();
        return time_out(timeout, "no reply");
    }
    Pending& next = d->output.front();
    const std::string rule = next.partly_read ? "rest of the last reply" : next.rule;
    const Micros until_ready = next.ready_at - now();
    if (until_ready > timeout)
        return time_out(timeout, rule + ", not ready yet");
    wait(until_ready);
    // A scripted empty reply: that read delivers nothing.
    if (next.bytes.empty()) {
        d->output.pop_front();
        return time_out(timeout, rule);
    }
    std::size_t n = std::min(next.bytes.size(), static_cast<std::size_t>(count));
    if (m_scenario.read_limit)
        n = std::min(n, static_cast<std::size_t>(*m_scenario.read_limit));
    std::memcpy(data, next.bytes.data(), n);
    next.bytes.erase(0, n);
    next.partly_read = true;
    const bool ended = next.bytes.empty();
    if (ended)
        d->output.pop_front();
    return Outcome::done(static_cast<long>(n), ended, rule);
}

Outcome Simulator::offline(int ud, int v) {
    if (m_replay)
        return replayed("ibonl", arguments_text({ud, v}), "", nullptr, 0);
    // Descriptor 0 is board 0 itself.
    if (ud != 0 && !device(ud))
        return Outcome::failed(EDVR, "no device");
    if (m_scenario.fail_ibonl)
        return Outcome::failed(EDVR, "scenario:faults.ibonl");
    if (ud != 0 && v == 0)
        m_devices.erase(ud);
    return Outcome::done(0, false, ud == 0 ? "board" : "device");
}

// A call answered from the recording: its result, its words and the bytes it read, after as
// long as it took when recorded, within its time-out (virtual time: at once).
Outcome Simulator::replayed(const char* function, const std::string& args,
                            const std::string& written, unsigned char* buffer, long count) {
    long long wait_us = 0;
    const RecordedCall* call = m_replay->next(function, args, written, wait_us);
    if (!call)
        return replay_off(function);
    wait(wait_us);
    Outcome o;
    if (buffer) {
        const std::size_t n = std::min(call->bytes.size(), static_cast<std::size_t>(count));
        std::memcpy(buffer, call->bytes.data(), n);
        o.count = static_cast<long>(n);
    }
    o.result = call->result;
    o.rule = "replay:" + std::to_string(call->sequence);
    // Without recorded words, the status word is the result and the counts the bytes read.
    if (call->words) {
        o.words_from = Outcome::WordsFrom::given;
        o.words = *call->words;
    } else {
        o.error = EDVR;
    }
    return o;
}

// Once the program has gone another way than the recording: the difference said once, in the
// trace and as the stand-in shows its faults, and from then on the analyzer is switched off.
Outcome Simulator::replay_off(const char* function) {
    std::string rule = "replay: switched off";
    std::optional<driver_kit::Report> said;
    if (!m_switched_off) {
        m_switched_off = true;
        rule = "replay: " + m_replay->difference();
        said = divergence_report(m_replay->difference());
    }
    Outcome o = std::strcmp(function, "ibdev") == 0 ? Outcome::opened(m_next_ud++, rule)
                                                    : Outcome::switched_off(function, rule);
    o.tell = said;
    return o;
}

Outcome Simulator::set_timeout(int ud, int code) {
    Device* d = device(ud);
    if (!d)
        return Outcome::failed(EDVR, "no device");
    d->timeout_code = code;
    return Outcome::done(0, false, "device");
}

std::optional<Outcome> Simulator::register_thread(int*, int*, int*, int*) {
    const std::size_t call = m_register_calls++;
    if (call >= m_scenario.register_results.size())
        return std::nullopt;
    Outcome o;
    o.result = m_scenario.register_results[call];
    o.rule = "scenario:register[" + std::to_string(call) + "]";
    return o;
}

} // namespace sim
