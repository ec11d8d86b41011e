// --find --write: the line the person chooses, written into their own settings file (the first
// place the bridge looks for the user's). An existing file is changed only after asking on the
// terminal, and only in board 0's resource line; without a terminal, nothing is written.
#pragma once

#include "bridge/find.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace bridge::find {

// Board 0's resource set in a settings file's text: its resource line replaced when it is a
// line of its own, or a [board.0] added at the end when the file has none. `fault` says why
// the text cannot be changed so; `line` is the line written (1 up), `old_line` the one it
// replaces (empty when added).
struct Edited {
    std::string text;
    std::string fault;
    int line = 0;
    std::string old_line;
};
Edited with_resource(const std::string& text, const std::string& file_name,
                     const std::string& resource);

// A settings file of its own for the resource.
std::string new_settings(const std::string& resource);

// The person at the terminal.
class Asker {
public:
    virtual ~Asker() = default;
    virtual bool terminal() const = 0;
    // The line typed in answer; nothing at the end of the input.
    virtual std::optional<std::string> ask(const std::string& question) = 0;
};

struct Target {
    std::optional<std::filesystem::path> user;   // the file to write
    std::optional<std::filesystem::path> system; // a new user's file starts from it when it is
    std::string named;                           // the file the variable names, which wins
};

// Asks which line, and before changing an existing file; writes; says what it did. The exit
// status: 0 written or declined, 1 when it could not or would not write.
int write_chosen(const std::vector<Line>& offered, const Target& target, Asker& asker,
                 std::FILE* out);
// The same on the real terminal, for the user's own settings file.
int write_chosen(const std::vector<Line>& offered);

} // namespace bridge::find
