#include "driver_kit/call_site.h"

#include "driver_kit/appended_file.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <exception>

namespace driver_kit {

namespace {

// The calling thread's words, and the addresses it registered with one call site. Nothing in it
// needs destroying: a driver library may be unloaded before its threads end.
struct ThreadState {
    Words copy;
    char failure[512] = {}; // why its last call failed, cut short where longer
    long site = 0;
    int* registered[4] = {nullptr, nullptr, nullptr, nullptr};

    bool registered_with(long serial) const {
        return site == serial && registered[0] && registered[1] && registered[2] && registered[3];
    }
    void put(const Words& w) const {
        *registered[0] = w.status;
        *registered[1] = w.error;
        *registered[2] = w.count;
        *registered[3] = w.count_long;
    }
    void registered_at(int* status, int* error, int* count, int* count_long) {
        registered[0] = status;
        registered[1] = error;
        registered[2] = count;
        registered[3] = count_long;
    }
    Words at_addresses() const {
        return {*registered[0], *registered[1], *registered[2], *registered[3]};
    }
};
thread_local ThreadState thread_state;

std::atomic<long> serials{0};

// A buffer of `count` bytes at `data`, or of none.
bool valid_buffer(const void* data, long count) { return count >= 0 && (count == 0 || data); }

std::string joined(const long* values, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0)
            out += ' ';
        out += std::to_string(values[i]);
    }
    return out;
}

// An address as a line shows it: "0x7FFC1A2B3C40", "0x0" for none.
std::string address(const void* where) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llX",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(where)));
    return text;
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

// The status word of a call that ended so: with an error EDVR the driver can say nothing of the
// board, so ERR alone; CMPL with everything else.
int completed(int status, int error) {
    if ((status & ERR) && error == EDVR)
        return ERR;
    return status | CMPL;
}

long long microseconds(Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::microseconds>(d).count();
}

Outcome refused(const char* why) {
    Outcome o = Outcome::failed(EARG, why);
    o.rule = "bad argument";
    return o;
}

} // namespace

std::string arguments_text(std::initializer_list<long> values) {
    return joined(values.begin(), values.size());
}

Outcome Outcome::switched_off(const std::string& function, std::string rule) {
    Outcome o;
    if (function == "ibwrt")
        o = failed(ENOL, "the driver is switched off");
    else if (function == "ibrd")
        o = timed_out("the driver is switched off: nothing can come");
    o.rule = std::move(rule);
    return o;
}

Outcome Driver::set_timeout(int, int) { return Outcome::done(0, false, "device"); }

std::optional<Outcome> Driver::register_thread(int*, int*, int*, int*) { return std::nullopt; }

std::optional<Outcome> Driver::unregister_thread() { return std::nullopt; }

// The part of a driver that cannot work: descriptors, and nobody behind them.
class CallSite::SwitchedOff : public Driver {
public:
    explicit SwitchedOff(int first) : m_first(first), m_next(first) {}

    Outcome open(const DeviceAddress&) override {
        const int ud = m_next;
        m_next = m_next >= 32767 ? m_first : m_next + 1;
        m_open.insert(ud);
        return Outcome::opened(ud, "switched off");
    }
    Outcome write(int ud, const unsigned char*, long) override { return answer(ud, "ibwrt"); }
    Outcome read(int ud, unsigned char*, long) override { return answer(ud, "ibrd"); }
    Outcome offline(int ud, int v) override {
        if (ud >= 0 && ud < m_first)
            return Outcome::switched_off("ibonl");
        Outcome o = answer(ud, "ibonl");
        if (v == 0)
            m_open.erase(ud);
        return o;
    }
    Outcome set_timeout(int ud, int) override { return answer(ud, "ibtmo"); }

private:
    Outcome answer(int ud, const char* function) const {
        if (!m_open.count(ud))
            return Outcome::failed(EDVR, "no device with this descriptor");
        return Outcome::switched_off(function);
    }

    int m_first;
    int m_next;
    std::set<int> m_open;
};

// One call on its way: what the line says of it. The arguments are written out only for a line.
struct CallSite::Call {
    Call(const char* f, std::initializer_list<long> values) : function(f) {
        for (long v : values)
            numbers[count++] = v;
    }
    Call(const char* f, std::string text) : function(f), args(std::move(text)) {}

    std::string args_text() const { return count ? joined(numbers, count) : args; }

    const char* function;
    long numbers[6] = {};
    std::size_t count = 0;
    std::string args;
    Clock::time_point began = Clock::now();
    std::optional<std::string> bytes;
    bool opens = false;
};

CallSite::CallSite(Options options, Setup_function setup, Reporter reporter)
    : m_options(std::move(options)), m_setup_function(std::move(setup)),
      m_reporter(std::move(reporter)), m_serial(++serials) {}

CallSite::~CallSite() {
    if (m_log)
        std::fclose(m_log);
}

const Words& CallSite::words() { return thread_state.copy; }

std::string CallSite::failure() { return thread_state.failure; }

Driver* CallSite::driver() {
    std::lock_guard<std::mutex> lock(m_start_mutex);
    return m_switched_off ? nullptr : m_driver.get();
}

void CallSite::tell(const Report& report) const { m_reporter(m_options.caption, report); }

// The first call sets the driver up. What keeps it from working is said once, after the driver
// is in place and outside every lock: a call made while a message box shows (its window's
// messages still flow) finds the driver there and says nothing again.
Driver& CallSite::start(Clock::time_point first_call) {
    std::unique_lock<std::mutex> lock(m_start_mutex);
    if (m_started)
        return *m_driver;
    m_started = true;
    // The lines' time counts from the first call's start, never after it.
    m_epoch = first_call;
    CallSiteSetup setup;
    try {
        setup = m_setup_function();
    } catch (const std::exception& e) {
        setup = CallSiteSetup{};
        setup.fault = {m_options.caption + ": " + e.what(), e.what(), true, false};
    }
    m_switched_off = !setup.driver;
    if (m_switched_off && setup.fault.line.empty()) {
        const std::string why = "the driver could not be set up";
        setup.fault = {m_options.caption + ": " + why, why, true, false};
    }
    m_driver = m_switched_off ? std::make_unique<SwitchedOff>(m_options.first_descriptor)
                              : std::move(setup.driver);
    m_lines = std::move(setup.lines);
    std::string log_fault;
    if (!setup.failure_log.empty()) {
        m_log = open_appended(setup.failure_log, log_fault);
        if (!m_log && log_fault.empty())
            log_fault = "it cannot be opened for writing";
    }
    lock.unlock();

    if (m_switched_off) {
        tell(setup.fault);
        if (faults_end_the_process()) {
            std::fprintf(stderr, "%s: ORVANEL_FAULTS=exit: the process ends\n",
                         m_options.caption.c_str());
            std::fflush(stderr);
            std::exit(3);
        }
    } else if (!m_log && !setup.failure_log.empty()) {
        const std::string why = "cannot write the failure log " + setup.failure_log + ": " +
                                log_fault + "; the bus works, failed calls go unrecorded";
        tell({m_options.caption + ": " + why, why, true, false});
    }
    for (const Report& note : setup.notes)
        tell(note);
    return *m_driver;
}

std::unique_lock<std::mutex> CallSite::call_lock() {
    if (m_options.pass_through)
        return {};
    return std::unique_lock<std::mutex>(m_call_mutex);
}

int CallSite::finish(Call& call, std::unique_lock<std::mutex>& call_lock, Outcome o) {
    const int status = completed(o.status, o.error);
    const int result = o.result ? *o.result : call.opens ? -1 : status;
    const bool failed = call.opens ? (status & ERR) != 0 : (result & ERR) != 0;

    ThreadState& t = thread_state;
    const std::string& why = failed ? (o.failure.empty() ? o.rule : o.failure) : std::string();
    const std::size_t n = std::min(why.size(), sizeof t.failure - 1);
    why.copy(t.failure, n);
    t.failure[n] = '\0';
    const bool registered = t.registered_with(m_serial);
    switch (o.words_from) {
    case Outcome::WordsFrom::outcome: {
        Words& w = t.copy;
        w.status = call.opens ? status : result;
        if (w.status & ERR)
            w.error = o.error;
        w.count = static_cast<int>(o.count);
        w.count_long = static_cast<int>(o.count);
        if (registered) {
            // The error word is written with an error only, as a board's driver writes it.
            *t.registered[0] = w.status;
            if (w.status & ERR)
                *t.registered[1] = w.error;
            *t.registered[2] = w.count;
            *t.registered[3] = w.count_long;
        }
        break;
    }
    case Outcome::WordsFrom::given:
        t.copy = o.words;
        if (registered)
            t.put(o.words);
        break;
    case Outcome::WordsFrom::behind:
        if (registered)
            t.copy = t.at_addresses();
        break;
    case Outcome::WordsFrom::none: break;
    }

    std::optional<Report> unwritten;
    if (m_lines || (m_log && failed))
        unwritten = write_line(call, o, result, failed, registered);
    if (call_lock.owns_lock())
        call_lock.unlock();
    for (const std::optional<Report>& report : {o.tell, unwritten})
        if (report)
            tell(*report);
    return result;
}

// The call's line, and a failed call's line in the failure log; what to tell where the line
// could not be written.
std::optional<Report> CallSite::write_line(Call& call, Outcome& o, int result, bool failed,
                                           bool registered) {
    const Clock::time_point ended = Clock::now();
    const ThreadState& t = thread_state;
    std::optional<Report> unwritten;
    std::lock_guard<std::mutex> lock(m_line_mutex);
    if (m_lines) {
        CallLine line;
        line.sequence = ++m_sequence;
        line.time_us = microseconds(ended - m_epoch);
        line.function = call.function;
        line.args = call.args_text();
        line.bytes = std::move(call.bytes);
        line.result = static_cast<unsigned>(result);
        line.rule = o.rule;
        if (m_lines->recording()) {
            line.recorded = true;
            if (registered)
                line.words = t.at_addresses();
            line.duration_us = microseconds(ended - call.began);
        }
        unwritten = m_lines->write(line_text(line));
    }
    if (m_log && failed) {
        std::fprintf(m_log, "%s\t%s(%s)\t%s\n", utc_now().c_str(), call.function,
                     call.args_text().c_str(), (o.failure.empty() ? o.rule : o.failure).c_str());
        std::fflush(m_log);
    }
    return unwritten;
}

int CallSite::ibdev(int board, int pad, int sad, int tmo, int eot, int eos) {
    Call call("ibdev", {board, pad, sad, tmo, eot, eos});
    call.opens = true;
    Driver& driver = start(call.began);
    auto lock = call_lock();
    if (!m_options.pass_through && (board < 0 || board > 31 || pad < 0 || pad > 30 ||
                                    (sad != 0 && (sad < 0x60 || sad > 0x7E))))
        return finish(call, lock, refused("no such board or address"));
    return finish(call, lock, driver.open(DeviceAddress{board, pad, sad, tmo, eot, eos}));
}

int CallSite::ibwrt(int ud, const void* data, long count) {
    Call call("ibwrt", {ud, count});
    Driver& driver = start(call.began);
    auto lock = call_lock();
    const bool valid = valid_buffer(data, count);
    if (valid && m_lines)
        call.bytes.emplace(static_cast<const char*>(data), static_cast<std::size_t>(count));
    if (!valid && !m_options.pass_through)
        return finish(call, lock, refused("no buffer for the count"));
    return finish(call, lock, driver.write(ud, static_cast<const unsigned char*>(data), count));
}

int CallSite::ibrd(int ud, void* data, long count) {
    Call call("ibrd", {ud, count});
    Driver& driver = start(call.began);
    auto lock = call_lock();
    const bool valid = valid_buffer(data, count);
    if (!valid && !m_options.pass_through)
        return finish(call, lock, refused("no buffer for the count"));
    const char* buffer = static_cast<const char*>(data);
    // What the buffer held before, for the bytes a driver behind delivered.
    std::string before;
    if (valid && m_lines && m_options.pass_through)
        before.assign(buffer, static_cast<std::size_t>(count));
    Outcome o = driver.read(ud, static_cast<unsigned char*>(data), count);
    if (valid && m_lines) {
        long n =
            o.words_from == Outcome::WordsFrom::behind ? delivered(before, buffer, count) : o.count;
        n = n < 0 ? 0 : n > count ? count : n;
        call.bytes.emplace(buffer, static_cast<std::size_t>(n));
    }
    return finish(call, lock, std::move(o));
}

// How many bytes a read of the driver behind delivered: the count word it set, where the
// thread registered its words, else up to the last byte that differs from what the buffer held.
long CallSite::delivered(const std::string& before, const char* after, long count) const {
    const ThreadState& t = thread_state;
    if (t.registered_with(m_serial) && *t.registered[2] >= 0 && *t.registered[2] <= count)
        return *t.registered[2];
    long n = count;
    while (n > 0 && after[n - 1] == before[static_cast<std::size_t>(n - 1)])
        --n;
    return n;
}

int CallSite::ibonl(int ud, int v) {
    Call call("ibonl", {ud, v});
    Driver& driver = start(call.began);
    auto lock = call_lock();
    return finish(call, lock, driver.offline(ud, v));
}

int CallSite::ibtmo(int ud, int code) {
    Call call("ibtmo", {ud, code});
    Driver& driver = start(call.began);
    auto lock = call_lock();
    if (code < 0 || code > 17)
        return finish(call, lock, refused("no such time-out code"));
    return finish(call, lock, driver.set_timeout(ud, code));
}

// Calls from this thread then also set the words at these addresses, as a driver does for a
// thread that registered them. A board's driver answers 3 where an address is missing and 1
// where the thread registered already (it keeps the addresses it has); a driver's own result
// of 0 or 1 takes the new ones.
int CallSite::register_thread(int* status, int* error, int* count, int* count_long) {
    Call call("RegisterGpibGlobalsForThread", address(status) + " " + address(error) + " " +
                                                  address(count) + " " + address(count_long));
    Driver& driver = start(call.began);
    auto lock = call_lock();
    ThreadState& t = thread_state;
    const std::optional<Outcome> own = driver.register_thread(status, error, count, count_long);
    Outcome o;
    o.rule = m_switched_off ? "switched off" : "default";
    int result = 0;
    if (own) {
        o = *own;
        result = o.result.value_or(0);
        if (result == 0 || result == 1) {
            t.site = m_serial;
            t.registered_at(status, error, count, count_long);
        }
    } else if (!status || !error || !count || !count_long) {
        result = 3;
    } else if (t.registered_with(m_serial)) {
        result = 1;
    } else {
        t.site = m_serial;
        t.registered_at(status, error, count, count_long);
    }
    o.result = result;
    // The words stay as they are until the next call.
    o.words_from = Outcome::WordsFrom::none;
    return finish(call, lock, std::move(o));
}

int CallSite::unregister_thread() {
    Call call("UnregisterGpibGlobalsForThread", std::string(no_data));
    Driver& driver = start(call.began);
    auto lock = call_lock();
    const std::optional<Outcome> own = driver.unregister_thread();
    Outcome o = own.value_or(Outcome{});
    if (!own)
        o.rule = m_switched_off ? "switched off" : "default";
    o.result = o.result.value_or(0);
    o.words_from = Outcome::WordsFrom::none;
    ThreadState& t = thread_state;
    if (t.site == m_serial) {
        t.site = 0;
        t.registered_at(nullptr, nullptr, nullptr, nullptr);
    }
    return finish(call, lock, std::move(o));
}

} // namespace driver_kit
