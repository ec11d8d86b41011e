// The drivers' frame over a scripted back end: the status words after every call, the
// descriptors, board offline, the failure log, the one fault and the settings search.
#include "driver_kit/appended_file.h"
#include "driver_kit/frame.h"
#include "driver_kit/settings_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using namespace driver_kit;
namespace fs = std::filesystem;

struct Script {
    std::vector<Outcome> outcomes; // what the next calls of any device give
    std::string answer = "+0.5\n";
    int closed = 0;
    bool refuse_open = false;
};

class ScriptedDevice : public Device {
public:
    explicit ScriptedDevice(Script& s) : m_s(s) {}
    Outcome write(const unsigned char*, long count, Clock::time_point) override {
        return next(Outcome::done(count, true));
    }
    Outcome read(unsigned char* data, long count, Clock::time_point) override {
        const long n = std::min<long>(count, static_cast<long>(m_s.answer.size()));
        std::copy_n(m_s.answer.data(), n, data);
        return next(Outcome::done(n, true));
    }
    void close(Clock::time_point) override { ++m_s.closed; }

private:
    Outcome next(Outcome otherwise) {
        if (m_s.outcomes.empty())
            return otherwise;
        Outcome o = m_s.outcomes.front();
        m_s.outcomes.erase(m_s.outcomes.begin());
        return o;
    }
    Script& m_s;
};

class ScriptedBackend : public Backend {
public:
    explicit ScriptedBackend(Script& s) : m_s(s) {}
    std::unique_ptr<Device> open(const DeviceAddress&, Clock::time_point,
                                 Outcome& failure) override {
        if (m_s.refuse_open) {
            failure = Outcome::failed(EDVR, "connection refused");
            return nullptr;
        }
        return std::make_unique<ScriptedDevice>(m_s);
    }
    Clock::duration open_time(int) const override { return std::chrono::seconds(1); }

private:
    Script& m_s;
};

struct Words {
    int status = -1, error = -1, count = -1, count_long = -1;
};

std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

fs::path fresh_dir(const std::string& name) {
    fs::path dir = fs::temp_directory_path() / ("driver_kit_test-" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

TEST(DriverFrame, EveryCallSetsTheOwnAndTheRegisteredWords) {
    Script script;
    Frame frame("test driver", [&] {
        return DriverSetup{std::make_unique<ScriptedBackend>(script), {}, {}};
    });
    Words w;
    ASSERT_EQ(frame.register_thread(&w.status, &w.error, &w.count, &w.count_long), 0);
    EXPECT_EQ(frame.register_thread(&w.status, &w.error, &w.count, &w.count_long), 1);

    const int ud = frame.ibdev(0, 8, 0, 13, 1, 0);
    EXPECT_GE(ud, 32);
    EXPECT_EQ(w.status, CMPL);

    script.outcomes = {Outcome::done(2, true), Outcome::timed_out("no answer", 3),
                       Outcome::done(5, true)};
    struct Step {
        bool write;
        int status, error, count;
    };
    // The error word is written with an error only: it keeps the program's value until the first
    // one, then the last error, as a driver's does.
    const Step steps[] = {{true, CMPL | END, -1, 2},
                          {false, ERR | TIMO | CMPL, EABO, 3},
                          {false, CMPL | END, EABO, 5}};
    char buffer[10] = {};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.status);
        const int status = s.write ? frame.ibwrt(ud, "IP", 2) : frame.ibrd(ud, buffer, 10);
        EXPECT_EQ(status, s.status);
        EXPECT_EQ(w.status, s.status);
        EXPECT_EQ(w.error, s.error);
        EXPECT_EQ(w.count, s.count);
        EXPECT_EQ(w.count_long, s.count);
        EXPECT_EQ(Frame::words().status, s.status);
        EXPECT_EQ(Frame::words().count, s.count);
    }
    EXPECT_EQ(frame.ibwrt(ud, nullptr, 4), ERR | CMPL);
    EXPECT_EQ(w.error, EARG);
    // A descriptor nobody opened: ERR alone, as a board's driver that can say nothing of it.
    EXPECT_EQ(frame.ibrd(ud + 1, buffer, 10), ERR);
    EXPECT_EQ(w.error, EDVR);

    EXPECT_EQ(frame.unregister_thread(), 0);
    frame.ibwrt(ud, "IP", 2);
    EXPECT_EQ(w.status, ERR) << "an unregistered thread's words are left alone";
    EXPECT_EQ(Frame::words().status, CMPL | END);
}

TEST(DriverFrame, OfflineClosesTheDeviceOrEveryDeviceOfTheBoard) {
    Script script;
    Frame frame("test driver", [&] {
        return DriverSetup{std::make_unique<ScriptedBackend>(script), {}, {}};
    });
    const int a = frame.ibdev(0, 8, 0, 13, 1, 0);
    const int b = frame.ibdev(0, 9, 0, 13, 1, 0);
    const int other = frame.ibdev(1, 8, 0, 13, 1, 0);
    EXPECT_NE(a, b);
    EXPECT_EQ(frame.ibonl(a, 0), CMPL);
    EXPECT_EQ(script.closed, 1);
    EXPECT_EQ(frame.ibwrt(a, "IP", 2), ERR);
    EXPECT_EQ(frame.ibonl(0, 0), CMPL);
    EXPECT_EQ(script.closed, 2) << "board 0 closes its devices, not board 1's";
    EXPECT_EQ(frame.ibwrt(b, "IP", 2), ERR);
    EXPECT_EQ(frame.ibwrt(other, "IP", 2), CMPL | END);
    EXPECT_EQ(frame.ibonl(a, 0), ERR);
}

TEST(DriverFrame, AFailedOpenGivesMinusOneAndEveryFailureIsLogged) {
    const fs::path dir = fresh_dir("log");
    const fs::path log = dir / "failures.log";
    Script script;
    Frame frame("test driver", [&] {
        return DriverSetup{std::make_unique<ScriptedBackend>(script), {}, log.string()};
    });
    const int ud = frame.ibdev(0, 8, 0, 13, 1, 0);
    frame.ibwrt(ud, "IP", 2);
    script.outcomes = {Outcome::timed_out("no answer within 10 s")};
    char buffer[4];
    frame.ibrd(ud, buffer, 4);
    script.refuse_open = true;
    EXPECT_EQ(frame.ibdev(0, 8, 0, 13, 1, 0), -1);
    EXPECT_EQ(Frame::words().status, ERR) << "a connection refused is a system error, EDVR";

    std::istringstream lines(read_file(log));
    std::vector<std::string> calls;
    for (std::string line; std::getline(lines, line);) {
        EXPECT_NE(line.find(" UTC\t"), std::string::npos) << line;
        calls.push_back(line.substr(line.find('\t') + 1));
    }
    EXPECT_EQ(calls,
              (std::vector<std::string>{"ibrd(" + std::to_string(ud) + " 4)\tno answer within 10 s",
                                        "ibdev(0 8 0 13 1 0)\tconnection refused"}));
}

// The failure log is appended to, from every start of the driver; anything but a regular file
// (a FIFO would hold the first call until someone reads it, a link would have the driver append
// to the file it leads to) leaves it off, said once, and the bus works on.
TEST(FailureLog, OnlyARegularFileIsTakenAndAppendedTo) {
    const fs::path dir = fresh_dir("failure-log");
    std::ofstream(dir / "earlier.log") << "an earlier line\n";
    std::ofstream(dir / "other.txt") << "not the driver's\n";
    fs::create_directories(dir / "folder");
    struct Case {
        const char* name;
        fs::path path;
        const char* refused; // the reason said, or null when the log is taken
    };
    std::vector<Case> cases = {
        {"an existing log", dir / "earlier.log", nullptr},
        {"a new log", dir / "new.log", nullptr},
        {"a folder", dir / "folder", "it is a folder"},
        {"in a folder that does not exist", dir / "missing" / "bus.log", ""},
    };
#ifdef _WIN32
    cases.push_back({"a device", "\\\\.\\NUL", "it is a device or a pipe"});
#else
    ::mkfifo((dir / "fifo").c_str(), 0600);
    fs::create_symlink(dir / "other.txt", dir / "link.log");
    cases.push_back({"a FIFO", dir / "fifo", "it is a FIFO"});
    cases.push_back({"a link to another file", dir / "link.log", "it is a symbolic link"});
    cases.push_back({"a device", "/dev/null", "it is a device"});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> said;
        // Two starts of the driver, as two runs of the program make.
        for (int start = 0; start < 2; ++start) {
            Script script;
            script.outcomes = {Outcome::done(0, false), Outcome::timed_out("no answer")};
            Frame frame(
                "test driver",
                [&] {
                    return DriverSetup{
                        std::make_unique<ScriptedBackend>(script), {}, c.path.string()};
                },
                [&](const std::string&, const std::string& message) { said.push_back(message); });
            auto first_calls = std::async(std::launch::async, [&] {
                const int ud = frame.ibdev(0, 8, 0, 13, 1, 0);
                char buffer[4];
                frame.ibrd(ud, buffer, 4);
                return frame.ibrd(ud, buffer, 4);
            });
            if (first_calls.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
                ADD_FAILURE() << "the first call waits on the failure log";
#ifndef _WIN32
                ::close(::open(c.path.c_str(), O_RDONLY | O_NONBLOCK)); // lets it go on
#endif
            }
            EXPECT_EQ(first_calls.get(), ERR | TIMO | CMPL) << "the bus works on";
        }
        if (!c.refused) {
            const std::string text = read_file(c.path);
            const std::string earlier =
                c.path.filename() == "earlier.log" ? "an earlier line\n" : "";
            EXPECT_EQ(text.substr(0, earlier.size()), earlier) << text;
            EXPECT_EQ(std::count(text.begin(), text.end(), '\n'),
                      static_cast<long>(2 + (earlier.empty() ? 0 : 1)))
                << text;
            EXPECT_NE(text.find("\tibrd("), std::string::npos) << text;
            EXPECT_TRUE(said.empty()) << said.front();
            continue;
        }
        ASSERT_EQ(said.size(), 2u) << "once a start";
        EXPECT_NE(
            said[0].find("cannot write the failure log " + c.path.string() + ": " + c.refused),
            std::string::npos)
            << said[0];
        EXPECT_NE(said[0].find("the bus works"), std::string::npos) << said[0];
    }
    EXPECT_EQ(read_file(dir / "other.txt"), "not the driver's\n");
}

#ifdef _WIN32
// A symbolic link at the log's place is opened as itself and refused, the file it leads to left
// alone. Only Windows shows it: wine makes no such link (and follows a Unix one on drive Z: as
// the file it leads to), so there the test has nothing to look at.
TEST(FailureLog, ALinkIsNotFollowed) {
    const fs::path dir = fresh_dir("failure-log-link");
    std::ofstream(dir / "other.txt") << "not the driver's\n";
    const fs::path link = dir / "link.log";
    CreateSymbolicLinkW(link.c_str(), (dir / "other.txt").c_str(),
                        SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    const DWORD attributes = GetFileAttributesW(link.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        GTEST_SKIP() << "no symbolic link could be made here (wine, or no right to make one)";
    std::string why;
    EXPECT_EQ(open_appended(link.string(), why), nullptr);
    EXPECT_EQ(why.rfind("it is a symbolic link", 0), 0u) << why;
    EXPECT_EQ(read_file(dir / "other.txt"), "not the driver's\n");
}
#endif

TEST(DriverFrame, AFaultIsShownOnceAndTheDriverAnswersAsASwitchedOffAnalyzer) {
    std::vector<std::string> shown;
    int setups = 0;
    Frame frame(
        "test driver",
        [&] {
            ++setups;
            return DriverSetup{nullptr, "bridge.toml:3: no resource", {}};
        },
        [&](const std::string& driver, const std::string& message) {
            shown.push_back(driver + ": " + message);
        });
    for (int click = 0; click < 3; ++click) {
        const int ud = frame.ibdev(0, 8, 0, 13, 1, 0);
        EXPECT_GE(ud, 32);
        EXPECT_EQ(frame.ibwrt(ud, "IP", 2), ERR | CMPL);
        EXPECT_EQ(Frame::words().error, ENOL);
        char buffer[3] = {'a', 'b', 'c'};
        // Nothing can come: the time-out status at once.
        EXPECT_EQ(frame.ibrd(ud, buffer, 3), ERR | TIMO | CMPL);
        EXPECT_EQ(Frame::words().error, EABO);
        EXPECT_EQ(std::string(buffer, 3), "abc");
        EXPECT_EQ(frame.ibonl(ud, 0), CMPL);
        EXPECT_EQ(frame.ibonl(0, 0), CMPL);
    }
    EXPECT_EQ(setups, 1);
    EXPECT_EQ(shown, std::vector<std::string>{"test driver: bridge.toml:3: no resource"});
}

// The fault is told once no lock is held: a call made while its message box shows (the window's
// messages flow under a box) finds the driver switched off and tells nothing again.
TEST(DriverFrame, ACallWhileTheFaultIsToldGoesOnSwitchedOff) {
    int told = 0;
    int during = 0;
    Frame* inside = nullptr;
    Frame frame(
        "test driver",
        [&] {
            return DriverSetup{nullptr, "no settings", {}};
        },
        [&](const std::string&, const std::string&) {
            if (++told == 1)
                during = inside->ibwrt(inside->ibdev(0, 8, 0, 13, 1, 0), "IP", 2);
        });
    inside = &frame;
    EXPECT_GE(frame.ibdev(0, 8, 0, 13, 1, 0), 32);
    EXPECT_EQ(told, 1);
    EXPECT_EQ(during, ERR | CMPL);
    EXPECT_EQ(Frame::words().error, ENOL);
}

TEST(DriverFrame, TimeoutCodes) {
    using std::chrono::microseconds;
    EXPECT_EQ(timeout_of(13), microseconds(10'000'000));
    EXPECT_EQ(timeout_of(11), microseconds(1'000'000));
    EXPECT_EQ(timeout_of(1), microseconds(10));
    EXPECT_EQ(timeout_of(99), timeout_of(13));
    EXPECT_GT(timeout_of(0), std::chrono::hours(24));
}

#ifdef _WIN32
// The variable, then the user's %APPDATA%, then the machine's %PROGRAMDATA%.
TEST(SettingsSearch, Order) {
    const fs::path dir = fresh_dir("search");
    for (const char* place : {"appdata/Orvanel", "programdata/Orvanel"}) {
        fs::create_directories(dir / place);
        std::ofstream(dir / place / "bridge.toml") << "\n";
    }
    auto set = [](const char* name, const std::string& value) {
        ASSERT_EQ(_putenv_s(name, value.c_str()), 0);
    };
    set("APPDATA", (dir / "appdata").string());
    set("PROGRAMDATA", (dir / "programdata").string());
    set("DRIVER_KIT_TEST_SETTINGS", "");
    SettingsSearch s = find_settings("DRIVER_KIT_TEST_SETTINGS", "bridge.toml");
    ASSERT_TRUE(s.found) << s.fault;
    EXPECT_EQ(*s.found, dir / "appdata/Orvanel/bridge.toml") << "the user's file comes first";
    fs::remove(dir / "appdata/Orvanel/bridge.toml");
    s = find_settings("DRIVER_KIT_TEST_SETTINGS", "bridge.toml");
    ASSERT_TRUE(s.found) << s.fault;
    EXPECT_EQ(*s.found, dir / "programdata/Orvanel/bridge.toml");
    EXPECT_EQ(s.tried, (std::vector<fs::path>{dir / "appdata/Orvanel/bridge.toml",
                                              dir / "programdata/Orvanel/bridge.toml"}));
    set("DRIVER_KIT_TEST_SETTINGS", (dir / "missing.toml").string());
    s = find_settings("DRIVER_KIT_TEST_SETTINGS", "bridge.toml");
    EXPECT_FALSE(s.found) << "a variable naming no file is a fault of its own";
    EXPECT_EQ(s.fault.rfind("DRIVER_KIT_TEST_SETTINGS names ", 0), 0u) << s.fault;
    set("DRIVER_KIT_TEST_SETTINGS", "");
}
#else
// The environment variable wins even over an existing user file; a relative XDG_CONFIG_HOME
// counts as unset.
TEST(SettingsSearch, Order) {
    const fs::path dir = fresh_dir("search");
    fs::create_directories(dir / "xdg/orvanel");
    fs::create_directories(dir / "home/.config/orvanel");
    std::ofstream(dir / "xdg/orvanel/bridge.toml") << "\n";
    std::ofstream(dir / "home/.config/orvanel/bridge.toml") << "\n";
    std::ofstream(dir / "named.toml") << "\n";
    struct Case {
        const char* variable;
        const char* xdg;
        std::string found; // relative to dir, or empty for none
        const char* fault;
    };
    const Case cases[] = {
        {"named.toml", "xdg", "named.toml", ""},
        {"missing.toml", "xdg", "", "DRIVER_KIT_TEST_SETTINGS names "},
        {"", "xdg", "xdg/orvanel/bridge.toml", ""},
        {nullptr, "relative", "home/.config/orvanel/bridge.toml", ""},
        {nullptr, "empty-xdg", "", "no settings file: looked for "},
    };
    fs::create_directories(dir / "empty-xdg");
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.found);
        if (c.variable && *c.variable)
            setenv("DRIVER_KIT_TEST_SETTINGS", (dir / c.variable).c_str(), 1);
        else if (c.variable)
            setenv("DRIVER_KIT_TEST_SETTINGS", "", 1);
        else
            unsetenv("DRIVER_KIT_TEST_SETTINGS");
        const std::string xdg = std::string(c.xdg) == "relative" ? "xdg" : (dir / c.xdg).string();
        setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
        setenv("HOME", (dir / "home").c_str(), 1);
        const SettingsSearch s = find_settings("DRIVER_KIT_TEST_SETTINGS", "bridge.toml");
        if (c.found.empty()) {
            EXPECT_FALSE(s.found);
            EXPECT_EQ(s.fault.rfind(c.fault, 0), 0u) << s.fault;
        } else {
            ASSERT_TRUE(s.found) << s.fault;
            EXPECT_EQ(*s.found, dir / c.found);
            EXPECT_EQ(s.fault, "");
        }
    }
    const SettingsSearch none = find_settings("DRIVER_KIT_TEST_SETTINGS", "bridge.toml");
    EXPECT_EQ(none.tried.back(), fs::path("/etc/orvanel/bridge.toml"));
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("DRIVER_KIT_TEST_SETTINGS");
}
#endif

} // namespace
