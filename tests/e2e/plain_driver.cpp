// A second Gpib-32.dll for the end-to-end tests, written apart from the stand-in and sharing
// nothing with it, so that the program is seen working on a driver that is not ours: the six
// functions of a Windows GPIB driver under their plain names, and one analyzer at board 0,
// primary address 8, which answers "HARM?" with a count of 2 and two harmonic lines and takes
// every other command in silence. It hands out descriptors of its own (0x4001, 0x4002, ...: a
// new one at every open, valid until that device goes offline) and knows no other.
//
// Every call appends one line to the file that PLAIN_GPIB_LOG names, closed again before the
// call returns, so that a test can follow the calls while the program runs:
//   RegisterGpibGlobalsForThread -> 0      UnregisterGpibGlobalsForThread
//   ibdev 0 8 0 13 1 0 -> 16385            ibwrt 16385 "HARM?" 5
//   ibrd 16385 100 -> "2"                  ibonl 16385 0
// A call that fails ends its line with " ! " and the reason.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <set>
#include <string>

namespace {

// The status word: the call completed, a read met the end of an answer, the call failed.
constexpr int done = 0x0100;
constexpr int end_of_answer = 0x2000;
constexpr int failed = 0x8000;
// The error word after a failed call.
constexpr int no_such_descriptor = 1;
constexpr int nothing_to_read = 2;
constexpr int no_listener = 3;

constexpr int first_descriptor = 0x4001;
constexpr int analyzer_board = 0;
constexpr int analyzer_address = 8;
// The descriptor that stands for board 0 itself.
constexpr int board_descriptor = 0;

struct ThreadWords {
    int* status = nullptr;
    int* error = nullptr;
    int* count = nullptr;
    int* count_long = nullptr;
};

ThreadWords registered;
bool is_registered = false;
int next_descriptor = first_descriptor;
std::set<int> open_devices;
// The analyzer's answers not read yet, the first of them perhaps read in part.
std::deque<std::string> answers;

void log_line(const std::string& line) {
    const char* path = std::getenv("PLAIN_GPIB_LOG");
    if (!path || !*path)
        return;
    if (FILE* file = std::fopen(path, "ab")) {
        std::fprintf(file, "%s\n", line.c_str());
        std::fclose(file);
    }
}

// Bytes as a quoted text: quotes and backslashes escaped, other bytes outside printable ASCII
// as \xNN.
std::string quoted(const char* bytes, long count) {
    std::string text = "\"";
    for (long i = 0; i < count; ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '"' || c == '\\') {
            text += '\\';
            text += static_cast<char>(c);
        } else if (c < 0x20 || c > 0x7e) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            text += hex;
        } else {
            text += static_cast<char>(c);
        }
    }
    return text + "\"";
}

// Ends a call: its line in the log, and the words of the registered thread set.
int finish(std::string line, int status, int error, long count, const char* reason = nullptr) {
    if (reason) {
        status |= failed;
        line += " ! ";
        line += reason;
    }
    log_line(line);
    if (is_registered) {
        *registered.status = status;
        *registered.error = reason ? error : 0;
        *registered.count = static_cast<int>(count);
        *registered.count_long = static_cast<int>(count);
    }
    return status;
}

// What the analyzer does with a command: "HARM?" leaves its answers to be read; any command
// drops the answers that nobody read.
void analyzer_takes(const std::string& command) {
    answers.clear();
    if (command == "HARM?")
        answers = {"2", "4.000000E+09,-38.25", "6.000000E+09,-51.50"};
}

} // namespace

extern "C" {

int __stdcall RegisterGpibGlobalsForThread(int* status, int* error, int* count, int* count_long) {
    if (is_registered) {
        log_line("RegisterGpibGlobalsForThread -> 1");
        return 1;
    }
    registered = {status, error, count, count_long};
    is_registered = true;
    log_line("RegisterGpibGlobalsForThread -> 0");
    return 0;
}

int __stdcall UnregisterGpibGlobalsForThread() {
    registered = {};
    is_registered = false;
    log_line("UnregisterGpibGlobalsForThread");
    return 0;
}

int __stdcall ibdev(int board, int address, int secondary, int timeout, int eot, int eos) {
    char call[96];
    std::snprintf(call, sizeof call, "ibdev %d %d %d %d %d %d", board, address, secondary, timeout,
                  eot, eos);
    if (board != analyzer_board || address != analyzer_address || secondary != 0) {
        finish(std::string(call) + " -> -1", 0, no_listener, 0, "no device at that address");
        return -1;
    }
    int descriptor = next_descriptor++;
    open_devices.insert(descriptor);
    finish(std::string(call) + " -> " + std::to_string(descriptor), done, 0, 0);
    return descriptor;
}

int __stdcall ibwrt(int descriptor, const void* buffer, long count) {
    const char* bytes = static_cast<const char*>(buffer);
    std::string line = "ibwrt " + std::to_string(descriptor) + " " +
                       (count > 0 ? quoted(bytes, count) : std::string("\"\"")) + " " +
                       std::to_string(count);
    if (!open_devices.count(descriptor))
        return finish(line, 0, no_such_descriptor, 0, "no such descriptor");
    analyzer_takes(count > 0 ? std::string(bytes, count) : std::string());
    return finish(line, done, 0, count);
}

int __stdcall ibrd(int descriptor, void* buffer, long count) {
    std::string line = "ibrd " + std::to_string(descriptor) + " " + std::to_string(count);
    if (!open_devices.count(descriptor))
        return finish(line, 0, no_such_descriptor, 0, "no such descriptor");
    if (answers.empty())
        return finish(line, 0, nothing_to_read, 0, "nothing to read");
    std::string& answer = answers.front();
    long taken = count < 0 ? 0 : std::min<long>(count, static_cast<long>(answer.size()));
    std::memcpy(buffer, answer.data(), static_cast<size_t>(taken));
    line += " -> " + quoted(answer.data(), taken);
    answer.erase(0, static_cast<size_t>(taken));
    int status = done;
    if (answer.empty()) {
        answers.pop_front();
        status |= end_of_answer;
    }
    return finish(line, status, 0, taken);
}

int __stdcall ibonl(int descriptor, int online) {
    std::string line = "ibonl " + std::to_string(descriptor) + " " + std::to_string(online);
    if (descriptor == board_descriptor)
        return finish(line, done, 0, 0);
    if (!open_devices.count(descriptor))
        return finish(line, 0, no_such_descriptor, 0, "no such descriptor");
    if (online == 0) {
        open_devices.erase(descriptor);
        answers.clear();
    }
    return finish(line, done, 0, 0);
}

} // extern "C"
