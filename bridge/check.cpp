// orvanel-bridge-check: what a person runs before the first click. Shows the settings file in
// force and what board 0 maps to, connects, sends "*IDN?" to address 8 and prints the answer;
// or names the step that failed and what to do.
#include "bridge/backend.h"

#include "driver_kit/settings_search.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

using namespace bridge;

constexpr int analyzer_address = 8;

// An answer as a person reads it: printable ASCII as is, the rest as C escapes.
std::string shown(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\\')
            out += "\\\\";
        else if (c >= 0x20 && c < 0x7F)
            out += static_cast<char>(c);
        else {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02X", c);
            out += code;
        }
    }
    return out;
}

int failed(const std::string& step, const std::string& why, const std::string& advice) {
    std::printf("FAILED: %s: %s\n", step.c_str(), why.c_str());
    if (!advice.empty())
        std::printf("What to do: %s\n", advice.c_str());
    return 1;
}

// The longest identity an instrument sends, and how much of a longer reply is kept to show.
constexpr std::size_t answer_limit = 4096;
constexpr std::size_t kept_limit = 1 << 16;
// Past this much, an answer that has not ended is taken as one that never will.
constexpr std::size_t read_on_limit = 16 << 20;

// The answer to one question, judged as a whole: the program's reads take it a count at a time
// and never see what came past their count, so only here is a reply that is too long, that
// never ends or that other text follows named as what it is.
struct Heard {
    std::string answer; // the first bytes, at most kept_limit
    Outcome read;       // the first read's outcome
    std::string fault;  // empty: a sound answer
    std::string advice;
};

Heard listen(driver_kit::Device& device, Kind kind, Deadline deadline) {
    Heard h;
    std::string chunk(answer_limit, '\0');
    auto take = [&](Deadline until, Outcome& outcome) {
        outcome = device.read(reinterpret_cast<unsigned char*>(chunk.data()),
                              static_cast<long>(chunk.size()), until);
        const auto got = static_cast<std::size_t>(std::max(0L, outcome.count));
        return chunk.substr(0, got);
    };
    h.answer = take(deadline, h.read);
    std::size_t total = h.answer.size();
    bool ended = (h.read.status & driver_kit::END) != 0;
    Outcome outcome = h.read;
    // Past the count: read on until the end or the time-out, keeping only the first bytes.
    while (!ended && !(outcome.status & driver_kit::ERR) && total > 0 && total <= read_on_limit) {
        const std::string more = take(deadline, outcome);
        total += more.size();
        if (h.answer.size() < kept_limit)
            h.answer += more.substr(0, kept_limit - h.answer.size());
        ended = (outcome.status & driver_kit::END) != 0;
        if (more.empty() && !ended)
            break;
    }
    // A connection lost on the way is that, whatever came before.
    if ((outcome.status & driver_kit::ERR) && !(outcome.status & driver_kit::TIMO)) {
        h.read = outcome;
        return h;
    }
    const auto lines = std::count(h.answer.begin(), h.answer.end(), '\n');
    const std::string where = "; check that the analyzer at address 8 is the only device that "
                              "answers, and that the connection's settings (address, "
                              "terminator) fit it";
    if (total > answer_limit && ended) {
        h.fault = "the instrument sent more than a whole answer: " + std::to_string(total) +
                  " bytes, where an identity is at most " + std::to_string(answer_limit);
        h.advice = "the instrument is not the analyzer or is out of step" + where;
    } else if (total > 0 && !ended && lines >= 2) {
        h.fault = "the instrument keeps sending text lines, more than one answer holds";
        h.advice = "something else answers on this connection" + where;
    } else if (total > 0 && !ended) {
        h.fault =
            std::string("the answer did not end ") +
            (total > read_on_limit ? "(over " + std::to_string(read_on_limit >> 20) + " MiB"
                                   : "within the time-out (" + std::to_string(total) + " bytes") +
            " came, none the last)";
        h.advice = "switch the analyzer off and on again" + where;
    } else if (ended && kind == Kind::socket) {
        // A socket instrument ends every answer with a line feed, so a flood of lines reads as
        // answers: after a sound answer nothing more comes.
        Outcome after;
        const std::string extra =
            take(std::min(deadline, Clock::now() + std::chrono::seconds(1)), after);
        if (!extra.empty()) {
            h.answer += extra;
            h.fault = extra.back() == '\n'
                          ? "the instrument keeps sending text lines, more than one answer holds"
                          : "the instrument sent more than a whole answer: more text came after it";
            h.advice = "something else answers on this connection, or the instrument is out "
                       "of step" +
                       where;
        }
    }
    return h;
}

// The "++" adapter as its "++ver" names it, and the limit of one without the end mark.
void show_adapter(const PrologixDevice& adapter) {
    const char* note = "";
    switch (adapter.family()) {
    case AdapterFamily::prologix:
        note = " (it saves every changed setting while saving is on: the bridge switches that off "
               "before it changes any)";
        break;
    case AdapterFamily::ar488:
        note = " (it saves its settings only on \"++savecfg\", which the bridge never sends)";
        break;
    case AdapterFamily::other:
        note = " (the bridge sends it no \"++savecfg\", and changes only settings that differ)";
        break;
    }
    std::printf("Adapter: %s%s\n", shown(adapter.version()).c_str(), note);
    if (adapter.end_mark())
        return;
    const auto quiet =
        std::chrono::duration_cast<std::chrono::milliseconds>(adapter.answer_quiet()).count();
    std::printf("Limit: the adapter gives no end mark after an answer (its firmware does not know "
                "\"++eot_enable\" and \"++eot_char\"): an answer ends at the analyzer's line "
                "feed, or %lld ms after its last byte, so each answer without a line feed takes "
                "that much longer, and one that pauses longer in the middle comes in two parts. "
                "A firmware that knows \"++eot_enable\" lifts the limit.\n",
                static_cast<long long>(quiet));
}

// What to do about replies that belong to other calls.
std::string advice_for(const std::string& why, std::string otherwise) {
    if (why.find("a reply to another call") != std::string::npos)
        return "the server answers calls this connection did not make: another program may "
               "share the gateway, or it is out of step; switch the gateway off and on again";
    return otherwise;
}

int check() {
    const driver_kit::SettingsSearch search =
        driver_kit::find_settings(settings_variable, settings_name);
    if (!search.found) {
        std::printf("Settings file: none\n");
        return failed("finding the settings file", search.fault, "");
    }
    const std::string file = driver_kit::display(*search.found);
    const bool named = std::getenv(settings_variable) && *std::getenv(settings_variable);
    std::printf("Settings file: %s%s\n", file.c_str(),
                named ? (std::string(" (named by ") + settings_variable + ")").c_str() : "");
    Settings settings;
    try {
        settings = load_settings(*search.found);
    } catch (const SettingsError& e) {
        return failed("reading the settings file", e.what(), "correct that line of " + file);
    }
    auto board = settings.boards.find(0);
    if (board == settings.boards.end())
        return failed("finding board 0", file + " has no [board.0]",
                      "add a [board.0] table with the resource of the analyzer's connection");
    std::printf("Board 0: %s\n  = %s\n", board->second.resource_text.c_str(),
                describe(board->second).c_str());
    if (!settings.failure_log.empty())
        std::printf("Failure log: %s\n", settings.failure_log.c_str());

    BridgeBackend backend(settings, file);
    const DeviceAddress address{0, analyzer_address, 0, 13, 1, 0};
    OpenFailure why;
    std::printf("Connecting ...\n");
    std::fflush(stdout);
    auto device = backend.open_device(address, Clock::now() + backend.open_time(0), why);
    if (!device)
        return failed(why.step, why.why, advice_for(why.why, why.advice));
    std::printf("Connected.\n");
    if (const auto* adapter = dynamic_cast<const PrologixDevice*>(device.get()))
        show_adapter(*adapter);
    std::printf("Sending \"*IDN?\" to address %d ...\n", analyzer_address);
    std::fflush(stdout);
    const auto tmo = driver_kit::timeout_of(13);
    const Outcome written =
        device->write(reinterpret_cast<const unsigned char*>("*IDN?"), 5, Clock::now() + tmo);
    if (written.status & driver_kit::ERR)
        return failed("sending \"*IDN?\"", written.failure,
                      "check the connection; for a gateway or adapter, that the analyzer is on "
                      "the bus at address 8");
    const Heard heard = listen(*device, board->second.resource.kind, Clock::now() + tmo);
    device->close(Clock::now() + std::chrono::seconds(2));
    const std::string& answer = heard.answer;
    if (!heard.fault.empty())
        return failed("reading the answer to \"*IDN?\"",
                      heard.fault + ": " + shown(answer.substr(0, 60)) +
                          (answer.size() > 60 ? "..." : ""),
                      heard.advice);
    if ((heard.read.status & driver_kit::ERR) || answer.empty())
        return failed(
            "reading the answer to \"*IDN?\"",
            heard.read.failure.empty() ? "the answer is empty" : heard.read.failure,
            advice_for(heard.read.failure,
                       "check that the analyzer is switched on and set to GPIB address 8; a "
                       "\"++\" adapter that answers nothing may need its cable checked"));
    std::printf("Answer: %s\nThe bridge reaches the analyzer.\n", shown(answer).c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf("usage: orvanel-bridge-check\n"
                    "Shows the bridge's settings file in force (%s, else the user's settings "
                    "folder, else the system's), what board 0 maps to, and asks the analyzer at "
                    "address 8 who it is.\n",
                    settings_variable);
        return 0;
    }
    if (argc > 1) {
        std::fprintf(stderr, "orvanel-bridge-check takes no arguments; see --help\n");
        return 2;
    }
    return check();
}
