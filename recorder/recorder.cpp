#include "recorder/recorder.h"

#include "recorder/settings.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>

#ifndef ORVANEL_VERSION_TEXT
#error "the build names the program's version"
#endif

namespace recorder {

namespace {

namespace fs = std::filesystem;
using namespace gpib_driver;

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

// The four words as the driver left them: status in hexadecimal, the others in decimal.
std::string words_text() {
    const ThreadWords& w = t_words;
    if (!w.status || !w.error || !w.count || !w.count_long)
        return "-";
    return hex(static_cast<unsigned>(*w.status)) + " " + std::to_string(*w.error) + " " +
           std::to_string(*w.count) + " " + std::to_string(*w.count_long);
}

// Milliseconds with three decimals, printed without the locale, which the program may have set.
std::string milliseconds(std::chrono::steady_clock::duration d) {
    long long us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%03lld", us / 1000, us % 1000);
    return text;
}

bool valid_buffer(const void* data, long count) { return count >= 0 && (count == 0 || data); }

bool same_file(const fs::path& a, const fs::path& b) {
    std::error_code error;
    return !a.empty() && !b.empty() && fs::equivalent(a, b, error);
}

std::string utf8(const fs::path& path) {
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// A new file in the user's recordings folder, named by the local date and time.
fs::path new_recording(std::string& problem) {
    fs::path folder = recordings_folder();
    if (folder.empty()) {
        problem = "there is no folder of the user's to put a recording in";
        return {};
    }
    std::error_code error;
    fs::create_directories(folder, error);
    const std::string stem = "orvanel-" + wall_clock_file_part();
    fs::path file = folder / (stem + ".tsv");
    for (int n = 2; fs::exists(file, error); ++n)
        file = folder / (stem + "-" + std::to_string(n) + ".tsv");
    return file;
}

} // namespace

std::string escape(const std::string& bytes) {
    std::string out = "\"";
    for (unsigned char c : bytes) {
        switch (c) {
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        default:
            if (c >= 0x20 && c < 0x7F) {
                out += static_cast<char>(c);
            } else {
                char code[8];
                std::snprintf(code, sizeof code, "\\x%02X", c);
                out += code;
            }
        }
    }
    return out + "\"";
}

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
    if (std::string fault = start(registration); !fault.empty()) {
        m_off = true;
        note("#\tfault\t" + fault);
        report_fault(fault + "\nUntil the program is started again, the analyzer answers as if "
                             "switched off.");
    }
}

Recorder::~Recorder() {
    if (m_trace)
        std::fclose(m_trace);
}

// The settings, then the trace (whose header names the driver), then the driver itself.
std::string Recorder::start(bool registration) {
    Settings settings;
    try {
        settings = read_settings();
    } catch (const SettingsError& e) {
        return std::string("the recorder's settings cannot be used: ") + e.what();
    }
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
        if (driver.empty())
            return "no GPIB driver library to pass the calls to: none in " + looked +
                   "; name one as driver = \"/full/path\" in the recorder's settings";
    }
    fs::path trace = settings.trace;
    if (trace.empty()) {
        std::string problem;
        trace = new_recording(problem);
        if (trace.empty())
            return problem;
    }
    if (std::string fault = open_trace(trace, driver); !fault.empty())
        return fault;
    return load_driver(driver, registration);
}

std::string Recorder::open_trace(const fs::path& file, const fs::path& driver) {
    // Binary, so every line ends with LF alone on every platform.
#ifdef _WIN32
    m_trace = _wfopen(file.c_str(), L"wb");
#else
    m_trace = std::fopen(file.c_str(), "wb");
#endif
    if (!m_trace)
        return "cannot write the trace file " + utf8(file) + ": " +
               std::error_code(errno, std::generic_category()).message();
    note("#\tOrvanel recording\tstarted " + wall_clock_text() + "\tdriver " + utf8(driver) +
         "\tprogram Orvanel " ORVANEL_VERSION_TEXT);
    return {};
}

std::string Recorder::load_driver(const fs::path& file, bool registration) {
    if (same_file(file, own_file()))
        return "the driver " + utf8(file) + " is this recorder itself";
    if (std::string reason = m_library.load(file); !reason.empty())
        return "the GPIB driver library " + utf8(file) + " could not be loaded: " + reason;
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
            return "the GPIB driver library " + utf8(file) + " has no function \"" + f.name + "\"";
    }
    return {};
}

void Recorder::note(const std::string& line) {
    std::lock_guard<std::mutex> lock(m_trace_mutex);
    if (!m_trace)
        return;
    std::fprintf(m_trace, "%s\n", line.c_str());
    std::fflush(m_trace);
}

void Recorder::record(const char* function, const std::string& args, const std::string& data,
                      int result, Clock::time_point began) {
    const Clock::time_point ended = Clock::now();
    const std::string words = words_text();
    std::lock_guard<std::mutex> lock(m_trace_mutex);
    ++m_sequence;
    if (!m_trace)
        return;
    std::fprintf(m_trace, "%ld\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", m_sequence,
                 milliseconds(ended - m_epoch).c_str(), function, args.c_str(), data.c_str(),
                 hex(static_cast<unsigned>(result)).c_str(), m_off ? "switched off" : "driver",
                 words.c_str(), milliseconds(ended - began).c_str());
    std::fflush(m_trace);
}

// A call while switched off: nothing answers, at once, and the words say so.
int Recorder::answer_off(const char* function, const std::string& args, const std::string& data,
                         int status, int error, Clock::time_point began) {
    const ThreadWords& w = t_words;
    if (w.status)
        *w.status = status;
    if (w.error && (status & ERR))
        *w.error = error;
    if (w.count)
        *w.count = 0;
    if (w.count_long)
        *w.count_long = 0;
    record(function, args, data, status, began);
    return status;
}

int Recorder::ibdev(int board, int pad, int sad, int tmo, int eot, int eos) {
    const Clock::time_point began = Clock::now();
    std::string args;
    for (int value : {board, pad, sad, tmo, eot, eos})
        args += (args.empty() ? "" : " ") + std::to_string(value);
    if (m_off) {
        const int ud = m_next_ud++;
        answer_off("ibdev", args, "-", CMPL, EDVR, began);
        return ud;
    }
    const int result = m_ibdev(board, pad, sad, tmo, eot, eos);
    record("ibdev", args, "-", result, began);
    return result;
}

int Recorder::ibwrt(int ud, const void* data, long count) {
    const Clock::time_point began = Clock::now();
    const std::string args = std::to_string(ud) + " " + std::to_string(count);
    const std::string bytes =
        valid_buffer(data, count)
            ? escape(std::string(static_cast<const char*>(data), static_cast<std::size_t>(count)))
            : "-";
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
            return answer_off("ibrd", args, "-", ERR, EARG, began);
        const int result = m_ibrd(ud, data, count);
        record("ibrd", args, "-", result, began);
        return result;
    }
    // Nothing can come: the time-out status at once, as the stand-in's switched-off analyzer.
    if (m_off)
        return answer_off("ibrd", args, "\"\"", ERR | TIMO, EABO, began);
    char* buffer = static_cast<char*>(data);
    const std::string before(buffer, static_cast<std::size_t>(count));
    const int result = m_ibrd(ud, data, count);
    const long n = bytes_received(before, buffer, count, t_words.count);
    record("ibrd", args, escape(std::string(buffer, static_cast<std::size_t>(n))), result, began);
    return result;
}

int Recorder::ibonl(int ud, int v) {
    const Clock::time_point began = Clock::now();
    const std::string args = std::to_string(ud) + " " + std::to_string(v);
    if (m_off)
        return answer_off("ibonl", args, "-", CMPL, EDVR, began);
    const int result = m_ibonl(ud, v);
    record("ibonl", args, "-", result, began);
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
    record("RegisterGpibGlobalsForThread", args, "-", result, began);
    return result;
}

int Recorder::unregister_globals() {
    const Clock::time_point began = Clock::now();
    const int result = m_off ? 0 : m_unregister();
    t_words = {};
    record("UnregisterGpibGlobalsForThread", "-", "-", result, began);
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
