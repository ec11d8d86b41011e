// orvanel-trace-field: the fields of a trace or a recording by their names, for the scripts that
// look at what a driver of ours saw. For each call (notes left out) it prints the fields asked
// for, apart by tabs, one line a call:
//
//   orvanel-trace-field [--only FUNCTION,...] FIELD,... FILE
//
// FIELD is one of sequence, time, function, args, data, result, rule, words, duration, or text
// (the bytes, the printable ones as they are). --only keeps the calls of those functions. A last
// line without its line end, one that its driver is still writing, is left out. Status 0; 1 for
// a line that is no call or lacks a field asked for, named by its number; 2 for a wrong use.
#include "driver_kit/recording.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

const char* const usage = "usage: orvanel-trace-field [--only FUNCTION,...] FIELD,... FILE\n"
                          "FIELD: sequence, time, function, args, data, result, rule, words, "
                          "duration, text\n";

std::vector<std::string> names(const std::string& list) {
    std::vector<std::string> out;
    for (std::size_t from = 0;;) {
        const std::size_t to = list.find(',', from);
        out.push_back(list.substr(from, to == std::string::npos ? to : to - from));
        if (to == std::string::npos)
            return out;
        from = to + 1;
    }
}

int wrong_use(const std::string& why) {
    std::fprintf(stderr, "orvanel-trace-field: %s\n%s", why.c_str(), usage);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::vector<std::string> only;
    if (args.size() >= 2 && args[0] == "--only") {
        only = names(args[1]);
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.size() != 2)
        return wrong_use("a list of fields and a file, please");
    std::vector<driver_kit::Field> fields;
    bool recorded_only = false;
    for (const std::string& name : names(args[0])) {
        const std::optional<driver_kit::Field> field = driver_kit::field_named(name);
        if (!field)
            return wrong_use("no field \"" + name + "\"");
        fields.push_back(*field);
        recorded_only = recorded_only || *field == driver_kit::Field::words ||
                        *field == driver_kit::Field::duration;
    }
    const std::string& file = args[1];
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return wrong_use(file + " cannot be read");
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    std::string text;
    for (long number = 1; std::getline(in, text); ++number) {
        if (in.eof())
            break; // no line end: the driver is still writing it
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
        if (text.empty() || driver_kit::is_note(text))
            continue;
        const std::optional<driver_kit::CallLine> line = driver_kit::read_line(text);
        if (!line || (recorded_only && !line->recorded)) {
            std::fprintf(stderr, "orvanel-trace-field: %s:%ld: %s\n", file.c_str(), number,
                         line ? "a trace's line, without a recording's words and duration"
                              : "not a line of a trace or a recording");
            return 1;
        }
        if (!only.empty() && std::find(only.begin(), only.end(), line->function) == only.end())
            continue;
        const std::string out = driver_kit::fields_text(*line, fields) + "\n";
        std::fwrite(out.data(), 1, out.size(), stdout);
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
