// The recording driver: every call passed through to the real driver library and written to a
// recording, one line per call, each line written whole as the call ends. The recording is a
// file of its own making, never one that was there before.
#pragma once

#include "driver_kit/exports.h"
#include "driver_kit/status.h"
#include "recorder/platform.h"

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace recorder {

struct Settings;

class Recorder {
public:
    // Reads the settings, opens the trace and loads the real driver; what goes wrong is
    // reported once, and from then on the calls are answered as by a switched-off analyzer.
    // `registration`: whether the recorder passes the thread registration on, so the driver
    // must have it.
    explicit Recorder(bool registration);
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    int ibdev(int board, int pad, int sad, int tmo, int eot, int eos);
    int ibwrt(int ud, const void* data, long count);
    int ibrd(int ud, void* data, long count);
    int ibonl(int ud, int v);
    int register_globals(int* status, int* error, int* count, int* count_long);
    int unregister_globals();
    // Starts the driver behind afresh, where it can be (the stand-in can).
    void reload_driver();

private:
    using Clock = std::chrono::steady_clock;
    using ibdev_fn = int(GPIB_DRIVER_CALL*)(int, int, int, int, int, int);
    using ibwrt_fn = int(GPIB_DRIVER_CALL*)(int, const void*, long);
    using ibrd_fn = int(GPIB_DRIVER_CALL*)(int, void*, long);
    using ibonl_fn = int(GPIB_DRIVER_CALL*)(int, int);
    using register_fn = int(GPIB_DRIVER_CALL*)(int*, int*, int*, int*);
    using unregister_fn = int(GPIB_DRIVER_CALL*)();

    std::string start(bool registration, std::string& settings_file);
    std::string start_with(const Settings& settings, bool registration);
    std::string load_driver(const std::filesystem::path& file, bool registration);
    std::string open_trace(const std::filesystem::path& wanted, const std::filesystem::path& driver,
                           const std::filesystem::path& settings_file);
    // The bytes a call moved, for the recording; none for a call that moves none.
    using Bytes = std::optional<std::string>;

    void record(const char* function, const std::string& args, const Bytes& bytes, int result,
                Clock::time_point began);
    void note(const std::string& line);
    std::string write_locked(const std::string& line);
    int answer_off(const char* function, const std::string& args, const Bytes& bytes, int status,
                   int error, Clock::time_point began, std::optional<int> result = std::nullopt);

    Library m_library;
    ibdev_fn m_ibdev = nullptr;
    ibwrt_fn m_ibwrt = nullptr;
    ibrd_fn m_ibrd = nullptr;
    ibonl_fn m_ibonl = nullptr;
    register_fn m_register = nullptr;
    unregister_fn m_unregister = nullptr;
    bool m_off = false;
    int m_next_ud = 1;

    std::mutex m_trace_mutex;
    NewFile m_trace;
    std::filesystem::path m_trace_file;
    // After the first write that fails the recording ends: a later line would follow a cut one.
    bool m_trace_failed = false;
    long m_sequence = 0;
    Clock::time_point m_epoch;
};

// How many bytes a read delivered: the count word the driver set, where the program registered
// its words, else up to the last byte that differs from what the buffer held before.
long bytes_received(const std::string& before, const char* after, long count,
                    const int* count_word);

} // namespace recorder
