// The trace and the recording, one line per driver call, its fields apart by tabs: written here
// and read here, so that what one driver of ours writes every other reader takes as it was
// meant. The stand-in and the benchmark's analyzer write a trace, each line the first seven
// fields below; the recorder writes a recording, a header line and then each call with all nine.
// Lines that begin with '#' are notes (the recording's header is the first of them).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace driver_kit {

// The bytes field of a call that moves no bytes, and the arguments or words field of a call
// that has none.
inline constexpr const char* no_data = "-";

// Bytes as a line shows them: C escapes, in double quotes.
std::string escape(std::string_view bytes);
// The bytes of an escaped field: none for a field that escape() could not have written.
std::optional<std::string> unescape(std::string_view field);
// Microseconds as milliseconds with three decimals, "3004.005", written without the locale,
// which the program that loaded the driver may have set.
std::string milliseconds_text(long long us);

// The four words a call leaves for its thread.
struct Words {
    int status = 0;
    int error = 0;
    int count = 0;
    int count_long = 0;
    bool operator==(const Words&) const = default;
};

// One driver call as a line holds it.
struct CallLine {
    long sequence = 0;     // the first call is 1
    long long time_us = 0; // when the call ended, since the driver started
    std::string function;
    std::string args = no_data;       // the arguments apart by blanks
    std::optional<std::string> bytes; // written or read; none for a call that moves none
    unsigned result = 0;
    std::string rule; // what answered
    // A recording's line holds two fields more.
    bool recorded = false;
    std::optional<Words> words; // at the registered addresses after the call; none unregistered
    long long duration_us = 0;
};

// The fields of a line in their order, and the one a reader may ask for besides: `text`, the
// bytes with the printable ones as they are and only the others escaped (for a script that
// compares them with a command).
enum class Field { sequence, time, function, args, data, result, rule, words, duration, text };
inline constexpr std::size_t trace_fields = 7;
inline constexpr std::size_t recording_fields = 9;

// A field by its name ("sequence", "time", ... "duration", "text"), or none.
std::optional<Field> field_named(std::string_view name);
// The field as the line shows it.
std::string field_text(const CallLine& line, Field field);

// These fields of the line, apart by tabs, without a line end.
std::string fields_text(const CallLine& line, const std::vector<Field>& fields);
// The line and its line end: seven fields, or nine for a recorded call.
std::string line_text(const CallLine& line);
// A line without its line end: none for one that no writer above could have written, and for a
// note. A recording's durations are at most the longest time-out: no driver call takes longer.
std::optional<CallLine> read_line(std::string_view text);

bool is_note(std::string_view line);
// A note of its own, "#\tKIND\tTEXT" and its line end; a line end in the text would begin
// another line, so it becomes a blank.
std::string note_text(std::string_view kind, std::string_view text);

// The recording's first line: when it started (UTC), the driver it passed the calls to, and the
// program that made it.
struct RecordingHeader {
    std::string started;
    std::string driver;
    std::string program;
};
// This program as a header names it, "Orvanel 1.00".
std::string this_program();
std::string header_text(const RecordingHeader& header);
// None for a line that is no recording's header; a field that is not there stays empty.
std::optional<RecordingHeader> read_header(std::string_view line);
// Whether a file that begins with these bytes is a recording: it begins as its header does.
bool begins_as_recording(std::string_view first_bytes);
// How many bytes of a file tell whether it begins as a recording.
std::size_t recording_mark_size();

// The folder of the user's that takes the recordings when the recorder's settings name none.
std::filesystem::path recordings_folder();

} // namespace driver_kit
