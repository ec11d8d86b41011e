#include "sim/scenario.h"

#include "driver_kit/regular_file.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <toml++/toml.h>

namespace sim {

namespace {

[[noreturn]] void fail(const std::string& file, const toml::source_region& where,
                       const std::string& what) {
    std::ostringstream out;
    out << file << ":" << where.begin.line << ": " << what;
    throw ScenarioError(out.str());
}

// What every table's reader has at hand: the file's name for the messages, and the scenario.
struct Reader {
    const std::string& file;
    Scenario& scenario;

    [[noreturn]] void fail(const toml::node& node, const std::string& what) const {
        sim::fail(file, node.source(), what);
    }
    const toml::table& table(const toml::node& node, const std::string& key) const {
        const toml::table* t = node.as_table();
        if (!t)
            fail(node, "key '" + key + "' must be a table");
        return *t;
    }
    int integer(const toml::node& node, const std::string& key) const {
        auto value = node.value<int64_t>();
        if (!node.is_integer() || !value)
            fail(node, "key '" + key + "' must be an integer");
        if (*value < INT32_MIN || *value > INT32_MAX)
            fail(node, "key '" + key + "' is out of range");
        return static_cast<int>(*value);
    }
    int not_negative(const toml::node& node, const std::string& key) const {
        int value = integer(node, key);
        if (value < 0)
            fail(node, "key '" + key + "' must not be negative");
        return value;
    }
    std::string word(const toml::node& node, const std::string& key,
                     std::initializer_list<const char*> words, const std::string& what) const {
        if (auto w = node.value<std::string>(); node.is_string())
            for (const char* allowed : words)
                if (*w == allowed)
                    return *w;
        fail(node, "key '" + key + "' must be " + what);
    }
};

// TOML strings are UTF-8; a reply's bytes are its characters U+0000 to U+00FF.
std::string to_bytes(const Reader& r, const toml::node& item, const std::string& query) {
    const std::string utf8 = *item.value<std::string>();
    std::string bytes;
    for (std::size_t i = 0; i < utf8.size();) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        unsigned code = c;
        std::size_t length = 1;
        if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
            code = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
            length = 2;
        }
        if (code > 0xFF || (c >= 0x80 && length == 1))
            r.fail(item, "reply of '" + query + "' holds a character above U+00FF");
        bytes += static_cast<char>(code);
        i += length;
    }
    return bytes;
}

void read_time(const Reader& r, const toml::node& node) {
    const std::string mode = r.word(node, "time", {"real", "virtual"}, "\"real\" or \"virtual\"");
    r.scenario.time = mode == "real" ? TimeMode::real : TimeMode::virtual_time;
}

void read_register(const Reader& r, const toml::node& node) {
    const toml::array* list = node.as_array();
    if (!list)
        r.fail(node, "key 'register' must be an array of integers");
    for (const toml::node& item : *list)
        r.scenario.register_results.push_back(r.integer(item, "register"));
}

void read_ibdev(const Reader& r, const toml::node& node) {
    r.scenario.ibdev_result = r.integer(node, "ibdev");
}

void read_replies(const Reader& r, const toml::node& node) {
    for (auto&& [query_name, replies] : r.table(node, "replies")) {
        const std::string query(query_name.str());
        const std::string where = "replies.\"" + query + "\"";
        const toml::array* list = replies.as_array();
        if (!list)
            r.fail(replies, "key '" + where + "' must be an array of strings");
        auto& queue = r.scenario.replies[query];
        for (const toml::node& item : *list) {
            if (!item.is_string())
                r.fail(item, "key '" + where + "' must hold strings");
            queue.push_back(to_bytes(r, item, query));
        }
    }
}

void read_delays(const Reader& r, const toml::node& node) {
    for (auto&& [query_name, delay] : r.table(node, "delays")) {
        const std::string query(query_name.str());
        r.scenario.delays_ms[query] = r.not_negative(delay, "delays.\"" + query + "\"");
    }
}

void read_model(const Reader& r, const toml::node& node) {
    AnalyzerOptions& model = r.scenario.model;
    for (auto&& [setting_name, setting] : r.table(node, "model")) {
        const std::string name(setting_name.str());
        const std::string where = "model." + name;
        if (name == "enabled") {
            if (!setting.is_boolean())
                r.fail(setting, "key '" + where + "' must be true or false");
            model.enabled = *setting.value<bool>();
        } else if (name == "seed") {
            model.seed = static_cast<std::uint64_t>(r.not_negative(setting, where));
        } else if (name == "terminator") {
            const std::string t =
                r.word(setting, where, {"none", "crlf", "lf"}, "\"none\", \"crlf\" or \"lf\"");
            model.terminator = t == "crlf" ? "\r\n" : t == "lf" ? "\n" : "";
        } else if (name == "sweep_ms") {
            model.sweep_us = static_cast<Micros>(r.not_negative(setting, where)) * 1000;
        } else {
            fail(r.file, setting_name.source(), "unknown key '" + where + "'");
        }
    }
}

// One setting of the analyzer as it is found, checked against the same table as its command.
void read_setting(const Reader& r, const Setting& s, const toml::node& node) {
    const std::string where = std::string("settings.") + s.name;
    Settings& settings = r.scenario.model.power_on;
    if (s.kind == Kind::on_off) {
        if (!node.is_boolean())
            r.fail(node, "key '" + where + "' must be true or false");
        settings.*s.flag = *node.value<bool>();
        return;
    }
    if (s.kind == Kind::choice) {
        std::string words;
        for (const char* const* w = s.words; *w; ++w)
            words += std::string(words.empty() ? "" : ", ") + "\"" + *w + "\"";
        if (!node.is_string() || apply(s, *node.value<std::string>(), settings) != Applied::set)
            r.fail(node, "key '" + where + "' must be one of " + words);
        return;
    }
    auto value = node.value<double>();
    if (!(node.is_integer() || node.is_floating_point()) || !value || !std::isfinite(*value) ||
        (s.kind == Kind::whole && !node.is_integer()))
        r.fail(node, "key '" + where + "' must be a" +
                         (s.kind == Kind::whole ? " whole number" : " number"));
    if (!s.in_range(*value))
        r.fail(node, "key '" + where + "' is out of range");
    settings.*s.number = s.kind == Kind::count ? std::trunc(*value) : *value;
}

void read_settings(const Reader& r, const toml::node& node) {
    for (auto&& [name, value] : r.table(node, "settings")) {
        const Setting* setting = find_setting(std::string(name.str()));
        if (!setting)
            fail(r.file, name.source(), "unknown key 'settings." + std::string(name.str()) + "'");
        read_setting(r, *setting, value);
    }
}

void read_faults(const Reader& r, const toml::node& node) {
    Scenario& s = r.scenario;
    for (auto&& [fault_name, fault] : r.table(node, "faults")) {
        const std::string name(fault_name.str());
        const std::string where = "faults." + name;
        bool* fails = name == "ibwrt"   ? &s.fail_ibwrt
                      : name == "ibrd"  ? &s.fail_ibrd
                      : name == "ibonl" ? &s.fail_ibonl
                                        : nullptr;
        if (fails) {
            *fails = r.word(fault, where, {"error"}, "\"error\"") == "error";
        } else if (name == "read_limit") {
            s.read_limit = r.not_negative(fault, where);
        } else {
            fail(r.file, fault_name.source(), "unknown key '" + where + "'");
        }
    }
}

// A recording's file; a relative one lies beside the scenario file.
void read_replay(const Reader& r, const toml::node& node) {
    const auto* text = node.as_string();
    if (!text || text->get().empty())
        r.fail(node, "key 'replay' must be a recording's file");
    std::filesystem::path file(std::u8string(text->get().begin(), text->get().end()));
    if (file.is_relative())
        file = std::filesystem::path(r.file).parent_path() / file;
    const std::u8string utf8 = file.u8string();
    r.scenario.replay.assign(utf8.begin(), utf8.end());
}

// The file's keys and tables, each with its reader.
const struct {
    const char* key;
    void (*read)(const Reader&, const toml::node&);
} sections[] = {
    {"time", read_time},         {"register", read_register}, {"ibdev", read_ibdev},
    {"replies", read_replies},   {"delays", read_delays},     {"model", read_model},
    {"settings", read_settings}, {"faults", read_faults},     {"replay", read_replay},
};

// Scenario files are plain ASCII; other characters are written as \u escapes in a string. The
// parser never sees another byte: some of them lead it astray.
void check_ascii(const std::string& text, const std::string& file) {
    long line = 1, column = 1;
    for (unsigned char c : text) {
        if (c > 0x7F) {
            char what[96];
            std::snprintf(what, sizeof what, ":%ld:%ld: byte 0x%02X is not plain ASCII", line,
                          column, c);
            throw ScenarioError(file + what +
                                " (write other characters as \\u escapes in a string)");
        }
        if (c == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
}

} // namespace

Scenario parse_scenario(const std::string& text, const std::string& file) {
    check_ascii(text, file);
    toml::table root;
    try {
        root = toml::parse(text, file);
    } catch (const toml::parse_error& e) {
        fail(file, e.source(), std::string(e.description()));
    }
    Scenario scenario;
    const Reader reader{file, scenario};
    for (auto&& [key_name, node] : root) {
        const std::string key(key_name.str());
        auto section = std::find_if(std::begin(sections), std::end(sections),
                                    [&](const auto& s) { return key == s.key; });
        if (section == std::end(sections))
            fail(file, key_name.source(), "unknown key '" + key + "'");
        section->read(reader, node);
    }
    return scenario;
}

// Only a regular file of at most scenario_size_limit bytes is read.
Scenario load_scenario(const std::string& file) {
    auto refuse = [&](const std::string& reason) -> ScenarioError {
        return ScenarioError(file + ": cannot be read: " + reason);
    };
    driver_kit::RegularFile in;
    if (std::string reason = in.open(file); !reason.empty())
        throw refuse(reason);
    const std::string too_large = std::string(std::strerror(EFBIG)) +
                                  " (a scenario holds at most " +
                                  std::to_string(scenario_size_limit >> 20) + " MiB)";
    if (in.size() > static_cast<long long>(scenario_size_limit))
        throw refuse(too_large);
    // A file that grows while it is read is held to the same limit.
    std::string text;
    char chunk[8192];
    for (;;) {
        std::string reason;
        const long n = in.read(chunk, sizeof chunk, reason);
        if (n < 0)
            throw refuse(reason);
        if (n == 0)
            break;
        text.append(chunk, static_cast<std::size_t>(n));
        if (text.size() > scenario_size_limit)
            throw refuse(too_large);
    }
    return parse_scenario(text, file);
}

} // namespace sim
