// orvanel-bridge-check: what a person runs before the first click. Shows the settings file in
// force and what board 0 maps to, connects, sends "*IDN?" to address 8 and prints the answer;
// or names the step that failed and what to do.
#include "bridge/backend.h"

#include "driver_kit/settings_search.h"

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
        return failed(why.step, why.why, why.advice);
    std::printf("Connected.\nSending \"*IDN?\" to address %d ...\n", analyzer_address);
    std::fflush(stdout);
    const auto tmo = driver_kit::timeout_of(13);
    const Outcome written =
        device->write(reinterpret_cast<const unsigned char*>("*IDN?"), 5, Clock::now() + tmo);
    if (written.status & driver_kit::ERR)
        return failed("sending \"*IDN?\"", written.failure,
                      "check the connection; for a gateway or adapter, that the analyzer is on "
                      "the bus at address 8");
    std::string answer(4096, '\0');
    const Outcome read = device->read(reinterpret_cast<unsigned char*>(answer.data()),
                                      static_cast<long>(answer.size()), Clock::now() + tmo);
    answer.resize(static_cast<std::size_t>(std::max(0L, read.count)));
    device->close(Clock::now() + std::chrono::seconds(2));
    if ((read.status & driver_kit::ERR) || answer.empty())
        return failed("reading the answer to \"*IDN?\"",
                      read.failure.empty() ? "the answer is empty" : read.failure,
                      "check that the analyzer is switched on and set to GPIB address 8; a "
                      "\"++\" adapter that answers nothing may need its cable checked");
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
