#include "tests/support/fakes/bus.h"

#include "driver_kit/exports.h"
#include "driver_kit/recording.h"
#include "driver_kit/status.h"

#include <cstdlib>

namespace fakes {

Bus::Bus(const std::string& log_path) {
    if (!log_path.empty()) {
        m_log = std::fopen(log_path.c_str(), "w");
        if (!m_log) {
            std::perror(("orvanel-fake-instrument: " + log_path).c_str());
            std::exit(2);
        }
    }
}

Bus::~Bus() {
    if (m_log)
        std::fclose(m_log);
}

// The fields function, data and result of the call, as the stand-in's trace gives them.
void Bus::log(const char* function, const std::string& bytes, int status) {
    if (!m_log)
        return;
    using driver_kit::Field;
    driver_kit::CallLine call;
    call.function = function;
    call.bytes = bytes;
    call.result = static_cast<unsigned>(status);
    const std::string line =
        driver_kit::fields_text(call, {Field::function, Field::data, Field::result});
    std::fputs((line + "\n").c_str(), m_log);
    std::fflush(m_log);
}

int Bus::open(int pad, int timeout_code) {
    std::lock_guard<std::mutex> lock(m_mutex);
    int ud = m_sim.ibdev(0, pad, 0, timeout_code, 1, 0);
    m_timeout_codes[ud] = timeout_code;
    return ud;
}

void Bus::close(int ud) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sim.ibonl(ud, 0);
    m_timeout_codes.erase(ud);
}

void Bus::set_timeout(int ud, long ms) {
    // The longest code that ends within ms: a client gets its time-out answer in time.
    int code = 1;
    for (int c = 1; c <= 17; ++c)
        if (driver_kit::timeout_of(c) <= std::chrono::milliseconds(ms))
            code = c;
    std::lock_guard<std::mutex> lock(m_mutex);
    int& current = m_timeout_codes[ud];
    if (current != code && !(m_sim.ibtmo(ud, code) & driver_kit::ERR))
        current = code;
}

int Bus::write(int ud, const std::string& bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    int status = m_sim.ibwrt(ud, bytes.data(), static_cast<long>(bytes.size()));
    log("ibwrt", bytes, status);
    return status;
}

BusRead Bus::read(int ud, long count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    BusRead result;
    result.bytes.resize(static_cast<std::size_t>(count));
    result.status = m_sim.ibrd(ud, result.bytes.data(), count);
    // The count of the call comes back through the thread's words.
    const int count_word = sim::StandIn::words().count;
    result.bytes.resize(result.status & driver_kit::ERR ? 0 : static_cast<std::size_t>(count_word));
    log("ibrd", result.bytes, result.status);
    return result;
}

BusRead Bus::read_message(int ud) {
    BusRead message;
    for (;;) {
        BusRead part = read(ud, 4096);
        message.bytes += part.bytes;
        message.status = part.status;
        if (part.status & (driver_kit::END | driver_kit::ERR))
            return message;
    }
}

bool Bus::answer_waiting(int ud) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sim.answer_waiting(ud);
}

} // namespace fakes
