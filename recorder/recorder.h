// The recording driver: every call passed through to the real driver library and written to a
// recording, one line per call, each line written whole as the call ends. The recording is a
// file of its own making, never one that was there before. The calls pass through the call site
// of the drivers of ours, which writes the lines and, while the recorder is switched off,
// answers as a switched-off analyzer.
#pragma once

#include "driver_kit/call_site.h"
#include "recorder/platform.h"

namespace recorder {

class Recorder {
public:
    // Reads the settings, opens the recording and loads the real driver at the first call; what
    // goes wrong is reported once, and from then on the calls are answered as by a switched-off
    // analyzer. `registration`: whether the recorder passes the thread registration on, so the
    // driver must have it.
    explicit Recorder(bool registration);
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    int ibdev(int board, int pad, int sad, int tmo, int eot, int eos) {
        return m_site.ibdev(board, pad, sad, tmo, eot, eos);
    }
    int ibwrt(int ud, const void* data, long count) { return m_site.ibwrt(ud, data, count); }
    int ibrd(int ud, void* data, long count) { return m_site.ibrd(ud, data, count); }
    int ibonl(int ud, int v) { return m_site.ibonl(ud, v); }
    int register_globals(int* status, int* error, int* count, int* count_long) {
        return m_site.register_thread(status, error, count, count_long);
    }
    int unregister_globals() { return m_site.unregister_thread(); }
    // Starts the driver behind afresh, where it can be (the stand-in can).
    void reload_driver();

private:
    class RecordingFile;
    class Behind;

    static driver_kit::CallSiteSetup set_up(bool registration);

    driver_kit::CallSite m_site;
};

} // namespace recorder
