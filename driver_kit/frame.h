// The frame of descriptors over a back end, which the bridge is built on: a back end opens
// devices and moves bytes; the frame hands out the descriptors, keeps each device's address and
// takes a board offline with every device on it. Its calls pass through the call site of the
// drivers of ours (call_site.h), which checks them, sets the words, keeps the failure log and
// says once what stops the driver.
#pragma once

#include "driver_kit/call_site.h"

#include <functional>
#include <memory>
#include <string>

namespace driver_kit {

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

class Frame {
public:
    using Setup_function = std::function<DriverSetup()>;
    using Reporter = std::function<void(const std::string& driver, const std::string& message)>;

    // `setup` runs at the first bus call, so the environment of that moment counts.
    Frame(std::string driver_name, Setup_function setup, Reporter reporter = show_fault);
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    int ibdev(int board, int pad, int sad, int tmo, int eot, int eos) {
        return m_site.ibdev(board, pad, sad, tmo, eot, eos);
    }
    int ibwrt(int ud, const void* data, long count) { return m_site.ibwrt(ud, data, count); }
    int ibrd(int ud, void* data, long count) { return m_site.ibrd(ud, data, count); }
    int ibonl(int ud, int v) { return m_site.ibonl(ud, v); }
    int register_thread(int* status, int* error, int* count, int* count_long) {
        return m_site.register_thread(status, error, count, count_long);
    }
    int unregister_thread() { return m_site.unregister_thread(); }

    // The calling thread's words as the last call left them.
    static const Words& words() { return CallSite::words(); }
    // Why the calling thread's last call failed, or empty.
    static std::string failure() { return CallSite::failure(); }

    // As every driver of ours tells a person (report.h): the line "DRIVER: MESSAGE" on the error
    // output, and on Windows the message in a box of the driver's own.
    static void show_fault(const std::string& driver, const std::string& message);

    // Descriptors below this one stand for the boards themselves (0 for board 0).
    static constexpr int first_device_ud = 32;

private:
    CallSite m_site;
};

} // namespace driver_kit
