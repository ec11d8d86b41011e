#include "tests/support/sim_bus.h"

#include "driver_kit/recording.h"
#include "gpib/driver.h"
#include "gpib/gpib.h"
#include "platform/system_error.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace testing_support {

namespace {

using reload_fn = void(GPIB_CALL*)();

#ifdef _WIN32
// A stand-in that is already loaded keeps its simulator between tests; start it afresh.
void restart_simulator(const std::string& library) {
    HMODULE module = GetModuleHandleW(std::filesystem::path(library).wstring().c_str());
    if (!module)
        return;
    if (auto reload = reinterpret_cast<reload_fn>(
            reinterpret_cast<void*>(GetProcAddress(module, "gpib_sim_reload"))))
        reload();
}

void set_variable(const char* name, const std::filesystem::path& value) {
    _putenv_s(name, value.string().c_str());
}

// A death test's child on Windows is a new process that runs the test again from its start.
// It must find its parent's bus, so a bus's folder is named by an id that the first process
// hands down in the environment, the test's name and the bus's number within the test.
std::filesystem::path make_folder() {
    std::string run;
    if (const char* inherited = std::getenv("ORVANEL_TEST_RUN"); inherited && *inherited) {
        run = inherited;
    } else {
        run = std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64());
        _putenv_s("ORVANEL_TEST_RUN", run.c_str());
    }
    static std::string last_test;
    static int number = 0;
    const std::string test = running_test_name();
    if (test != last_test) {
        last_test = test;
        number = 0;
    }
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        ("orvanel-test-" + run + "-" + identifier(test) + "-" + std::to_string(++number));
    std::filesystem::create_directories(folder);
    return folder;
}
#else
// A stand-in that is already loaded keeps its simulator between tests; start it afresh.
void restart_simulator(const std::string& library) {
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return;
    if (auto reload = reinterpret_cast<reload_fn>(dlsym(handle, "gpib_sim_reload")))
        reload();
    dlclose(handle);
}

void set_variable(const char* name, const std::filesystem::path& value) {
    setenv(name, value.c_str(), 1);
}

std::filesystem::path make_folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvanel-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary folder");
    return pattern;
}
#endif

} // namespace

void restart_stand_in(const std::string& library) { restart_simulator(library); }

void set_environment(const char* name, const std::string& value) { set_variable(name, value); }

std::string stand_in_library() { return in_build_dir("stand-in/" + stand_in_name()); }

std::string stand_in_variant(const std::string& variant) {
    return in_build_dir("stand-in-variants/" + variant + "/" + stand_in_name());
}

std::string stand_in_with_registration() {
#ifdef _WIN32
    return stand_in_library();
#else
    return stand_in_variant("registration");
#endif
}

std::string stand_in_without_registration() {
#ifdef _WIN32
    return stand_in_variant("no-registration");
#else
    return stand_in_library();
#endif
}

std::string stand_in_name() { return gpib::default_library_name(); }

std::string in_build_dir(const std::string& relative) {
    return (std::filesystem::path(ORVANEL_BUILD_DIR) / relative).make_preferred().string();
}

std::string missing_file_reason() {
#ifdef _WIN32
    return platform::error_text(ERROR_MOD_NOT_FOUND);
#else
    return "No such file";
#endif
}

SimBus::SimBus(const std::string& scenario_toml, const std::string& library)
    : m_folder(make_folder()), m_library(library) {
    restart_driver(scenario_toml);
    gpib::use_library(library);
}

void SimBus::restart_driver(const std::string& scenario_toml, Faults faults) {
    std::ofstream(m_folder / "scenario.toml", std::ios::binary | std::ios::trunc) << scenario_toml;
    set_variable("GPIB_SIM_SCENARIO", m_folder / "scenario.toml");
    // The stand-in appends to its trace: the bus's is begun afresh.
    std::error_code missing;
    std::filesystem::remove(m_folder / "trace.tsv", missing);
    set_variable("GPIB_SIM_TRACE", m_folder / "trace.tsv");
    // A scenario the stand-in cannot use ends the test with its reason, never a quiet pass.
    set_variable("ORVANEL_FAULTS", faults == Faults::end_the_test ? "exit" : "");
    restart_simulator(m_library);
}

SimBus::~SimBus() {
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
}

std::vector<TraceCall> SimBus::trace() const {
    std::vector<TraceCall> calls;
    std::ifstream in(m_folder / "trace.tsv", std::ios::binary);
    std::string line;
    while (std::getline(in, line))
        calls.push_back(read_trace_call(line));
    return calls;
}

TraceCall trace_call(const driver_kit::CallLine& line) {
    TraceCall call;
    call.sequence = line.sequence;
    call.time_ms = static_cast<double>(line.time_us) / 1000;
    call.function = line.function;
    call.args = line.args;
    call.data = line.bytes.value_or(std::string());
    call.result = line.result;
    call.rule = line.rule;
    return call;
}

TraceCall read_trace_call(const std::string& text) {
    const std::optional<driver_kit::CallLine> line = driver_kit::read_line(text);
    if (!line)
        throw std::runtime_error("malformed trace line: " + text);
    return trace_call(*line);
}

std::vector<std::string> SimBus::calls() const {
    std::vector<std::string> lines;
    for (const TraceCall& call : trace())
        lines.push_back(describe(call));
    return lines;
}

std::string describe(const TraceCall& call) {
    if (call.function == "ibwrt" || call.function == "ibrd")
        return call.function + " " + call.args + " " + driver_kit::escape(call.data);
    if (call.function == "RegisterGpibGlobalsForThread" ||
        call.function == "UnregisterGpibGlobalsForThread")
        return call.function;
    return call.function + " " + call.args;
}

namespace {

struct OpenArguments {
    int16_t board, pad, sad, tmo, eot, eos;
};
constexpr OpenArguments analyzer{0, 8, 0, 13, 1, 0};

} // namespace

void open_analyzer(int16_t& ud) {
    const OpenArguments& a = analyzer;
    gpib_open(a.board, a.pad, a.sad, a.tmo, a.eot, a.eos, ud);
}

int16_t open_analyzer() {
    int16_t ud = 0;
    open_analyzer(ud);
    return ud;
}

std::string open_call() {
    const OpenArguments& a = analyzer;
    std::string call = "ibdev";
    for (int16_t value : {a.board, a.pad, a.sad, a.tmo, a.eot, a.eos})
        call += " " + std::to_string(value);
    return call;
}

std::string write_call(int ud, const std::string& text) {
    return "ibwrt " + std::to_string(ud) + " " + std::to_string(text.size()) + " " +
           driver_kit::escape(text);
}

std::string read_call(int ud, int count, const std::string& bytes) {
    return "ibrd " + std::to_string(ud) + " " + std::to_string(count) + " " +
           driver_kit::escape(bytes);
}

std::string offline_call(int ud) { return "ibonl " + std::to_string(ud) + " 0"; }

Calls writes(int ud, const std::vector<std::string>& commands) {
    Calls calls;
    for (const std::string& c : commands)
        calls.push_back(write_call(ud, c));
    return calls;
}

void append(Calls& calls, const Calls& more) {
    calls.insert(calls.end(), more.begin(), more.end());
}

Calls registration() {
#ifdef _WIN32
    return {"RegisterGpibGlobalsForThread"};
#else
    return {};
#endif
}

Calls connection(const Calls& operation, int ud) {
    Calls calls = registration();
    calls.push_back(open_call());
    append(calls, operation);
    calls.push_back(offline_call(ud));
    calls.push_back(offline_call(0));
    return calls;
}

std::string addresses(const void* status, const void* error, const void* count,
                      const void* count_long) {
    std::string out;
    for (const void* where : {status, error, count, count_long}) {
        char text[32];
        std::snprintf(text, sizeof text, "0x%llX",
                      static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(where)));
        out += (out.empty() ? "" : " ") + std::string(text);
    }
    return out;
}

std::string toml_string(const std::string& bytes) {
    std::string out = "\"";
    for (unsigned char c : bytes) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char code[12];
            std::snprintf(code, sizeof code, "\\u%04X", c);
            out += code;
        }
    }
    return out + "\"";
}

std::string scenario(const QueryReplies& replies, const std::string& extra) {
    std::string out = "time = \"virtual\"\n" + extra + "[replies]\n";
    for (const auto& [query, queue] : replies) {
        std::string list = "[";
        for (const std::string& r : queue)
            list += (list.size() > 1 ? ", " : "") + toml_string(r);
        out += toml_string(query) + " = " + list + "]\n";
    }
    return out;
}

std::string padded_line(const std::string& answer) {
    std::string text = answer;
    text.resize(100, ' ');
    return text + "\r\n";
}

std::u16string line(const std::string& answer) {
    std::u16string text;
    for (unsigned char c : padded_line(answer))
        text += static_cast<char16_t>(c);
    return text;
}

std::string identifier(const std::string& description) {
    std::string out = description;
    for (char& c : out)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return out;
}

} // namespace testing_support
