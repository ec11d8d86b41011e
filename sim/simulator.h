// The simulated bus: board 0 with the analyzer at primary address 8.
#pragma once

#include "driver_kit/call_site.h"
#include "sim/analyzer.h"
#include "sim/replay.h"
#include "sim/scenario.h"

#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct CloseFile {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// What the simulator starts from: the scenario and the trace file that its settings name, and
// each setting it cannot use, one line apiece that names the file and the reason.
struct Setup {
    Scenario scenario;
    std::unique_ptr<std::FILE, CloseFile> trace;
    std::string trace_name; // as the setting gives it
    std::vector<std::string> faults;
    // The recording that a replaying scenario names.
    Recording recording;
};

// Reads GPIB_SIM_SCENARIO and GPIB_SIM_TRACE. The trace is opened for appending: a new run's
// lines follow the earlier ones, and what was there stays; only a regular file is taken, never
// through a link.
Setup read_setup();

// The simulated analyzer behind the stand-in's call site (sim/stand_in.h): the descriptors, the
// scenario's answers, delays and faults, the model's, a recording's. It hands each call's outcome
// to the call site, which checks the arguments, sets the words and writes the trace.
class Simulator : public driver_kit::Driver {
public:
    // On settings it can use; `setup.faults` is empty.
    explicit Simulator(Setup setup);

    driver_kit::Outcome open(const driver_kit::DeviceAddress& address) override;
    driver_kit::Outcome write(int ud, const unsigned char* data, long count) override;
    driver_kit::Outcome read(int ud, unsigned char* data, long count) override;
    driver_kit::Outcome offline(int ud, int v) override;
    // The descriptor's I/O timeout code, as a driver's ibtmo sets it (the program never calls it).
    driver_kit::Outcome set_timeout(int ud, int code) override;
    // The scenario's registration results, in order; after them the call site's own.
    std::optional<driver_kit::Outcome> register_thread(int* status, int* error, int* count,
                                                       int* count_long) override;
    // Whether a read now would find an answer on its way, or a scripted reply still to come.
    // Not a driver call: a fake LAN instrument sends its answers unasked and needs to know.
    bool answer_waiting(int ud);

private:
    using Outcome = driver_kit::Outcome;

    // An answer message on its way to the controller.
    struct Pending {
        std::string bytes;
        std::string rule;
        Micros ready_at = 0;
        bool partly_read = false;
    };
    struct Device {
        int timeout_code = 13;
        bool analyzer = false;
        std::string query; // the last query written, when the scenario answers it
        Micros query_time = 0;
        std::deque<Pending> output;
    };

    Device* device(int ud);
    std::string deliver(Device& d, const std::string& text, Micros& hold);
    void queue_scripted_reply(Device& d);
    Outcome time_out(Micros timeout, const std::string& rule);
    Micros now();
    void wait(Micros duration);
    Micros delay_of(const std::string& query) const;
    Outcome replayed(const char* function, const std::string& args, const std::string& written,
                     unsigned char* buffer, long count);
    Outcome replay_off(const char* function);

    bool m_switched_off = false; // the replay has gone another way
    Scenario m_scenario;
    std::unique_ptr<Analyzer> m_analyzer;
    std::unique_ptr<Replay> m_replay;
    std::chrono::steady_clock::time_point m_epoch;
    Micros m_virtual_now = 0;
    std::size_t m_register_calls = 0;
    std::map<std::string, std::size_t> m_reply_index;
    std::map<int, Device> m_devices;
    int m_next_ud = 1;
};

} // namespace sim
