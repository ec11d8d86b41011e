// The analyzer's side of the bus behind every fake: the simulated analyzer (GPIB_SIM_SCENARIO and
// GPIB_SIM_TRACE as for the stand-in) and the bus log, one line per write and read in order.
#pragma once

#include "sim/stand_in.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <string>

namespace fakes {

struct BusRead {
    std::string bytes;
    int status = 0; // the driver's status word: END, TIMO, ERR
};

class Bus {
public:
    // log_path empty: no bus log.
    explicit Bus(const std::string& log_path);
    ~Bus();
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    // A descriptor for the device at pad; reads time out after the timeout code's time.
    int open(int pad, int timeout_code);
    void close(int ud);
    // The I/O time-out of the next calls: the longest timeout code that lasts ms or less.
    void set_timeout(int ud, long ms);
    int write(int ud, const std::string& bytes);
    BusRead read(int ud, long count);
    // One whole message: reads until END, an error or a time-out.
    BusRead read_message(int ud);
    bool answer_waiting(int ud);

private:
    void log(const char* function, const std::string& bytes, int status);

    // One client's call at a time, with its bus log line.
    std::mutex m_mutex;
    sim::StandIn m_sim;
    std::FILE* m_log = nullptr;
    std::map<int, int> m_timeout_codes;
};

} // namespace fakes
