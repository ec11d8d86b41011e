// The call site of the drivers of ours: every exported call of the stand-in, the bridge and the
// recorder passes through one. It sets its driver up at the first call and tells a person once
// what keeps it from working, answering from then on as a switched-off analyzer; it checks the
// arguments, times the call, hands it to the driver's own part, leaves the four words for the
// calling thread (its own copy, and the addresses the thread registered), writes the trace's or
// the recording's line and appends each failed call to the failure log.
//
// What is decided here is decided as a board's driver decides it. A time-out sets ERR, TIMO and
// CMPL. A descriptor nobody opened, like any error EDVR, sets ERR alone: the driver can then say
// nothing of the board's state. Every other status has CMPL. An address outside 0 to 30, a
// secondary address outside 0x60 to 0x7E, and a buffer that cannot hold the count are refused
// with EARG. The status word is the call's result (for ibdev: CMPL, or ERR for a failed open);
// the error word changes only with an error; both counts are the bytes moved. Switched off,
// ibdev hands out descriptors, ibwrt fails with nobody listening (ENOL), ibrd with the time-out
// status at once (nothing can come, so nothing is waited out), ibonl is done.
#pragma once

#include "driver_kit/recording.h"
#include "driver_kit/report.h"
#include "driver_kit/status.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace driver_kit {

using Clock = std::chrono::steady_clock;

// What a driver's own part made of one call.
struct Outcome {
    int status = 0;      // ERR, TIMO, END: CMPL is the call site's
    int error = 0;       // with ERR
    long count = 0;      // the bytes moved
    std::string failure; // why the call failed, for the failure log
    std::string rule;    // what answered, for the trace
    // A result the driver's part fixed itself (a scenario's, a recording's, the driver's behind),
    // returned as it is; for ibdev the descriptor.
    std::optional<int> result;
    // Where the four words come from: this outcome (the status word is the result), the words
    // given here, or the driver behind, which left them at the registered addresses itself; or
    // the call leaves them as they are (the registration).
    enum class WordsFrom { outcome, given, behind, none };
    WordsFrom words_from = WordsFrom::outcome;
    Words words;
    // What to tell the person, once the call is done and no lock is held (a replay's difference).
    std::optional<Report> tell;

    static Outcome done(long count, bool end, std::string rule = {}) {
        Outcome o;
        o.status = end ? END : 0;
        o.count = count;
        o.rule = std::move(rule);
        return o;
    }
    static Outcome failed(int error, std::string why, long count = 0) {
        Outcome o;
        o.status = ERR;
        o.error = error;
        o.count = count;
        o.rule = why;
        o.failure = std::move(why);
        return o;
    }
    static Outcome timed_out(std::string why, long count = 0) {
        Outcome o = failed(EABO, std::move(why), count);
        o.status |= TIMO;
        return o;
    }
    // An ibdev that handed out this descriptor.
    static Outcome opened(int ud, std::string rule = {}) {
        Outcome o;
        o.result = ud;
        o.rule = std::move(rule);
        return o;
    }
    // What a switched-off analyzer answers to the function: nobody listens, nothing comes.
    static Outcome switched_off(const std::string& function, std::string rule = "switched off");
};

// Numbers as a line shows a call's arguments: "0 8 0 13 1 0".
std::string arguments_text(std::initializer_list<long> values);

// The six values a device is opened with, as the caller passed them.
struct DeviceAddress {
    int board = 0;
    int pad = 0;
    int sad = 0;
    int tmo = 13;
    int eot = 1;
    int eos = 0;
};

// What a driver of ours does itself behind its call site: its descriptors, and what answers.
// The call site has checked the arguments (but for a driver that passes the calls on, whose
// driver behind checks them).
class Driver {
public:
    virtual ~Driver() = default;
    // The descriptor as the outcome's result, or a failure.
    virtual Outcome open(const DeviceAddress& address) = 0;
    virtual Outcome write(int ud, const unsigned char* data, long count) = 0;
    // At most `count` bytes into `data`, from its start; the outcome's count says how many.
    virtual Outcome read(int ud, unsigned char* data, long count) = 0;
    virtual Outcome offline(int ud, int v) = 0;
    // A descriptor's time-out code, as a driver's ibtmo sets it; the code is 0 to 17.
    virtual Outcome set_timeout(int ud, int code);
    // The thread registration: the driver's own result (a scenario's, the driver behind's), or
    // none, for the call site's.
    virtual std::optional<Outcome> register_thread(int* status, int* error, int* count,
                                                   int* count_long);
    virtual std::optional<Outcome> unregister_thread();
};

// Where the lines of the calls go: the stand-in's trace, the recorder's recording.
class LineSink {
public:
    virtual ~LineSink() = default;
    // A recording's lines hold the words and the duration too.
    virtual bool recording() const = 0;
    // The line, with its line end, and at the first write that fails what to tell the person
    // (the call site tells it once it holds no lock); the lines end there.
    virtual std::optional<Report> write(const std::string& line) = 0;
};

// What a driver starts from at its first call.
struct CallSiteSetup {
    std::unique_ptr<Driver> driver; // none: switched off, and `fault` says why
    Report fault;
    std::string failure_log; // a file that gets a line per failed call, or empty
    std::unique_ptr<LineSink> lines;
    std::vector<Report> notes; // for the person, shown after the fault (a replay's)
};

class CallSite {
public:
    struct Options {
        std::string caption; // the driver's name in its message box
        // The calls go on to a driver behind as they came, unchecked, and its words are its own.
        bool pass_through = false;
        // The first descriptor that a switched-off driver hands out.
        int first_descriptor = 1;
    };
    using Setup_function = std::function<CallSiteSetup()>;
    using Reporter = std::function<void(const std::string& caption, const Report& report)>;

    // `setup` runs at the first call, so the environment of that moment counts.
    CallSite(Options options, Setup_function setup, Reporter reporter = report);
    ~CallSite();
    CallSite(const CallSite&) = delete;
    CallSite& operator=(const CallSite&) = delete;

    int ibdev(int board, int pad, int sad, int tmo, int eot, int eos);
    int ibwrt(int ud, const void* data, long count);
    int ibrd(int ud, void* data, long count);
    int ibonl(int ud, int v);
    int ibtmo(int ud, int code);
    int register_thread(int* status, int* error, int* count, int* count_long);
    int unregister_thread();

    // The calling thread's words as the last call through any call site of this library left
    // them.
    static const Words& words();
    // Why the calling thread's last call failed, or empty.
    static std::string failure();

    // The driver's own part once set up, or null while switched off; for what it offers besides
    // the calls, under mutex().
    Driver* driver();
    // Held over every call, but a passed-on one (whose driver behind keeps its own order).
    std::mutex& mutex() { return m_call_mutex; }
    // A report of the driver's while it runs.
    void tell(const Report& report) const;

private:
    struct Call;
    class SwitchedOff;

    Driver& start(Clock::time_point first_call);
    int finish(Call& call, std::unique_lock<std::mutex>& call_lock, Outcome outcome);
    std::optional<Report> write_line(Call& call, Outcome& outcome, int result, bool failed,
                                     bool registered);
    std::unique_lock<std::mutex> call_lock();
    long delivered(const std::string& before, const char* after, long count) const;

    Options m_options;
    Setup_function m_setup_function;
    Reporter m_reporter;
    const long m_serial;

    std::mutex m_start_mutex;
    bool m_started = false;
    std::unique_ptr<Driver> m_driver;
    bool m_switched_off = false;

    std::mutex m_call_mutex;
    // The lines and the failure log, in the order the calls end.
    std::mutex m_line_mutex;
    std::unique_ptr<LineSink> m_lines;
    std::FILE* m_log = nullptr;
    long m_sequence = 0;
    Clock::time_point m_epoch;
};

} // namespace driver_kit
