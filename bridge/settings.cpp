#include "bridge/settings.h"

#include "driver_kit/settings_search.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <vector>

namespace bridge {

namespace {

constexpr const char* examples =
    "TCPIP0::192.168.1.50::gpib0,8::INSTR, TCPIP0::192.168.1.50::inst0::INSTR, "
    "TCPIP0::192.168.1.50::5025::SOCKET, PROLOGIX::192.168.1.51:1234, PROLOGIX::/dev/ttyUSB0 "
    "or PROLOGIX::COM3";

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool all_of(std::string_view text, bool (*ok)(unsigned char)) {
    return !text.empty() && std::all_of(text.begin(), text.end(), ok);
}

bool digit(unsigned char c) { return std::isdigit(c) != 0; }
bool host_char(unsigned char c) { return std::isalnum(c) || c == '.' || c == '-'; }
bool ipv6_char(unsigned char c) { return std::isxdigit(c) || c == ':' || c == '.'; }
bool name_char(unsigned char c) { return std::isalnum(c) || c == ',' || c == '_'; }

// The parts between "::", where an IPv6 address in brackets is one part.
std::vector<std::string_view> split(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    bool bracket = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '[')
            bracket = true;
        else if (text[i] == ']')
            bracket = false;
        else if (!bracket && text.compare(i, 2, "::") == 0) {
            out.push_back(text.substr(start, i - start));
            start = i + 2;
            ++i;
        }
    }
    out.push_back(text.substr(start));
    return out;
}

// "192.168.1.50", "bench-gw.lab", or "[fe80::1]" (kept without brackets).
bool parse_host(std::string_view text, std::string& host) {
    if (text.size() > 2 && text.front() == '[' && text.back() == ']' &&
        all_of(text.substr(1, text.size() - 2), ipv6_char)) {
        host = text.substr(1, text.size() - 2);
        return true;
    }
    if (!all_of(text, host_char) || text.size() > 253)
        return false;
    host = text;
    return true;
}

bool parse_port(std::string_view text, int& port) {
    if (!all_of(text, digit) || text.size() > 5)
        return false;
    port = std::stoi(std::string(text));
    return port >= 1 && port <= 65535;
}

std::optional<Resource> tcpip_resource(const std::vector<std::string_view>& parts,
                                       std::string& why) {
    Resource r;
    if (parts.size() < 3 || parts.size() > 4) {
        why = "a TCPIP resource has three or four parts separated by ::";
        return std::nullopt;
    }
    if (!parse_host(parts[1], r.host)) {
        why = "'" + std::string(parts[1]) + "' is not a host name or address";
        return std::nullopt;
    }
    const std::string last = lower(parts.back());
    if (last == "socket") {
        r.kind = Kind::socket;
        if (parts.size() != 4 || !parse_port(parts[2], r.port)) {
            why = "a SOCKET resource needs a port from 1 to 65535 before ::SOCKET";
            return std::nullopt;
        }
        return r;
    }
    if (last != "instr") {
        why = "a TCPIP resource ends with ::INSTR or ::SOCKET";
        return std::nullopt;
    }
    r.kind = Kind::vxi11;
    r.device = parts.size() == 4 ? std::string(parts[2]) : "inst0";
    if (!all_of(r.device, name_char) || r.device.size() > 64) {
        why = "'" + r.device + "' is not a device name such as inst0 or gpib0,8";
        return std::nullopt;
    }
    // A gateway's bus: the link names the address the program opens, whatever follows gpibN.
    const std::string name = lower(r.device);
    const auto comma = name.find(',');
    const std::string_view interface = std::string_view(name).substr(0, comma);
    if (interface.size() > 4 && interface.substr(0, 4) == "gpib" &&
        all_of(interface.substr(4), digit)) {
        if (comma != std::string::npos &&
            !all_of(std::string_view(name).substr(comma + 1), digit)) {
            why = "'" + r.device + "' is not a gateway's device name such as gpib0,8";
            return std::nullopt;
        }
        r.gateway = true;
        r.device = r.device.substr(0, comma);
    }
    return r;
}

std::optional<Resource> prologix_resource(std::string_view target, std::string& why) {
    Resource r;
    const std::string name = lower(target);
    if (!target.empty() && target.front() == '/') {
        r.kind = Kind::prologix_serial;
        r.serial = target;
        return r;
    }
    if (name.size() > 3 && name.substr(0, 3) == "com" && all_of(name.substr(3), digit)) {
        r.kind = Kind::prologix_serial;
        r.serial = "COM" + name.substr(3);
        return r;
    }
    r.kind = Kind::prologix_tcp;
    r.port = 1234;
    std::string_view host = target;
    const auto colon = target.rfind(':');
    if (colon != std::string_view::npos && target.find(']', colon) == std::string_view::npos) {
        if (!parse_port(target.substr(colon + 1), r.port)) {
            why = "'" + std::string(target.substr(colon + 1)) + "' is not a port from 1 to 65535";
            return std::nullopt;
        }
        host = target.substr(0, colon);
    }
    if (!parse_host(host, r.host)) {
        why = "'" + std::string(host) +
              "' is neither a host (host:port), a serial device (/dev/...) nor a COM port";
        return std::nullopt;
    }
    return r;
}

#ifdef _WIN32
constexpr const char* full_path_example = "'C:\\Users\\me\\bus-failures.log'";
#else
constexpr const char* full_path_example = "\"/home/me/bus-failures.log\"";
#endif

struct Place {
    const std::string& file;
    std::string at(const toml::source_region& where) const {
        return file + ":" + std::to_string(where.begin.line);
    }
};

[[noreturn]] void fail(const std::string& where, const std::string& what) {
    throw SettingsError(where + ": " + what);
}

Board parse_board(const toml::key& key, const toml::node& node, const Place& place) {
    Board board;
    const std::string& name = std::string(key.str());
    if (!all_of(name, digit) || name.size() > 2 || std::stoi(name) > 31)
        fail(place.at(key.source()),
             "'board." + name + "' is not a board; the boards are [board.0] to [board.31]");
    board.index = std::stoi(name);
    const toml::table* table = node.as_table();
    if (!table)
        fail(place.at(node.source()), "board." + name + " is a value; make it a table [board." +
                                          name + "] with resource = \"...\"");
    bool has_resource = false;
    for (const auto& [k, v] : *table) {
        const std::string setting(k.str());
        const std::string where = place.at(k.source());
        if (setting == "resource") {
            const auto* text = v.as_string();
            if (!text)
                fail(where, "resource is not a text; write it in quotes, e.g. \"" +
                                std::string("TCPIP0::192.168.1.50::gpib0,8::INSTR") + "\"");
            std::string why;
            auto resource = parse_resource(text->get(), why);
            if (!resource)
                fail(where,
                     "resource \"" + text->get() + "\": " + why + "; write e.g. " + examples);
            board.resource = *resource;
            board.resource_text = text->get();
            has_resource = true;
        } else if (setting == "portmapper_port") {
            const auto* number = v.as_integer();
            if (!number || number->get() < 1 || number->get() > 65535)
                fail(where, "portmapper_port must be a whole number from 1 to 65535 (usually 111)");
            board.portmapper_port = static_cast<int>(number->get());
        } else if (setting == "connect_timeout") {
            const auto seconds = v.value<double>();
            if (!seconds || !(*seconds > 0) || *seconds > 600)
                fail(where, "connect_timeout must be a number of seconds above 0 and at most 600, "
                            "e.g. 5");
            board.connect_timeout = std::chrono::milliseconds(
                std::max<long long>(1, static_cast<long long>(*seconds * 1000 + 0.5)));
        } else {
            fail(where, "unknown setting '" + setting + "' in [board." + name +
                            "]; the settings there are resource, connect_timeout and "
                            "portmapper_port");
        }
    }
    if (!has_resource)
        fail(place.at(node.source()),
             "[board." + name + "] has no resource; add e.g. resource = \"" +
                 std::string("TCPIP0::192.168.1.50::gpib0,8::INSTR") + "\"");
    return board;
}

} // namespace

std::optional<Resource> parse_resource(std::string_view text, std::string& why) {
    const auto parts = split(text);
    const std::string head = lower(parts[0]);
    if (head == "prologix" && parts.size() == 2)
        return prologix_resource(parts[1], why);
    if (head.size() >= 5 && head.substr(0, 5) == "tcpip" &&
        (head.size() == 5 || all_of(head.substr(5), digit)))
        return tcpip_resource(parts, why);
    why = "it begins with neither TCPIP nor PROLOGIX::";
    return std::nullopt;
}

Settings parse_settings(std::string_view text, const std::string& file_name) {
    const Place place{file_name};
    toml::table root;
    try {
        root = toml::parse(text, file_name);
    } catch (const toml::parse_error& e) {
        fail(place.at(e.source()), std::string(e.description()) +
                                       "; the file is TOML: name = \"text\" lines under [board.N]");
    }
    Settings settings;
    for (const auto& [key, node] : root) {
        const std::string name(key.str());
        if (name == "failure_log") {
            const auto* path = node.as_string();
            if (!path || !std::filesystem::path(path->get()).is_absolute())
                fail(place.at(key.source()),
                     std::string("failure_log must be a full path in quotes, e.g. ") +
                         full_path_example);
            settings.failure_log = path->get();
        } else if (name == "board" && node.is_table()) {
            for (const auto& [index, board] : *node.as_table()) {
                Board b = parse_board(index, board, place);
                settings.boards[b.index] = b;
            }
        } else if (name == "board") {
            fail(place.at(key.source()), "board is a value; write a table per board, such as "
                                         "[board.0]");
        } else {
            fail(place.at(key.source()), "unknown setting '" + name +
                                             "'; the file holds failure_log and [board.N] tables "
                                             "such as [board.0]");
        }
    }
    if (settings.boards.empty())
        fail(file_name + ":1", "no board; add a table [board.0] with resource = \"" +
                                   std::string("TCPIP0::192.168.1.50::gpib0,8::INSTR") + "\"");
    return settings;
}

Settings load_settings(const std::filesystem::path& file) {
    const std::string name = driver_kit::display(file);
    std::ifstream in(file, std::ios::binary);
    // One byte past the limit says the file is over it, without reading the rest.
    std::string text;
    if (in) {
        text.resize(settings_size_limit + 1);
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        text.resize(static_cast<std::size_t>(std::max<std::streamsize>(0, in.gcount())));
    }
    if (!in.is_open() || in.bad())
        throw SettingsError(name + ": cannot be read; check that the file exists and that you "
                                   "may read it");
    if (text.size() > settings_size_limit)
        throw SettingsError(name + ": is larger than " + std::to_string(settings_size_limit >> 20) +
                            " MiB, the most a settings file may hold; name the bridge's settings "
                            "file, a few lines under [board.0]");
    return parse_settings(text, name);
}

std::string link_name(const Resource& resource, int pad, int sad) {
    if (!resource.gateway)
        return resource.device;
    std::string name = resource.device + "," + std::to_string(pad);
    if (sad)
        name += "," + std::to_string(sad - 0x60);
    return name;
}

std::string describe(const Board& board) {
    const Resource& r = board.resource;
    switch (r.kind) {
    case Kind::vxi11:
        return r.gateway ? "VXI-11 gateway " + r.host + " (port mapper port " +
                               std::to_string(board.portmapper_port) + "), link " + r.device +
                               ",<address>"
                         : "VXI-11 instrument " + r.host + " (port mapper port " +
                               std::to_string(board.portmapper_port) + "), link " + r.device;
    case Kind::socket: return "SCPI socket " + r.host + " port " + std::to_string(r.port);
    case Kind::prologix_tcp:
        return "\"++\" adapter on the LAN, " + r.host + " port " + std::to_string(r.port);
    case Kind::prologix_serial: return "\"++\" adapter on the serial port " + r.serial;
    }
    return {};
}

} // namespace bridge
