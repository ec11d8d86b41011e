// A recording replayed: the analyzer answers each call with the recorded one, as long as the
// program makes the calls it made when the recording was taken.
#pragma once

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
    bool has_words = false;
    int status = 0, error = 0, count = 0, count_long = 0;
    long long duration_us = 0;
};

// Reads a recording; a line that is not one throws ScenarioError with the file and the line.
// The thread registration is left out: each run registers its own words, wherever they lie.
std::vector<RecordedCall> load_recording(const std::string& file);
// The same from a recording's text; `file` names it in the messages.
std::vector<RecordedCall> parse_recording(const std::string& text, const std::string& file);

class Replay {
public:
    Replay(std::string file, std::vector<RecordedCall> calls)
        : m_file(std::move(file)), m_calls(std::move(calls)) {}

    // The recorded call that answers this one, or nullptr once the calls have gone another way
    // than the recording's; the first call that differs is described by difference().
    const RecordedCall* next(const std::string& function, const std::string& args,
                             const std::string& written);
    bool diverged() const { return !m_difference.empty(); }
    const std::string& difference() const { return m_difference; }

private:
    std::string m_file;
    std::vector<RecordedCall> m_calls;
    std::size_t m_next = 0;
    std::string m_difference;
};

} // namespace sim
