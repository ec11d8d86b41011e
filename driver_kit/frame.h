// The frame every driver library of ours is built on: the exported bus functions over a back end,
// the descriptors, the thread's status words set after every call, the failure log, and the one
// fault that switches the driver off. A back end only opens devices and moves bytes.
#pragma once

#include "driver_kit/status.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace driver_kit {

using Clock = std::chrono::steady_clock;

// What one call did, before the frame adds CMPL and fills the status words.
struct Outcome {
    int status = 0; // ERR, TIMO, END
    int error = 0;
    long count = 0;
    std::string failure; // why the call failed, for the failure log

    static Outcome done(long count, bool end) { return {end ? END : 0, 0, count, {}}; }
    static Outcome failed(int error, std::string why, long count = 0) {
        return {ERR, error, count, std::move(why)};
    }
    static Outcome timed_out(std::string why, long count = 0) {
        return {ERR | TIMO, EABO, count, std::move(why)};
    }
};

// The six values a device is opened with, as the caller passed them.
struct DeviceAddress {
    int board = 0;
    int pad = 0;
    int sad = 0;
    int tmo = 13;
    int eot = 1;
    int eos = 0;
};

// One opened device of a back end. Calls come one at a time; none may pass its deadline.
class Device {
public:
    virtual ~Device() = default;
    virtual Outcome write(const unsigned char* data, long count, Clock::time_point deadline) = 0;
    // At most `count` bytes into `data`, from its start; what is left of the answer stays for
    // the next read.
    virtual Outcome read(unsigned char* data, long count, Clock::time_point deadline) = 0;
    // The device goes offline: its link is closed, politely where there is time.
    virtual void close(Clock::time_point) {}
};

class Backend {
public:
    virtual ~Backend() = default;
    // A device at the address, or null with the failure in `failure`; never past `deadline`.
    virtual std::unique_ptr<Device> open(const DeviceAddress& address, Clock::time_point deadline,
                                         Outcome& failure) = 0;
    // How long opening a device of this board may take.
    virtual Clock::duration open_time(int board) const = 0;
};

// What a driver starts from at its first call: a back end, or the fault that stops it.
struct DriverSetup {
    std::unique_ptr<Backend> backend;
    std::string fault;       // one line for the person who started the program
    std::string failure_log; // a file that gets a line per failed call, or empty
};

// The thread's own copy of its words, and the addresses it registered, if any.
struct ThreadWords {
    int status = 0;
    int error = 0;
    int count = 0;
    int count_long = 0;
    int* registered[4] = {nullptr, nullptr, nullptr, nullptr};
    std::string failure; // why the last call failed, or empty
};

class Frame {
public:
    using Setup_function = std::function<DriverSetup()>;
    using Reporter = std::function<void(const std::string& driver, const std::string& message)>;

    // `setup` runs at the first bus call, so the environment of that moment counts.
    Frame(std::string driver_name, Setup_function setup, Reporter reporter = show_fault);
    ~Frame();
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    int ibdev(int board, int pad, int sad, int tmo, int eot, int eos);
    int ibwrt(int ud, const void* data, long count);
    int ibrd(int ud, void* data, long count);
    int ibonl(int ud, int v);
    int register_thread(int* status, int* error, int* count, int* count_long);
    int unregister_thread();

    // The calling thread's words as the last call left them.
    static const ThreadWords& words();

    // Stderr on Linux; a message box of the driver's own on Windows.
    static void show_fault(const std::string& driver, const std::string& message);

private:
    struct Open {
        DeviceAddress address;
        std::unique_ptr<Device> device; // null for a device of a switched-off driver
    };

    void start();
    int finish(const char* call, const std::string& args, Outcome outcome);
    int new_descriptor();
    void close_device(Open& open, const DeviceAddress& address);

    std::string m_name;
    Setup_function m_setup_function;
    Reporter m_reporter;
    std::mutex m_mutex;
    bool m_started = false;
    DriverSetup m_setup;
    std::FILE* m_log = nullptr;
    std::map<int, Open> m_devices;
    int m_next_ud = first_device_ud;

    // Descriptors below this one stand for the boards themselves (0 for board 0).
    static constexpr int first_device_ud = 32;
};

} // namespace driver_kit
