#include "bridge/settings.h"

#include "bridge/shown.h"

#include "driver_kit/regular_file.h"
#include "driver_kit/settings_search.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <sstream>
#include <vector>

namespace bridge {

namespace {

// The examples' addresses are of the range kept for documentation, which reaches no device.
constexpr const char* gateway_example = "TCPIP0::192.0.2.10::gpib0,8::INSTR";
#ifdef _WIN32
constexpr const char* serial_example = "PROLOGIX::COM3";
constexpr const char* full_path_example = "'C:\\Users\\me\\bus-failures.log'";
#else
constexpr const char* serial_example = "PROLOGIX::/dev/ttyUSB0";
constexpr const char* full_path_example = "\"/home/me/bus-failures.log\"";
#endif
constexpr const char* placeholder_network = "192.0.2.";
// Longer than any host, link or device path: a text this long names nothing.
constexpr std::size_t longest_resource = 1024;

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
bool hex_digit(unsigned char c) { return std::isxdigit(c) != 0; }
bool host_char(unsigned char c) { return std::isalnum(c) || c == '.' || c == '-'; }
bool ipv6_char(unsigned char c) { return std::isxdigit(c) || c == ':' || c == '.'; }
bool name_char(unsigned char c) { return std::isalnum(c) || c == ',' || c == '_'; }

bool starts_with(std::string_view text, std::string_view head) {
    return text.substr(0, head.size()) == head;
}

// Bytes a terminal takes as commands: C0 controls, DEL, and C1 controls in UTF-8.
bool has_control(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F)
            return true;
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0)
            return true;
    }
    return false;
}

std::vector<std::string_view> split(std::string_view text, std::string_view mark) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find(mark, start)) != std::string_view::npos;
         start = at + mark.size())
        out.push_back(text.substr(start, at - start));
    out.push_back(text.substr(start));
    return out;
}

// The parts between "::", where an IPv6 address in brackets is one part.
std::vector<std::string_view> parts_of(std::string_view text) {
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

std::string dotted(std::uint32_t address) {
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

// What the system's address reader makes of a number: one to four parts, each decimal, octal
// after a leading 0 or hexadecimal after 0x, the last filling the bytes left. -1: no address.
long long system_reading(std::string_view host) {
    const auto parts = split(host, ".");
    if (parts.size() > 4)
        return -1;
    std::uint64_t address = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::string_view p = parts[i];
        int base = 10;
        if (p.size() > 2 && (starts_with(p, "0x") || starts_with(p, "0X")))
            base = 16, p.remove_prefix(2);
        else if (p.size() > 1 && p[0] == '0')
            base = 8, p.remove_prefix(1);
        if (p.empty() || p.size() > 10)
            return -1;
        std::uint64_t value = 0;
        for (unsigned char c : p) {
            const int d = std::isdigit(c)    ? c - '0'
                          : std::isxdigit(c) ? std::tolower(c) - 'a' + 10
                                             : 99;
            if (d >= base)
                return -1;
            value = value * static_cast<unsigned>(base) + static_cast<unsigned>(d);
        }
        const int bits = i + 1 < parts.size() ? 8 : 8 * static_cast<int>(4 - i);
        if (value >= (std::uint64_t{1} << bits))
            return -1;
        address = i + 1 < parts.size() ? address | (value << (8 * (3 - i))) : address | value;
    }
    return static_cast<long long>(address);
}

// A host that the system would read as a number: its last part is decimal or hexadecimal, as
// no name's is.
bool numeric(std::string_view host) {
    const std::string_view last = host.substr(host.rfind('.') + 1);
    return all_of(last, digit) ||
           (last.size() > 2 && (starts_with(last, "0x") || starts_with(last, "0X")) &&
            all_of(last.substr(2), hex_digit));
}

// Four plain decimal numbers from 0 to 255, or why not, with the form probably meant.
bool plain_address(std::string_view host, std::string& why) {
    const auto parts = split(host, ".");
    const long long reading = system_reading(host);
    const std::string taken = reading >= 0 ? ", which the system would take as " +
                                                 dotted(static_cast<std::uint32_t>(reading))
                                           : "";
    bool decimal = parts.size() == 4;
    std::string meant;
    for (std::string_view p : parts) {
        decimal = decimal && all_of(p, digit) && p.size() <= 3 && std::stoi(std::string(p)) <= 255;
        if (decimal)
            meant += (meant.empty() ? "" : ".") + std::to_string(std::stoi(std::string(p)));
    }
    if (decimal && meant == host)
        return true;
    if (decimal)
        why = "'" + std::string(host) + "' has a number with a leading 0, read as octal" + taken +
              "; write " + meant;
    else if (parts.size() < 4 && std::all_of(parts.begin(), parts.end(),
                                             [](std::string_view p) { return all_of(p, digit); }))
        why = "'" + std::string(host) + "' has " + std::to_string(parts.size()) +
              (parts.size() == 1 ? " number" : " numbers") + " where an address has four" + taken +
              "; write all four numbers of the device's address, such as 192.0.2.10";
    else
        why = "'" + std::string(host) +
              "' is not an address: an address is four numbers from 0 to 255, such as 192.0.2.10" +
              (reading >= 0 ? " (the system would take it as " +
                                  dotted(static_cast<std::uint32_t>(reading)) + ")"
                            : "");
    return false;
}

// "192.0.2.10", "bench-gw.lab", or "[fe80::1]" (kept without brackets).
bool parse_host(std::string_view text, std::string& host, std::string& why) {
    if (text.size() > 2 && text.front() == '[' && text.back() == ']' &&
        all_of(text.substr(1, text.size() - 2), ipv6_char)) {
        host = text.substr(1, text.size() - 2);
        return true;
    }
    if (!all_of(text, host_char) || text.size() > 253) {
        why = excerpt(text, '\'') + " is not a host name or address";
        return false;
    }
    if (numeric(text)) {
        if (!plain_address(text, why))
            return false;
        if (starts_with(text, placeholder_network)) {
            why = std::string(text) +
                  " is the sample's placeholder address (192.0.2.x reaches no device): write the "
                  "address of your gateway, adapter or analyzer";
            return false;
        }
    }
    host = text;
    return true;
}

bool parse_port(std::string_view text, int& port) {
    if (!all_of(text, digit) || text.size() > 5)
        return false;
    port = std::stoi(std::string(text));
    return port >= 1 && port <= 65535;
}

using Parts = std::vector<std::string_view>;

// A gateway's bus, "gpib0" or "gpib0,5": the interface and the address after it, if any.
bool gateway_link(Resource& r, std::string& why) {
    const std::string name = lower(r.device);
    const auto comma = name.find(',');
    const std::string_view interface = std::string_view(name).substr(0, comma);
    if (interface.size() <= 4 || !starts_with(interface, "gpib") ||
        !all_of(interface.substr(4), digit))
        return true;
    r.gateway = true;
    if (comma != std::string::npos) {
        const std::string_view pad = std::string_view(name).substr(comma + 1);
        if (!all_of(pad, digit) || pad.size() > 2 || std::stoi(std::string(pad)) > 30) {
            why = excerpt(r.device, '\'') + " is not a gateway's device name: write " +
                  std::string(interface) + ",8 with the instrument's address, 0 to 30, after it";
            return false;
        }
        r.address = std::stoi(std::string(pad));
    }
    r.device = r.device.substr(0, comma);
    return true;
}

std::optional<Resource> tcpip_resource(const Parts& parts, std::string& why) {
    Resource r;
    if (parts.size() < 3 || parts.size() > 4) {
        why = "a TCPIP resource has three or four parts separated by ::, such as " +
              std::string(gateway_example);
        return std::nullopt;
    }
    if (!parse_host(parts[1], r.host, why))
        return std::nullopt;
    const std::string host = parts[1].front() == '[' ? std::string(parts[1]) : r.host;
    const std::string last = lower(parts.back());
    if (last == "socket") {
        r.kind = Kind::socket;
        if (parts.size() != 4 || !parse_port(parts[2], r.port)) {
            why = "a SOCKET resource needs a port from 1 to 65535 before ::SOCKET, such as "
                  "TCPIP0::" +
                  host + "::5025::SOCKET";
            return std::nullopt;
        }
        return r;
    }
    if (last != "instr") {
        why = "a TCPIP resource ends with ::INSTR or ::SOCKET: " +
              (parts.size() == 4 && all_of(parts[2], digit)
                   ? "TCPIP0::" + host + "::" + std::string(parts[2]) + "::SOCKET"
                   : "TCPIP0::" + host + "::inst0::INSTR");
        return std::nullopt;
    }
    r.kind = Kind::vxi11;
    r.device = parts.size() == 4 ? std::string(parts[2]) : "inst0";
    if (!all_of(r.device, name_char) || r.device.size() > 64) {
        why = excerpt(r.device, '\'') + " is not a device name such as inst0 or gpib0,8";
        return std::nullopt;
    }
    if (!gateway_link(r, why))
        return std::nullopt;
    return r;
}

std::optional<Resource> prologix_target(std::string_view target, std::string& why) {
    Resource r;
    const std::string name = lower(target);
    const bool com = name.size() > 3 && starts_with(name, "com") && all_of(name.substr(3), digit);
#ifdef _WIN32
    if (com) {
        r.kind = Kind::prologix_serial;
        r.serial = "COM" + name.substr(3);
        return r;
    }
#else
    if (com) {
        why = std::string(target) + " is how Windows names a serial port; on Linux write the "
                                    "adapter's device, such as PROLOGIX::/dev/ttyUSB0 (ls "
                                    "/dev/serial/by-id/ lists the USB adapters)";
        return std::nullopt;
    }
    if (starts_with(name, "tty")) {
        why = "a serial device is written with its folder: PROLOGIX::/dev/" + std::string(target);
        return std::nullopt;
    }
#endif
    if (!target.empty() && target.front() == '/') {
        r.kind = Kind::prologix_serial;
        r.serial = target;
        return r;
    }
    r.kind = Kind::prologix_tcp;
    r.port = 1234;
    std::string_view host = target;
    const auto colon = target.rfind(':');
    if (colon != std::string_view::npos && target.find(']', colon) == std::string_view::npos) {
        host = target.substr(0, colon);
        if (!parse_port(target.substr(colon + 1), r.port)) {
            why = excerpt(target.substr(colon + 1), '\'') +
                  " is not a port from 1 to 65535: write PROLOGIX::" + std::string(host) + ":1234";
            return std::nullopt;
        }
    }
    if (host.empty() || (!all_of(host, host_char) && host.front() != '[')) {
        why = excerpt(host, '\'') +
              " is neither a host (host:port) nor a serial port: write the adapter's address, "
              "such as PROLOGIX::192.0.2.11:1234, or its serial port, such as " +
              serial_example;
        return std::nullopt;
    }
    if (!parse_host(host, r.host, why))
        return std::nullopt;
    return r;
}

std::optional<Resource> prologix_resource(const Parts& parts, std::string& why) {
    if (parts.size() == 2)
        return prologix_target(parts[1], why);
    int port = 0;
    if (parts.size() == 3 && parse_port(parts[2], port))
        why = "a \"++\" adapter's port follows its host after a single colon: PROLOGIX::" +
              std::string(parts[1]) + ":" + std::string(parts[2]);
    else
        why = "PROLOGIX:: is followed by the adapter's host:port or its serial port alone, such "
              "as PROLOGIX::192.0.2.11:1234 or " +
              std::string(serial_example);
    return std::nullopt;
}

// The board forms of other tools, which the bridge is not.
#ifdef _WIN32
constexpr const char* with_a_board = "start \"Orvanel\" in the Start menu, which uses the board's "
                                     "driver";
#else
constexpr const char* with_a_board = "start orvanel (not orvanel-bridge), which uses the "
                                     "board's driver";
#endif
std::optional<Resource> board_resource(const Parts& parts, std::string& why) {
    const std::string pad = parts.size() > 1 && all_of(parts[1], digit) && parts[1].size() <= 2
                                ? std::string(parts[1])
                                : "8";
    why = "GPIB" + std::string(parts[0].substr(4)) +
          ":: names a GPIB board in this computer, which the bridge does not reach: with a "
          "board, " +
          with_a_board +
          "; with a LAN/GPIB gateway, write its address, as in TCPIP0::192.0.2.10::gpib0," + pad +
          "::INSTR";
    return std::nullopt;
}

std::optional<Resource> serial_resource(const Parts& parts, std::string& why) {
    const std::string port(parts[0].substr(4));
#ifdef _WIN32
    const std::string number = all_of(port, digit)               ? port
                               : starts_with(lower(port), "com") ? port.substr(3)
                                                                 : "3";
    why = "a serial port with a \"++\" adapter on it is written PROLOGIX::COM" + number +
          " (the Device Manager shows the number under \"Ports (COM & LPT)\")";
#else
    why = !port.empty() && port.front() == '/'
              ? "a serial port with a \"++\" adapter on it is written PROLOGIX::" + port
              : "a serial port with a \"++\" adapter on it is written with its device, such as "
                "PROLOGIX::/dev/ttyUSB0 (ls /dev/serial/by-id/ lists the USB adapters)";
#endif
    return std::nullopt;
}

bool head_is(const std::string& head, std::string_view name, bool number) {
    return starts_with(head, name) &&
           (head.size() == name.size() || (number && all_of(head.substr(name.size()), digit)));
}

// Each resource form by its first part: TCPIPn, PROLOGIX, and the forms of other tools that
// people bring along (GPIBn::8::INSTR, ASRL...::INSTR), which get the form that fits.
struct Form {
    bool (*matches)(const std::string& head);
    std::optional<Resource> (*parse)(const Parts& parts, std::string& why);
};
const Form forms[] = {
    {[](const std::string& h) { return head_is(h, "tcpip", true); }, tcpip_resource},
    {[](const std::string& h) { return head_is(h, "prologix", false); }, prologix_resource},
    {[](const std::string& h) { return head_is(h, "gpib", true); }, board_resource},
    {[](const std::string& h) { return starts_with(h, "asrl"); }, serial_resource},
};

struct Place {
    const std::string& file;
    std::string_view text;
    std::string at(const toml::source_region& where) const {
        return file + ":" + std::to_string(where.begin.line);
    }
    // The text of line `number`, counted from 1.
    std::string_view line(std::size_t number) const {
        std::string_view rest = text;
        for (std::size_t n = 1; n < number; ++n) {
            const auto end = rest.find('\n');
            if (end == std::string_view::npos)
                return {};
            rest.remove_prefix(end + 1);
        }
        std::string_view line = rest.substr(0, rest.find('\n'));
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        return line;
    }
};

[[noreturn]] void fail(const std::string& where, const std::string& what) {
    throw SettingsError(where + ": " + what);
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The fix for a "name = value" line that people write most often and TOML refuses or reads
// otherwise than meant: a text without quotes, and a Windows path in double quotes, where each
// \ starts an escape. Empty when the line is neither.
std::string fix_for(std::string_view line) {
    const auto equals = line.find('=');
    if (equals == std::string_view::npos)
        return {};
    const std::string_view name = trimmed(line.substr(0, equals));
    std::string_view value = trimmed(line.substr(equals + 1));
    if (name.empty() || name.size() > 40 || value.empty() ||
        !std::all_of(name.begin(), name.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '-'; }))
        return {};
    // As it is to be written, backslashes and all, where it is printable ASCII.
    auto written = [&](std::string_view text, char mark) {
        const bool plain = text.size() <= 200 && std::all_of(text.begin(), text.end(), [](char c) {
                               return c >= 0x20 && c < 0x7F;
                           });
        return std::string(name) + " = " +
               (plain ? mark + std::string(text) + mark : excerpt(text, mark, 200));
    };
    if (value.front() == '"') {
        const auto end = value.find('"', 1);
        const std::string_view inside =
            value.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
        if (inside.find('\\') == std::string_view::npos || inside.find('\'') != std::string::npos)
            return {};
        return "in double quotes each \\ starts an escape: write a Windows path in single "
               "quotes, " +
               written(inside, '\'');
    }
    const unsigned char first = static_cast<unsigned char>(value.front());
    if (!std::isalpha(first) && first != '/' && first != '\\')
        return {};
    value = trimmed(value.substr(0, value.find(" #")));
    if (value == "true" || value == "false" || value == "inf" || value == "nan")
        return {};
    const bool backslash = value.find('\\') != std::string_view::npos;
    return "a text goes in quotes: write " + written(value, backslash ? '\'' : '"');
}

void check_address(const Board& board, int address, const std::string& name,
                   const std::string& where) {
    if (!has_bus(board.resource))
        fail(where, "address is the instrument's address behind a gateway or a \"++\" "
                    "adapter, and the resource of [board." +
                        name + "] names the instrument itself: remove the line");
    if (board.resource.address >= 0 && board.resource.address != address)
        fail(where, "the resource names address " + std::to_string(board.resource.address) +
                        " and address = " + std::to_string(address) + " another: keep one of them");
}

Board parse_board(const toml::key& key, const toml::node& node, const Place& place) {
    Board board;
    const std::string& name = std::string(key.str());
    if (!all_of(name, digit) || name.size() > 2 || std::stoi(name) > 31)
        fail(place.at(key.source()), excerpt("board." + name, '\'') +
                                         " is not a board; the boards are [board.0] to "
                                         "[board.31]");
    board.index = std::stoi(name);
    const toml::table* table = node.as_table();
    if (!table)
        fail(place.at(node.source()), "board." + name + " is a value; make it a table [board." +
                                          name + "] with resource = \"...\"");
    bool has_resource = false;
    std::optional<std::pair<int, std::string>> address; // the value and its place
    for (const auto& [k, v] : *table) {
        const std::string setting(k.str());
        const std::string where = place.at(k.source());
        if (setting == "resource") {
            const auto* text = v.as_string();
            if (!text)
                fail(where, "resource is not a text; write it in quotes, such as resource = \"" +
                                std::string(gateway_example) + "\"");
            std::string why;
            auto resource = parse_resource(text->get(), why);
            if (!resource)
                fail(where, "resource " + excerpt(text->get()) + ": " + why);
            board.resource = *resource;
            board.resource_text = text->get();
            has_resource = true;
        } else if (setting == "address") {
            const auto* number = v.as_integer();
            if (!number || number->get() < 0 || number->get() > 30)
                fail(where, "address must be the instrument's GPIB address, a whole number from "
                            "0 to 30, such as address = 8");
            address.emplace(static_cast<int>(number->get()), where);
        } else if (setting == "portmapper_port") {
            const auto* number = v.as_integer();
            if (!number || number->get() < 1 || number->get() > 65535)
                fail(where, "portmapper_port must be a whole number from 1 to 65535 (usually 111)");
            board.portmapper_port = static_cast<int>(number->get());
        } else if (setting == "connect_timeout") {
            const auto seconds = v.value<double>();
            if (!seconds || !(*seconds > 0) || *seconds > 600)
                fail(where, "connect_timeout must be a number of seconds above 0 and at most 600, "
                            "such as connect_timeout = 5");
            board.connect_timeout = std::chrono::milliseconds(
                std::max<long long>(1, static_cast<long long>(*seconds * 1000 + 0.5)));
        } else {
            fail(where, "unknown setting " + excerpt(setting, '\'') + " in [board." + name +
                            "]; the settings there are resource, address, connect_timeout and "
                            "portmapper_port");
        }
    }
    if (!has_resource)
        fail(place.at(node.source()), "[board." + name +
                                          "] has no resource; add one, such as resource = \"" +
                                          std::string(gateway_example) + "\"");
    board.address = board.resource.address;
    if (address) {
        check_address(board, address->first, name, address->second);
        board.address = address->first;
    }
    return board;
}

std::string parse_failure_log(const toml::key& key, const toml::node& node, const Place& place) {
    const auto* path = node.as_string();
    const std::string where = place.at(key.source());
    if (path && has_control(path->get())) {
        const std::string fix = fix_for(place.line(key.source().begin.line));
        fail(where, "failure_log holds a control character" +
                        (fix.empty() ? "; write the path without it" : " (" + fix + ")"));
    }
    if (!path || !std::filesystem::path(path->get()).is_absolute())
        fail(where, std::string("failure_log must be a full path in quotes, such as "
                                "failure_log = ") +
                        full_path_example);
    return path->get();
}

} // namespace

std::optional<Resource> parse_resource(std::string_view text, std::string& why) {
    if (text.empty()) {
        why = "the resource is empty; write the connection's, such as " +
              std::string(gateway_example);
        return std::nullopt;
    }
    if (text.size() > longest_resource) {
        why = "a resource of " + std::to_string(text.size()) + " bytes names no device";
        return std::nullopt;
    }
    if (has_control(text)) {
        why = "the resource holds a control character; write it without";
        return std::nullopt;
    }
    if (trimmed(text) != text) {
        why =
            "the resource begins or ends with a blank; write it without: " + excerpt(trimmed(text));
        return std::nullopt;
    }
    const auto parts = parts_of(text);
    const std::string head = lower(parts[0]);
    for (const Form& form : forms)
        if (form.matches(head))
            return form.parse(parts, why);
    why = "a resource begins with TCPIP (a gateway or the analyzer's own LAN port, such as " +
          std::string(gateway_example) + ") or PROLOGIX:: (a \"++\" adapter, such as " +
          serial_example + ")";
    return std::nullopt;
}

Settings parse_settings(std::string_view text, const std::string& file_name) {
    const Place place{file_name, text};
    toml::table root;
    try {
        root = toml::parse(text, file_name);
    } catch (const toml::parse_error& e) {
        const std::string fix = fix_for(place.line(e.source().begin.line));
        fail(place.at(e.source()),
             fix.empty() ? shown(e.description()) +
                               "; the file is TOML: name = \"text\" lines under [board.N]"
                         : fix);
    }
    Settings settings;
    for (const auto& [key, node] : root) {
        const std::string name(key.str());
        if (name == "failure_log") {
            settings.failure_log = parse_failure_log(key, node, place);
        } else if (name == "board" && node.is_table()) {
            for (const auto& [index, board] : *node.as_table()) {
                Board b = parse_board(index, board, place);
                settings.boards[b.index] = b;
            }
        } else if (name == "board") {
            fail(place.at(key.source()), "board is a value; write a table per board, such as "
                                         "[board.0]");
        } else {
            fail(place.at(key.source()), "unknown setting " + excerpt(name, '\'') +
                                             "; the file holds failure_log and [board.N] tables "
                                             "such as [board.0]");
        }
    }
    if (settings.boards.empty())
        fail(file_name + ":1", "no board; add a table [board.0] with a resource, such as "
                               "resource = \"" +
                                   std::string(gateway_example) + "\"");
    return settings;
}

Settings load_settings(const std::filesystem::path& file) {
    const std::string name = driver_kit::display(file);
    const auto refuse = [&](const std::string& reason) {
        return SettingsError(name + ": cannot be read (" + reason +
                             "); name the bridge's settings file, a regular file you may read");
    };
    driver_kit::RegularFile in;
    if (const std::string reason = in.open(file); !reason.empty())
        throw refuse(reason);
    // One byte past the limit says the file is over it, without reading the rest; a file that
    // grows while it is read is held to the same limit.
    std::string text(settings_size_limit + 1, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        std::string reason;
        const long n = in.read(text.data() + got, text.size() - got, reason);
        if (n < 0)
            throw refuse(reason);
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    if (text.size() > settings_size_limit)
        throw SettingsError(name + ": is larger than " + std::to_string(settings_size_limit >> 20) +
                            " MiB, the most a settings file may hold; name the bridge's settings "
                            "file, a few lines under [board.0]");
    return parse_settings(text, name);
}

bool has_bus(const Resource& resource) {
    return resource.gateway || resource.kind == Kind::prologix_tcp ||
           resource.kind == Kind::prologix_serial;
}

int instrument_address(const Board& board, int program_pad) {
    return board.address >= 0 && has_bus(board.resource) ? board.address : program_pad;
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
    const std::string mapper = " (port mapper port " + std::to_string(board.portmapper_port) + ")";
    switch (r.kind) {
    case Kind::vxi11:
        return r.gateway ? "VXI-11 gateway " + r.host + mapper + ", link " + r.device + "," +
                               (board.address >= 0 ? std::to_string(board.address) : "<address>")
                         : "VXI-11 instrument " + r.host + mapper + ", link " + r.device;
    case Kind::socket: return "SCPI socket " + r.host + " port " + std::to_string(r.port);
    case Kind::prologix_tcp:
        return "\"++\" adapter on the LAN, " + r.host + " port " + std::to_string(r.port);
    case Kind::prologix_serial: return "\"++\" adapter on the serial port " + r.serial;
    }
    return {};
}

} // namespace bridge
