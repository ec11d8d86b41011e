#include "recorder/recorder.h"

#include "driver_kit/exports.h"
#include "driver_kit/recording.h"
#include "platform/library.h"
#include "recorder/settings.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <system_error>

namespace recorder {

namespace {

namespace fs = std::filesystem;
using namespace driver_kit;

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

// A fault or a note of the recorder's, as every driver of ours tells a person: on Linux the
// error output's line is one line, so that a launcher can tell one message from the next.
driver_kit::Report told(const std::string& message, bool error = true) {
    std::string line = message;
    std::replace(line.begin(), line.end(), '\n', ' ');
    return {"Orvanel recorder: " + line, message, error, false};
}

} // namespace

// The recording: a file of the recorder's own making, every line written whole; at the first
// write that fails the recording ends there (a later line would follow a cut one) and why is
// said, once.
class Recorder::RecordingFile : public driver_kit::LineSink {
public:
    // A file of its own, never one that is there: where the name is taken, the recording goes
    // beside it with a number. A name that is the driver, the settings file or the recorder
    // itself is a mistake in the settings, said as one. Empty on success, else the fault.
    std::string create(const fs::path& wanted, const fs::path& driver,
                       const fs::path& settings_file);

    bool recording() const override { return true; }
    std::optional<driver_kit::Report> write(const std::string& line) override {
        ++m_calls;
        return put(line);
    }
    // A note or the header, a line of its own that is no call.
    std::optional<driver_kit::Report> note(const std::string& line) { return put(line); }

private:
    std::optional<driver_kit::Report> put(const std::string& line) {
        if (!m_file.is_open() || m_failed)
            return std::nullopt;
        const std::string reason = m_file.write(line);
        if (reason.empty())
            return std::nullopt;
        m_failed = true;
        const std::string where =
            m_calls == 0 ? "at its start" : "at call " + std::to_string(m_calls);
        return told("the recording " + utf8(m_name) + " could not be written " + where + ": " +
                    reason +
                    ".\nIt ends there, its last line perhaps cut short (a replay stops at it). The "
                    "calls still go to the driver, and the program gets the driver's answers as "
                    "before.");
    }

    NewFile m_file;
    fs::path m_name;
    bool m_failed = false;
    long m_calls = 0;
};

using driver_kit::Outcome;

// The real driver behind the recorder: each call passed on as it came, its result and words
// the driver's own.
class Recorder::Behind : public driver_kit::Driver {
public:
    // Empty on success, else the fault.
    std::string load(const fs::path& file, bool registration);

    Outcome open(const driver_kit::DeviceAddress& a) override {
        return passed(m_ibdev(a.board, a.pad, a.sad, a.tmo, a.eot, a.eos));
    }
    Outcome write(int ud, const unsigned char* data, long count) override {
        return passed(m_ibwrt(ud, data, count));
    }
    Outcome read(int ud, unsigned char* data, long count) override {
        return passed(m_ibrd(ud, data, count));
    }
    Outcome offline(int ud, int v) override { return passed(m_ibonl(ud, v)); }
    // The program's own addresses go to the driver, and the words are read back there.
    std::optional<Outcome> register_thread(int* status, int* error, int* count,
                                           int* count_long) override {
        return passed(m_register(status, error, count, count_long));
    }
    std::optional<Outcome> unregister_thread() override { return passed(m_unregister()); }
    // Starts the driver behind afresh, where it can be (the stand-in can).
    void reload() const {
        using reload_fn = void(GPIB_DRIVER_CALL*)();
        if (auto reload = reinterpret_cast<reload_fn>(m_library.symbol("gpib_sim_reload")))
            reload();
    }

private:
    using ibdev_fn = int(GPIB_DRIVER_CALL*)(int, int, int, int, int, int);
    using ibwrt_fn = int(GPIB_DRIVER_CALL*)(int, const void*, long);
    using ibrd_fn = int(GPIB_DRIVER_CALL*)(int, void*, long);
    using ibonl_fn = int(GPIB_DRIVER_CALL*)(int, int);
    using register_fn = int(GPIB_DRIVER_CALL*)(int*, int*, int*, int*);
    using unregister_fn = int(GPIB_DRIVER_CALL*)();

    static Outcome passed(int result) {
        Outcome o;
        o.result = result;
        o.rule = "driver";
        o.words_from = Outcome::WordsFrom::behind;
        return o;
    }

    platform::Library m_library;
    ibdev_fn m_ibdev = nullptr;
    ibwrt_fn m_ibwrt = nullptr;
    ibrd_fn m_ibrd = nullptr;
    ibonl_fn m_ibonl = nullptr;
    register_fn m_register = nullptr;
    unregister_fn m_unregister = nullptr;
};

namespace {

// What goes wrong, and in `settings_file` the sentence that names the settings file that could
// change it.
std::string read_settings_of(Settings& settings, std::string& settings_file) {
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
    return {};
}

// The driver's place: the settings', else the first of the platform's places that holds one;
// empty, with the fault in `fault`, where there is none.
fs::path driver_of(const Settings& settings, std::string& fault) {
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
            fault = "no GPIB driver library to pass the calls to: none in " + looked +
                    "; name one as driver = \"/full/path\" in the recorder's settings";
            if (const fs::path bridge = bridge_driver(); !bridge.empty())
                fault +=
                    " (through a LAN gateway or a USB adapter, the bridge's: " + utf8(bridge) + ")";
            fault += ".";
        }
    }
    return driver;
}

} // namespace

std::string Recorder::RecordingFile::create(const fs::path& wanted, const fs::path& driver,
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
        switch (m_file.create(file, reason)) {
        case NewFile::Outcome::created: m_name = file; return {};
        case NewFile::Outcome::taken: continue;
        case NewFile::Outcome::failed:
            return "cannot write the trace file " + utf8(file) + ": " + reason + ".";
        }
    }
    return "cannot write the trace file " + utf8(wanted) + ": it and " +
           utf8(numbered(wanted, 2).filename()) + " to " +
           utf8(numbered(wanted, names_tried).filename()) + " beside it are all taken.";
}

std::string Recorder::Behind::load(const fs::path& file, bool registration) {
    if (same_file(file, own_file()))
        return "the driver " + utf8(file) + " is this recorder itself.";
    // By its full path alone: by name the loader would hand back the recorder itself.
    if (std::string reason = m_library.load(file, platform::Library::Search::full_path);
        !reason.empty())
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

// The settings, the driver's place, the recording (whose header names the driver), then the
// driver itself. What goes wrong switches the recorder off, said once with the settings file
// that could change it, and noted in the recording where there is one.
driver_kit::CallSiteSetup Recorder::set_up(bool registration) {
    driver_kit::CallSiteSetup setup;
    auto recording = std::make_unique<RecordingFile>();
    auto behind = std::make_unique<Behind>();
    std::string settings_file;
    Settings settings;
    std::string fault = read_settings_of(settings, settings_file);
    fs::path driver;
    if (fault.empty())
        driver = driver_of(settings, fault);
    fs::path trace = settings.trace;
    if (fault.empty() && trace.empty()) {
        trace = new_recording(fault);
        if (trace.empty())
            fault += ".";
    }
    if (fault.empty()) {
        fault = recording->create(trace, driver, settings.source);
        if (fault.empty())
            if (auto unwritten = recording->note(driver_kit::header_text(
                    {wall_clock_text(), utf8(driver), driver_kit::this_program()})))
                setup.notes.push_back(*unwritten);
    }
    if (fault.empty())
        fault = behind->load(driver, registration);
    if (fault.empty()) {
        setup.driver = std::move(behind);
    } else {
        if (auto unwritten = recording->note(driver_kit::note_text("fault", fault)))
            setup.notes.push_back(*unwritten);
        setup.fault = told(fault + settings_file +
                           "\nUntil the program is started again, the analyzer answers as if "
                           "switched off.");
    }
    setup.lines = std::move(recording);
    return setup;
}

Recorder::Recorder(bool registration)
    : m_site({"Orvanel recorder", true, 1}, [registration] { return set_up(registration); }) {}

Recorder::~Recorder() = default;

void Recorder::reload_driver() {
    if (auto* behind = static_cast<Behind*>(m_site.driver()))
        behind->reload();
}

} // namespace recorder
