#include "driver_kit/frame.h"

#include "driver_kit/failure_log.h"

#include <ctime>

#ifdef _WIN32
#include <windows.h>
#endif

namespace driver_kit {

namespace {

thread_local ThreadWords thread_words;

// The words after a call: the thread's own copy, and the registered addresses.
void settle(int status, int error, long count) {
    ThreadWords& w = thread_words;
    w.status = status;
    if (status & ERR)
        w.error = error;
    w.count = static_cast<int>(count);
    w.count_long = static_cast<int>(count);
    const int values[4] = {w.status, w.error, w.count, w.count_long};
    for (int i = 0; i < 4; ++i)
        if (w.registered[i])
            *w.registered[i] = values[i];
}

// "2026-12-25 03:04:05.678 UTC", for the failure log.
std::string utc_now() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const long ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000);
    std::tm parts{};
#ifdef _WIN32
    gmtime_s(&parts, &seconds);
#else
    gmtime_r(&seconds, &parts);
#endif
    char text[48];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    char out[64];
    std::snprintf(out, sizeof out, "%s.%03ld UTC", text, ms);
    return out;
}

std::string numbers(std::initializer_list<long> values) {
    std::string out;
    for (long v : values)
        out += (out.empty() ? "" : " ") + std::to_string(v);
    return out;
}

bool valid_buffer(const void* data, long count) { return count >= 0 && (count == 0 || data); }

} // namespace

Frame::Frame(std::string driver_name, Setup_function setup, Reporter reporter)
    : m_name(std::move(driver_name)), m_setup_function(std::move(setup)),
      m_reporter(std::move(reporter)) {}

Frame::~Frame() {
    if (m_log)
        std::fclose(m_log);
}

const ThreadWords& Frame::words() { return thread_words; }

void Frame::show_fault(const std::string& driver, const std::string& message) {
#ifdef _WIN32
    auto wide = [](const std::string& text) {
        std::wstring out(text.size() + 1, L'\0');
        const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(),
                                          static_cast<int>(out.size()));
        out.resize(n > 0 ? static_cast<std::size_t>(n - 1) : 0);
        return out;
    };
    MessageBoxW(nullptr, wide(message).c_str(), wide(driver).c_str(),
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TASKMODAL);
#else
    std::fprintf(stderr, "%s: %s\n", driver.c_str(), message.c_str());
#endif
}

// The first call sets the driver up; a fault is shown once, and the driver then answers as a
// switched-off analyzer would.
void Frame::start() {
    if (m_started)
        return;
    m_started = true;
    try {
        m_setup = m_setup_function();
    } catch (const std::exception& e) {
        m_setup = DriverSetup{nullptr, e.what(), {}};
    }
    if (!m_setup.backend && m_setup.fault.empty())
        m_setup.fault = "the driver could not be set up";
    if (!m_setup.failure_log.empty()) {
        std::string why;
        m_log = open_failure_log(m_setup.failure_log, why);
        if (!m_log && m_setup.backend)
            m_reporter(m_name, "cannot write the failure log " + m_setup.failure_log + ": " + why +
                                   "; the bus works, failed calls go unrecorded");
    }
    if (!m_setup.backend)
        m_reporter(m_name, m_setup.fault);
}

int Frame::finish(const char* call, const std::string& args, Outcome outcome) {
    const int status = outcome.status | CMPL;
    settle(status, outcome.error, outcome.count);
    thread_words.failure = status & ERR ? outcome.failure : std::string();
    if ((status & ERR) && m_log) {
        std::fprintf(m_log, "%s\t%s(%s)\t%s\n", utc_now().c_str(), call, args.c_str(),
                     outcome.failure.c_str());
        std::fflush(m_log);
    }
    return status;
}

int Frame::new_descriptor() {
    // Descriptors stay within 16 bits, since the program keeps only those.
    for (int tries = 0; tries < 32768; ++tries) {
        const int ud = m_next_ud;
        m_next_ud = m_next_ud >= 32767 ? first_device_ud : m_next_ud + 1;
        if (!m_devices.count(ud))
            return ud;
    }
    return -1;
}

int Frame::ibdev(int board, int pad, int sad, int tmo, int eot, int eos) {
    std::lock_guard<std::mutex> lock(m_mutex);
    start();
    const std::string args = numbers({board, pad, sad, tmo, eot, eos});
    const DeviceAddress address{board, pad, sad, tmo, eot, eos};
    if (board < 0 || board >= first_device_ud || pad < 0 || pad > 30 ||
        (sad != 0 && (sad < 0x60 || sad > 0x7E))) {
        finish("ibdev", args, Outcome::failed(EARG, "no such board or address"));
        return -1;
    }
    Open open{address, nullptr};
    if (m_setup.backend) {
        Outcome failure;
        const auto deadline = Clock::now() + m_setup.backend->open_time(board);
        open.device = m_setup.backend->open(address, deadline, failure);
        if (!open.device) {
            failure.status |= ERR;
            finish("ibdev", args, std::move(failure));
            return -1;
        }
    }
    const int ud = new_descriptor();
    if (ud < 0) {
        finish("ibdev", args, Outcome::failed(EDVR, "every descriptor is in use"));
        return -1;
    }
    m_devices[ud] = std::move(open);
    finish("ibdev", args, Outcome::done(0, false));
    return ud;
}

int Frame::ibwrt(int ud, const void* data, long count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    start();
    const std::string args = numbers({ud, count});
    if (!valid_buffer(data, count))
        return finish("ibwrt", args, Outcome::failed(EARG, "no buffer for the count"));
    auto it = m_devices.find(ud);
    if (it == m_devices.end())
        return finish("ibwrt", args, Outcome::failed(EDVR, "no device with this descriptor"));
    Open& open = it->second;
    if (!open.device)
        return finish("ibwrt", args, Outcome::failed(ENOL, "the driver is switched off"));
    const auto deadline = Clock::now() + timeout_of(open.address.tmo);
    return finish("ibwrt", args,
                  open.device->write(static_cast<const unsigned char*>(data), count, deadline));
}

int Frame::ibrd(int ud, void* data, long count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    start();
    const std::string args = numbers({ud, count});
    if (!valid_buffer(data, count))
        return finish("ibrd", args, Outcome::failed(EARG, "no buffer for the count"));
    auto it = m_devices.find(ud);
    if (it == m_devices.end())
        return finish("ibrd", args, Outcome::failed(EDVR, "no device with this descriptor"));
    Open& open = it->second;
    if (!open.device)
        return finish("ibrd", args, Outcome::failed(ENOL, "the driver is switched off"));
    const auto deadline = Clock::now() + timeout_of(open.address.tmo);
    return finish("ibrd", args,
                  open.device->read(static_cast<unsigned char*>(data), count, deadline));
}

void Frame::close_device(Open& open, const DeviceAddress& address) {
    if (open.device)
        open.device->close(Clock::now() + timeout_of(address.tmo));
}

// A device goes offline alone; a board takes every device on it along.
int Frame::ibonl(int ud, int v) {
    std::lock_guard<std::mutex> lock(m_mutex);
    start();
    const std::string args = numbers({ud, v});
    if (ud >= 0 && ud < first_device_ud) {
        if (v == 0) {
            for (auto it = m_devices.begin(); it != m_devices.end();) {
                if (it->second.address.board != ud) {
                    ++it;
                    continue;
                }
                close_device(it->second, it->second.address);
                it = m_devices.erase(it);
            }
        }
        return finish("ibonl", args, Outcome::done(0, false));
    }
    auto it = m_devices.find(ud);
    if (it == m_devices.end())
        return finish("ibonl", args, Outcome::failed(EDVR, "no device with this descriptor"));
    if (v == 0) {
        close_device(it->second, it->second.address);
        m_devices.erase(it);
    }
    return finish("ibonl", args, Outcome::done(0, false));
}

// Calls from this thread also set the words at these addresses, as a driver does for a thread
// that registered them.
int Frame::register_thread(int* status, int* error, int* count, int* count_long) {
    if (!status || !error || !count || !count_long)
        return 3;
    ThreadWords& w = thread_words;
    if (w.registered[0])
        return 1; // already registered: the caller unregisters and registers again
    w.registered[0] = status;
    w.registered[1] = error;
    w.registered[2] = count;
    w.registered[3] = count_long;
    return 0;
}

int Frame::unregister_thread() {
    for (int*& p : thread_words.registered)
        p = nullptr;
    return 0;
}

} // namespace driver_kit
