// The simulated bus: board 0 with the analyzer at primary address 8, and the trace.
#pragma once

#include "driver_kit/exports.h"
#include "driver_kit/status.h"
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
    std::vector<std::string> faults;
    // The recording that a replaying scenario names.
    Recording recording;
};

// A driver's time-out codes, 0 (none: at once) to 17 (1000 s), in microseconds; any other code
// as 13 (10 s).
long long timeout_microseconds(int code);

// Reads GPIB_SIM_SCENARIO and GPIB_SIM_TRACE, opening the trace with `trace_mode` ("wb" starts
// it afresh; "ab" only tries that it can be written).
Setup read_setup(const char* trace_mode = "wb");

class Simulator {
public:
    // From the settings of the environment (read_setup).
    Simulator();
    // With a setting it could not use, the simulator never ends the process: the analyzer is
    // switched off. Nobody answers at any address, every write fails at once with nobody
    // listening and every read with the time-out status (without waiting it out: the window
    // stays usable), ibdev and ibonl work as a driver's do. faults() says why.
    explicit Simulator(Setup setup);
    ~Simulator();

    const std::vector<std::string>& faults() const { return m_faults; }

    int ibdev(int board, int pad, int sad, int tmo, int eot, int eos);
    int ibwrt(int ud, const void* data, long count);
    int ibrd(int ud, void* data, long count);
    int ibonl(int ud, int v);
    // The descriptor's I/O timeout code, as a driver's ibtmo sets it (the program never calls it).
    int ibtmo(int ud, int code);
    int register_globals(int* status, int* error, int* count, int* count_long);
    int unregister_globals();
    // Whether a read now would find an answer on its way, or a scripted reply still to come.
    // Not a driver call: a fake LAN instrument sends its answers unasked and needs to know.
    bool answer_waiting(int ud);

    std::mutex& mutex() { return m_mutex; }

private:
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

    // The bytes a call moved, for the trace; none for a call that moves none.
    using Bytes = std::optional<std::string>;

    Device* device(int ud);
    void settle(int status, int error, long count);
    int refuse(const char* function, const std::string& args, const Bytes& bytes, int error,
               const std::string& rule);
    void trace(const char* function, const std::string& args, const Bytes& bytes, int result,
               const std::string& rule);
    std::string deliver(Device& d, const std::string& text, Micros& hold);
    void queue_scripted_reply(Device& d);
    int time_out(Micros timeout, const char* function, const std::string& args, const Bytes& bytes,
                 const std::string& rule);
    Micros now();
    void wait(Micros duration);
    Micros delay_of(const std::string& query) const;
    int replayed(const char* function, const std::string& args, const std::string& written,
                 char* buffer, long count);
    int replay_off(const char* function, const std::string& args, const Bytes& data);

    std::mutex m_mutex;
    std::vector<std::string> m_faults;
    Scenario m_scenario;
    std::unique_ptr<Analyzer> m_analyzer;
    std::unique_ptr<Replay> m_replay;
    std::chrono::steady_clock::time_point m_epoch;
    Micros m_virtual_now = 0;
    std::FILE* m_trace = nullptr;
    long m_sequence = 0;
    std::chrono::steady_clock::time_point m_first_call;
    std::size_t m_register_calls = 0;
    std::map<std::string, std::size_t> m_reply_index;
    std::map<int, Device> m_devices;
    int m_next_ud = 1;
    int* m_status = nullptr;
    int* m_error = nullptr;
    int* m_count = nullptr;
    int* m_count_long = nullptr;
};

} // namespace sim
