#include "recorder/recorder.h"

#include "driver_kit/recording.h"
#include "recorder/settings.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <system_error>

namespace recorder {

namespace {

namespace fs = std::filesystem;
using namespace driver_kit;

// Where the program registered its words, per thread, as a driver keeps them.
struct ThreadWords {
    int* status = nullptr;
    int* error = nullptr;
    int* count = nullptr;
    int* count_long = nullptr;
};
thread_local ThreadWords t_words;

std::string hex(unsigned long long value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", value);
    return text;
}

std::string address(const void* where) {
    return hex(static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(where)));
}

// The four words as the driver left them at the registered addresses; none while no thread is
// registered.
std::optional<driver_kit::Words> words_now() {
    const ThreadWords& w = t_words;
    if (!w.status || !w.error || !w.count || !w.count_long)
        return std::nullopt;
    return driver_kit::Words{*w.status, *w.error, *w.count, *w.count_long};
}

long long microseconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration_cast<std::chrono::microseconds>(d).count();
}

bool valid_buffer(const void* data, long count) { return count >= 0 && (count == 0 || data); }

bool same_file(const fs::path& a, const fs::path& b) {
    if (a.empty() || b.empty())
        return false;
    const std::optional<FileIdentity> first = file_identity(a);
    return first && first == file_identity(b);
}

std::string utf8(const fs::path& path) {
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The name of the user's recordings folder for a session starting now, named by the local date
// and time; the folder is made where it is missing.
fs::path new_recording(std::string& problem) {
    fs::path folder = driver_kit::recordings_folder();
    if (folder.empty()) {
        problem = "there is no folder of the user's to put a recording in";
        return {};
    }
    std::error_code error;
    fs::create_directories(folder, error);
    return folder / ("orvanel-" + wall_clock_file_part() + ".tsv");
}

// The n-th name tried for a recording: the name asked for, then "session-2.tsv", "session-3.tsv"
// beside it.
fs::path numbered(const fs::path& file, int n) {
    if (n == 1)
        return file;
    fs::path name = file.stem();
    name += "-" + std::to_string(n);
    name += file.extension();
    return file.parent_path() / name;
}

constexpr int names_tried = 1000;

} // namespace

long bytes_received(const std::string& before, const char* after, long count,
                    const int* count_word) {
    if (count_word && *count_word >= 0 && *count_word <= count)
        return *count_word;
    long n = count;
    while (n > 0 && after[n - 1] == before[static_cast<std::size_t>(n - 1)])
        --n;
    return n;
}

Recorder::Recorder(bool registration) : m_epoch(Clock::now()) {
    std::string settings_file;
    if (std::string fault = start(registration, settings_file); !fault.empty()) {
        m_off = true;
        note(driver_kit::note_text("fault", fault));
        report_fault(fault + settings_file +
                     "\nUntil the program is started again, the analyzer answers as if "
                     "switched off.");
    }
}

Recorder::~Recorder() = default;

// What goes wrong, and in `settings_file` the sentence that names the settings file that could
// change it.
std::string Recorder::start(bool registration, std::string& settings_file) {
    Settings settings;
    try {
        settings = read_settings();
    } catch (const SettingsError& e) {
        return std::string("the recorder's settings cannot be used: ") + e.what() + ".";
    }
    if (!settings.place.empty()) {
        settings_file = "\nThe recorder's settings file: " + utf8(settings.place);
        if (settings.source.empty())
            settings_file += " (not there yet: write it, with a line driver = \"/full/path\" "
                             "naming the driver and, if wanted, trace = \"/full/path\" naming "
                             "the recording)";
        settings_file += ".";
    }
    return start_with(settings, registration);
}

// The driver's place, then the recording (whose header names the driver), then the driver itself.
std::string Recorder::start_with(const Settings& settings, bool registration) {
    fs::path driver = settings.driver;
    if (driver.empty()) {
        std::string looked;
        std::error_code error;
        for (const fs::path& candidate : default_drivers()) {
            if (fs::exists(candidate, error) && !same_file(candidate, own_file())) {
                driver = candidate;
                break;
            }
            looked += (looked.empty() ? "" : ", ") + utf8(candidate);
        }
        if (driver.empty()) {
            std::string fault = "no GPIB driver library to pass the calls to: none in " + looked +
                                "; name one as driver = \"/full/path\" in the recorder's settings";
            if (const fs::path bridge = bridge_driver(); !bridge.empty())
                fault +=
                    " (through a LAN gateway or a USB adapter, the bridge's: " + utf8(bridge) + ")";
            return fault + ".";
        }
    }
    fs::path trace = settings.trace;
    if (trace.empty()) {
        std::string problem;
        trace = new_recording(problem);
        if (trace.empty())
            return problem + ".";
    }
    if (std::string fault = open_trace(trace, driver, settings.source); !fault.empty())
        return fault;
    return load_driver(driver, registration);
}

// A file of its own, never one that is there: where the name is taken, the recording goes beside
// it with a number. A name that is the driver, the settings file or the recorder itself is a
// mistake in the settings, said as one.
std::string Recorder::open_trace(const fs::path& wanted, const fs::path& driver,
                                 const fs::path& settings_file) {
    const struct {
        const fs::path& file;
        const char* what;
    } refused[] = {
        {driver, "the GPIB driver library that the recorder passes the calls to"},
        {settings_file, "the recorder's own settings file"},
        {own_file(), "this recorder itself"},
    };
    for (const auto& r : refused)
        if (same_file(wanted, r.file))
            return "the trace file " + utf8(wanted) + " is " + r.what +
                   "; name a new file as trace = \"/full/path\" in the recorder's settings.";
    std::string reason;
    for (int n = 1; n <= names_tried; ++n) {
        const fs::path file = numbered(wanted, n);
        switch (m_trace.create(file, reason)) {
        case NewFile::Outcome::created:
            m_trace_file = file;
            note(driver_kit::header_text(
                {wall_clock_text(), utf8(driver), driver_kit::this_program()}));
            return {};
        case NewFile::Outcome::taken: continue;
        case NewFile::Outcome::failed:
            return "cannot write the trace file " + utf8(file) + ": " + reason + ".";
        }
    }
    return "cannot write the trace file " + utf8(wanted) + ": it and " +
           utf8(numbered(wanted, 2).filename()) + " to " +
           utf8(numbered(wanted, names_tried).filename()) + " beside it are all taken.";
}

std::string Recorder::load_driver(const fs::path& file, bool registration) {
    if (same_file(file, own_file()))
        return "the driver " + utf8(file) + " is this recorder itself.";
    if (std::string reason = m_library.load(file); !reason.empty())
        return "the GPIB driver library " + utf8(file) + " could not be loaded: " + reason + ".";
    struct {
        void** slot;
        const char* name;
    } functions[] = {
        {reinterpret_cast<void**>(&m_ibdev), "ibdev"},
        {reinterpret_cast<void**>(&m_ibwrt), "ibwrt"},
        {reinterpret_cast<void**>(&m_ibrd), "ibrd"},
        {reinterpret_cast<void**>(&m_ibonl), "ibonl"},
        {reinterpret_cast<void**>(&m_register), "RegisterGpibGlobalsForThread"},
        {reinterpret_cast<void**>(&m_unregister), "UnregisterGpibGlobalsForThread"},
    };
    for (const auto& f : functions) {
        if (!registration && f.slot == reinterpret_cast<void**>(&m_register))
            break;
        *f.slot = m_library.symbol(f.name);
        if (!*f.slot)
            return "the GPIB driver library " + utf8(file) + " has no function \"" + f.name + "\".";
    }
    return {};
}

// Under the trace's lock: the line into the recording. At the first write that fails the
// recording ends, and why comes back, to be said once the lock is left.
std::string Recorder::write_locked(const std::string& line) {
    if (!m_trace.is_open() || m_trace_failed)
        return {};
    const std::string reason = m_trace.write(line);
    if (reason.empty())
        return {};
    m_trace_failed = true;
    const std::string where =
        m_sequence == 0 ? "at its start" : "at call " + std::to_string(m_sequence);
    return "the recording " + utf8(m_trace_file) + " could not be written " + where + ": " +
           reason +
           ".\nIt ends there, its last line perhaps cut short (a replay stops at it). The calls "
           "still go to the driver, and the program gets the driver's answers as before.";
}

// A note or the header, a line of its own.
void Recorder::note(const std::string& line) {
    std::string fault;
    {
        std::lock_guard<std::mutex> lock(m_trace_mutex);
        fault = write_locked(line);
    }
    if (!fault.empty())
        report_fault(fault);
}

void Recorder::record(const char* function, const std::string& args, const Bytes& bytes, int result,
                      Clock::time_point began) {
    const Clock::time_point ended = Clock::now();
    driver_kit::CallLine line;
    line.time_us = microseconds(ended - m_epoch);
    line.function = function;
    line.args = args;
    line.bytes = bytes;
    line.result = static_cast<unsigned>(result);
    line.rule = m_off ? "switched off" : "driver";
    line.recorded = true;
    line.words = words_now();
    line.duration_us = microseconds(ended - began);
    std::string fault;
    {
        std::lock_guard<std::mutex> lock(m_trace_mutex);
        line.sequence = ++m_sequence;
        fault = write_locked(driver_kit::line_text(line));
    }
    if (!fault.empty())
        report_fault(fault);
}

// A call while switched off: nothing answers, at once, and the words say so. The result is the
// status, but for ibdev, whose result is the descriptor it hands out.
int Recorder::answer_off(const char* function, const std::string& args, const Bytes& data,
                         int status, int error, Clock::time_point began,
                         std::optional<int> result) {
    const ThreadWords& w = t_words;
    if (w.status)
        *w.status = status;
    if (w.error && (status & ERR))
        *w.error = error;
    if (w.count)
        *w.count = 0;
    if (w.count_long)
        *w.count_long = 0;
    record(function, args, data, result.value_or(status), began);
    return result.value_or(status);
}

int Recorder::ibdev(int board, int pad, int sad, int tmo, int eot, int eos) {
    const Clock::time_point began = Clock::now();
    std::string args;
    for (int value : {board, pad, sad, tmo, eot, eos})
        args += (args.empty() ? "" : " ") + std::to_string(value);
    if (m_off) {
        return answer_off("ibdev", args, std::nullopt, CMPL, EDVR, began, m_next_ud++);
    }
    const int result = m_ibdev(board, pad, sad, tmo, eot, eos);
    record("ibdev", args, std::nullopt, result, began);
    return result;
}

int Recorder::ibwrt(int ud, const void* data, long count) {
    const Clock::time_point began = Clock::now();
    const std::string args = std::to_string(ud) + " " + std::to_string(count);
    const Bytes bytes =
        valid_buffer(data, count)
            ? Bytes(std::string(static_cast<const char*>(data), static_cast<std::size_t>(count)))
            : std::nullopt;
    if (m_off)
        return answer_off("ibwrt", args, bytes, ERR, ENOL, began);
    const int result = m_ibwrt(ud, data, count);
    record("ibwrt", args, bytes, result, began);
    return result;
}

int Recorder::ibrd(int ud, void* data, long count) {
    const Clock::time_point began = Clock::now();
    const std::string args = std::to_string(ud) + " " + std::to_string(count);
    if (!valid_buffer(data, count)) {
        if (m_off)
            return answer_off("ibrd", args, std::nullopt, ERR, EARG, began);
        const int result = m_ibrd(ud, data, count);
        record("ibrd", args, std::nullopt, result, began);
        return result;
    }
    // Nothing can come: the time-out status at once, as the stand-in's switched-off analyzer.
    if (m_off)
        return answer_off("ibrd", args, std::string(), ERR | TIMO, EABO, began);
    char* buffer = static_cast<char*>(data);
    const std::string before(buffer, static_cast<std::size_t>(count));
    const int result = m_ibrd(ud, data, count);
    const long n = bytes_received(before, buffer, count, t_words.count);
    record("ibrd", args, std::string(buffer, static_cast<std::size_t>(n)), result, began);
    return result;
}

int Recorder::ibonl(int ud, int v) {
    const Clock::time_point began = Clock::now();
    const std::string args = std::to_string(ud) + " " + std::to_string(v);
    if (m_off)
        return answer_off("ibonl", args, std::nullopt, CMPL, EDVR, began);
    const int result = m_ibonl(ud, v);
    record("ibonl", args, std::nullopt, result, began);
    return result;
}

// The program's own addresses go to the driver, and the recorder reads the words there.
int Recorder::register_globals(int* status, int* error, int* count, int* count_long) {
    const Clock::time_point began = Clock::now();
    const std::string args =
        address(status) + " " + address(error) + " " + address(count) + " " + address(count_long);
    const int result = m_off ? 0 : m_register(status, error, count, count_long);
    // A driver that refuses keeps no words for the thread; "registered before" still has them.
    if (result == 0 || result == 1)
        t_words = {status, error, count, count_long};
    record("RegisterGpibGlobalsForThread", args, std::nullopt, result, began);
    return result;
}

int Recorder::unregister_globals() {
    const Clock::time_point began = Clock::now();
    const int result = m_off ? 0 : m_unregister();
    t_words = {};
    record("UnregisterGpibGlobalsForThread", driver_kit::no_data, std::nullopt, result, began);
    return result;
}

void Recorder::reload_driver() {
    using reload_fn = void(GPIB_DRIVER_CALL*)();
    if (m_off)
        return;
    if (auto reload = reinterpret_cast<reload_fn>(m_library.symbol("gpib_sim_reload")))
        reload();
}

} // namespace recorder
