// orvanel-bridge-check: what a person runs before the first click. Shows the settings file in
// force and what board 0 maps to (or a resource given on the command line), connects, sends
// "*IDN?" to the instrument's address and prints the answer; or names the step that failed and
// what to do.
#include "bridge/backend.h"
#include "bridge/check_settings.h"
#include "bridge/find.h"
#include "bridge/shown.h"

#include "driver_kit/appended_file.h"
#include "driver_kit/settings_search.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace {

using namespace bridge;

// The address the program opens.
constexpr int analyzer_address = 8;

#ifdef _WIN32
constexpr const char* settings_places = "%APPDATA%\\Orvanel\\bridge.toml, else "
                                        "%PROGRAMDATA%\\Orvanel\\bridge.toml";
constexpr const char* serial_example = "PROLOGIX::COM3";
#else
constexpr const char* settings_places =
    "~/.config/orvanel/bridge.toml ($XDG_CONFIG_HOME/orvanel/ where set), else "
    "/etc/orvanel/bridge.toml";
constexpr const char* serial_example = "PROLOGIX::/dev/ttyUSB0";
#endif
constexpr const char* try_first = "or try a resource first, such as orvanel-bridge-check "
                                  "\"TCPIP0::192.0.2.10::gpib0,8::INSTR\" with your gateway's "
                                  "address";

// What the command line asks for.
struct Options {
    bool help = false;
    bool find = false;    // list what answers on this computer's own links and ports
    bool write = false;   // with find: put the chosen line into the user's settings file
    std::string resource; // tried in place of the settings file's board 0, when given
    // The launcher's check: the settings file read, nothing else.
    bool settings_only = false;
};

// The options, each a line of --help.
struct Flag {
    const char* name;
    const char* alias; // or null
    const char* help;
    bool Options::*set;
};
const Flag flags[] = {
    {"--help", "-h", "show this text", &Options::help},
    {"--find", nullptr,
     "list the gateways, instruments and USB \"++\" adapters that answer on this computer's own "
     "network links and serial ports, each as a resource line to paste",
     &Options::find},
    {"--write", nullptr, "with --find: put the chosen line into your own settings file",
     &Options::write},
    {"--settings-only", nullptr,
     "only read the settings file, as the launcher does before it starts Orvanel: nothing is "
     "printed when the bridge can use it, else what is wrong, and the status is 1",
     &Options::settings_only},
};

// False with the reason on a command line that asks for nothing this tool does.
bool parse_command_line(int argc, char** argv, Options& options, std::string& wrong) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const auto flag = std::find_if(std::begin(flags), std::end(flags), [&](const Flag& f) {
            return arg == f.name || (f.alias && arg == f.alias);
        });
        if (flag != std::end(flags)) {
            options.*(flag->set) = true;
        } else if (arg.size() > 1 && arg.front() == '-') {
            wrong = "no option " + excerpt(arg, '\'');
            return false;
        } else if (!options.resource.empty()) {
            wrong = "one resource at most, in quotes: " + excerpt(options.resource) + " and " +
                    excerpt(arg) + " are two";
            return false;
        } else if (arg.empty()) {
            wrong = "the resource is empty";
            return false;
        } else {
            options.resource = arg;
        }
    }
    return true;
}

void print_help() {
    std::printf(
        "usage: orvanel-bridge-check [RESOURCE]\n"
        "       orvanel-bridge-check --find [--write]\n"
        "       orvanel-bridge-check --settings-only\n"
        "Tries the bridge's connection as a click in Orvanel would: shows the bridge's settings\n"
        "file in force, what board 0 maps to, connects, and asks the instrument at its address\n"
        "who it is (*IDN?). The settings file is the one %s names, else\n%s.\n\n"
        "With RESOURCE, tries that resource instead of the settings file's board 0, so that a\n"
        "form can be tried before it is written into the settings, for example:\n"
        "  orvanel-bridge-check \"TCPIP0::192.0.2.10::gpib0,8::INSTR\"   (a LAN/GPIB gateway, "
        "address 8)\n"
        "  orvanel-bridge-check \"TCPIP0::192.0.2.10::5025::SOCKET\"     (an instrument's SCPI "
        "socket)\n"
        "  orvanel-bridge-check \"PROLOGIX::192.0.2.11:1234\"            (a \"++\" adapter on "
        "the LAN)\n"
        "  orvanel-bridge-check \"%s\"%*s(a \"++\" adapter on USB)\n"
        "where 192.0.2.x stands for your device's address.\n\nOptions:\n",
        settings_variable, settings_places, serial_example,
        static_cast<int>(37 - std::strlen(serial_example)), "");
    for (const Flag& f : flags) {
        const std::string names = f.alias ? std::string(f.alias) + ", " + f.name : f.name;
        std::printf("  %-20s %s\n", names.c_str(), f.help);
    }
    std::printf("\nExit status: 0 when the instrument answered, 1 when a step failed, 2 on a "
                "wrong command line.\nWith --find: 0 when something was found, 1 when nothing "
                "was found or nothing could be written.\n");
}

// Every failure says what to do about it.
int failed(const std::string& step, const std::string& why, const std::string& advice) {
    std::printf("FAILED: %s: %s\nWhat to do: %s\n", step.c_str(), why.c_str(),
                advice.empty() ? "check the connection's settings and the device" : advice.c_str());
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
    const std::string where = "; check that the analyzer is the only device that answers at "
                              "its address, and that the connection's settings (address, "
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

// What to do about replies that belong to other calls, bytes nobody asked for, and a serial
// port that went away.
std::string advice_for(const std::string& why, std::string otherwise) {
    if (why.find("a reply to another call") != std::string::npos)
        return "the server answers calls this connection did not make: another program may "
               "share the gateway, or it is out of step; switch the gateway off and on again";
    if (why.find("waited before the command") != std::string::npos ||
        why.find("bytes sent unasked") != std::string::npos)
        return "the other side sends without being asked: another program may use the same "
               "instrument or adapter, or it is out of step; switch it off and on again";
    if (why.find("serial port hung up") != std::string::npos)
        return "the adapter's serial port went away: check its USB cable and that it is powered, "
               "then run the check again";
    return otherwise;
}

// What to do without a settings file: make one from the sample.
std::string no_settings_advice(const driver_kit::SettingsSearch& search) {
    if (std::getenv(settings_variable) && *std::getenv(settings_variable))
        return std::string("correct ") + settings_variable +
               " to name your settings file, or unset it; " + try_first;
#ifdef _WIN32
    (void)search;
    return std::string("start \"Orvanel (LAN or USB Adapter) Settings\" in the Start menu (or "
                       "open-settings.exe beside this program), which makes your settings file "
                       "from the sample, and set its resource line; ") +
           try_first;
#else
    const std::string mine = search.tried.empty() ? "~/.config/orvanel/bridge.toml"
                                                  : driver_kit::display(search.tried[0]);
    const std::string folder = mine.substr(0, mine.rfind('/'));
    return "copy the sample and set its resource line: mkdir -p '" + folder + "' && cp " +
           ORVANEL_BRIDGE_SAMPLE + " '" + mine + "'; " + try_first;
#endif
}

// The board to try and the file it came from, or the failure's status.
std::optional<int> board_to_try(const Options& options, Settings& settings, std::string& file) {
    if (!options.resource.empty()) {
        std::printf("Resource: %s (from the command line; no settings file is read)\n",
                    shown(options.resource).c_str());
        std::string why;
        const auto resource = parse_resource(options.resource, why);
        if (!resource)
            return failed("reading the resource", why,
                          "write the resource as said, in quotes; the forms are in the sample "
                          "settings and in orvanel-bridge-check --help");
        file = "the command line";
        settings.boards[0].resource = *resource;
        settings.boards[0].resource_text = options.resource;
        settings.boards[0].address = resource->address;
        return std::nullopt;
    }
    const driver_kit::SettingsSearch search =
        driver_kit::find_settings(settings_variable, settings_name);
    if (!search.found) {
        std::printf("Settings file: none\n");
        return failed("finding the settings file", search.fault, no_settings_advice(search));
    }
    file = driver_kit::display(*search.found);
    const bool named = std::getenv(settings_variable) && *std::getenv(settings_variable);
    std::printf("Settings file: %s%s\n", file.c_str(),
                named ? (std::string(" (named by ") + settings_variable + ")").c_str() : "");
    try {
        settings = load_settings(*search.found);
    } catch (const SettingsError& e) {
        return failed("reading the settings file", e.what(),
                      "correct that line of " + file + " as said, then run this check again");
    }
    if (!settings.boards.count(0))
        return failed("finding board 0", file + " has no [board.0]",
                      "add a [board.0] table with the resource of the analyzer's connection, "
                      "such as resource = \"TCPIP0::192.0.2.10::gpib0,8::INSTR\"");
    const Board& board = settings.boards.at(0);
    std::printf("Board 0: %s\n", shown(board.resource_text).c_str());
    if (!settings.failure_log.empty()) {
        std::printf("Failure log: %s\n", shown(settings.failure_log).c_str());
        // Opened as the bridge opens it, so that a log it would refuse is named here.
        std::string why;
        std::FILE* log = driver_kit::open_appended(settings.failure_log, why);
        if (!log)
            return failed("opening the failure log " + shown(settings.failure_log), why,
                          "set failure_log in " + file +
                              " to a regular file in a folder that exists and that you may "
                              "write, or remove the line (the bus works without it)");
        std::fclose(log);
    }
    return std::nullopt;
}

// Which address the check asks, and where that comes from.
std::string address_source(const Board& board, int pad) {
    const std::string program = " (the program opens " + std::to_string(analyzer_address) + ")";
    if (board.resource.address >= 0)
        return std::to_string(pad) + ", named by the resource" + program;
    if (board.address >= 0)
        return std::to_string(pad) + ", from address = " + std::to_string(pad) + " in [board.0]" +
               program;
    return std::to_string(pad) + ", the address the program opens";
}

int check(const Options& options) {
    Settings settings;
    std::string file;
    if (const auto status = board_to_try(options, settings, file))
        return *status;
    const Board& board = settings.boards.at(0);
    std::printf("  = %s\n", shown(describe(board)).c_str());
    const bool bus = has_bus(board.resource);
    const int pad = instrument_address(board, analyzer_address);
    if (bus)
        std::printf("Instrument address: %s\n", address_source(board, pad).c_str());
    const std::string instrument =
        bus ? "the instrument at address " + std::to_string(pad) : std::string("the instrument");

    BridgeBackend backend(settings, file);
    const DeviceAddress address{0, analyzer_address, 0, 13, 1, 0};
    OpenFailure why;
    std::printf("Connecting ...\n");
    std::fflush(stdout);
    auto device = backend.open_device(address, Clock::now() + backend.open_time(0), why);
    if (!device)
        return failed(why.step, why.why, advice_for(why.why, why.advice));
    std::printf("Connected to %s.\n", shown(why.connected).c_str());
    if (const auto* adapter = dynamic_cast<const PrologixDevice*>(device.get()))
        show_adapter(*adapter);
    std::printf("Sending \"*IDN?\" to %s ...\n", instrument.c_str());
    std::fflush(stdout);
    const auto tmo = driver_kit::timeout_of(13);
    const Outcome written =
        device->write(reinterpret_cast<const unsigned char*>("*IDN?"), 5, Clock::now() + tmo);
    if (written.status & driver_kit::ERR)
        return failed("sending \"*IDN?\"", written.failure,
                      advice_for(written.failure,
                                 bus ? "check the connection, and that the analyzer is on the "
                                       "bus at address " +
                                           std::to_string(pad)
                                     : "check the connection and that the analyzer is switched "
                                       "on"));
    const Heard heard = listen(*device, board.resource.kind, Clock::now() + tmo);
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
                       bus ? "check that the analyzer is switched on and set to GPIB address " +
                                 std::to_string(pad) +
                                 "; a \"++\" adapter that answers nothing may need its cable "
                                 "checked"
                           : std::string("check that the analyzer is switched on")));
    std::printf("Answer: %s\nThe bridge reaches the analyzer.\n", shown(answer).c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    std::string wrong;
    if (!parse_command_line(argc, argv, options, wrong)) {
        std::fprintf(stderr, "orvanel-bridge-check: %s; see orvanel-bridge-check --help\n",
                     wrong.c_str());
        return 2;
    }
    if (options.help) {
        print_help();
        return 0;
    }
    if (options.write && !options.find) {
        std::fprintf(stderr, "orvanel-bridge-check: --write goes with --find; see "
                             "orvanel-bridge-check --help\n");
        return 2;
    }
    if (options.settings_only) {
        if (!options.resource.empty() || options.find) {
            std::fprintf(stderr, "orvanel-bridge-check: --settings-only reads the settings file "
                                 "alone; see orvanel-bridge-check --help\n");
            return 2;
        }
        return bridge::check_settings_only();
    }
    if (options.find) {
        if (!options.resource.empty()) {
            std::fprintf(stderr, "orvanel-bridge-check: --find looks for resources itself and "
                                 "takes none; see orvanel-bridge-check --help\n");
            return 2;
        }
        return bridge::find::run(options.write);
    }
    return check(options);
}
