// A recording replayed: the analyzer answers each call with the recorded one, as long as the
// program makes the calls it made when the recording was taken.
#pragma once

#include "driver_kit/recording.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// One call of a recording, as the recorder wrote it.
struct RecordedCall {
    long sequence = 0;
    std::string function;
    std::string args;
    std::string bytes; // written or read
    int result = 0;
    std::optional<driver_kit::Words> words; // none where no thread was registered
    long long duration_us = 0;
};

// A recording read whole.
struct Recording {
    // The recording as messages name it: the file itself, not a link that leads to it.
    std::string file;
    // The thread registration is left out: each run registers its own words, wherever they lie.
    std::vector<RecordedCall> calls;
    // The program that made it, as its first line names it ("Orvanel 1.00"); empty for none.
    std::string program;
    // The number of a last line that was cut short (the recording ended mid-line, as on a full
    // disk), which is left out; 0 when the recording ends with a whole line.
    long cut_line = 0;

    // What a person replaying it should know first: another program's version, a cut. Each a
    // sentence or two that names the file.
    std::vector<std::string> notes() const;
};

// Reads a recording: only a regular file, streamed, so that it is held once, as its calls. A line
// that is not a recorded call throws ScenarioError with the file and the line, unless it is the
// last and ends without its line end, a line cut short; lines may end in CR LF.
Recording load_recording(const std::string& file);
// The same from a recording's text; `file` names it in the messages.
Recording parse_recording(const std::string& text, const std::string& file);

class Replay {
public:
    explicit Replay(Recording recording);

    // The recorded call that answers this one, or nullptr once the calls have gone another way
    // than the recording's; the first call that differs is described by difference().
    // `wait_us`: how long to take over it, as long as it took when recorded but never longer
    // than the time-out code its descriptor was opened with allows.
    const RecordedCall* next(const std::string& function, const std::string& args,
                             const std::string& written, long long& wait_us);
    bool diverged() const { return !m_difference.empty(); }
    const std::string& difference() const { return m_difference; }

private:
    // One click of the recorded session: the calls of one connection, from its ibdev on.
    struct Click {
        std::size_t first = 0;
        // The window's button whose command the click sent, or empty where none is known.
        std::string button;
        // The call that showed which button it was.
        std::size_t known_at = 0;
    };

    std::string clicks_text() const;
    std::string click_text(std::size_t index) const;
    std::size_t click_of(std::size_t call) const;
    std::string diverged_at(const std::string& function, const std::string& got) const;
    long long longest_wait(const RecordedCall& call) const;

    Recording m_recording;
    std::vector<Click> m_clicks;
    std::map<int, int> m_timeout_codes; // by descriptor, from the replayed ibdev calls
    std::size_t m_next = 0;
    std::string m_difference;
};

} // namespace sim
