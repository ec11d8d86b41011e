#include "sim/scenario.h"

#include <cstdint>
#include <fstream>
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

// TOML strings are UTF-8; a reply's bytes are its characters U+0000 to U+00FF.
std::string to_bytes(const std::string& utf8, const std::string& file,
                     const toml::source_region& where, const std::string& key) {
    std::string bytes;
    for (std::size_t i = 0; i < utf8.size();) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        unsigned code = 0;
        std::size_t length = 1;
        if (c < 0x80) {
            code = c;
        } else if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
            code = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
            length = 2;
        } else {
            fail(file, where, "reply of '" + key + "' holds a character above U+00FF");
        }
        if (code > 0xFF)
            fail(file, where, "reply of '" + key + "' holds a character above U+00FF");
        bytes += static_cast<char>(code);
        i += length;
    }
    return bytes;
}

int integer(const toml::node& node, const std::string& file, const std::string& key) {
    auto value = node.value<int64_t>();
    if (!node.is_integer() || !value)
        fail(file, node.source(), "key '" + key + "' must be an integer");
    if (*value < INT32_MIN || *value > INT32_MAX)
        fail(file, node.source(), "key '" + key + "' is out of range");
    return static_cast<int>(*value);
}

} // namespace

Scenario parse_scenario(const std::string& text, const std::string& file) {
    toml::table root;
    try {
        root = toml::parse(text, file);
    } catch (const toml::parse_error& e) {
        fail(file, e.source(), std::string(e.description()));
    }

    Scenario scenario;
    scenario.file = file;
    for (auto&& [key_name, node] : root) {
        const std::string key(key_name.str());
        if (key == "time") {
            auto mode = node.value<std::string>();
            if (!node.is_string() || (*mode != "real" && *mode != "virtual"))
                fail(file, node.source(), "key 'time' must be \"real\" or \"virtual\"");
            scenario.time = *mode == "real" ? TimeMode::real : TimeMode::virtual_time;
        } else if (key == "register") {
            const toml::array* list = node.as_array();
            if (!list)
                fail(file, node.source(), "key 'register' must be an array of integers");
            for (const toml::node& item : *list)
                scenario.register_results.push_back(integer(item, file, "register"));
        } else if (key == "ibdev") {
            scenario.ibdev_result = integer(node, file, "ibdev");
        } else if (key == "replies") {
            const toml::table* table = node.as_table();
            if (!table)
                fail(file, node.source(), "key 'replies' must be a table");
            for (auto&& [query_name, replies] : *table) {
                const std::string query(query_name.str());
                const std::string where = "replies.\"" + query + "\"";
                const toml::array* list = replies.as_array();
                if (!list)
                    fail(file, replies.source(), "key '" + where + "' must be an array of strings");
                auto& queue = scenario.replies[query];
                for (const toml::node& item : *list) {
                    auto reply = item.value<std::string>();
                    if (!item.is_string())
                        fail(file, item.source(), "key '" + where + "' must hold strings");
                    queue.push_back(to_bytes(*reply, file, item.source(), query));
                }
            }
        } else if (key == "delays") {
            const toml::table* table = node.as_table();
            if (!table)
                fail(file, node.source(), "key 'delays' must be a table");
            for (auto&& [query_name, delay] : *table) {
                const std::string query(query_name.str());
                const std::string where = "delays.\"" + query + "\"";
                int ms = integer(delay, file, where);
                if (ms < 0)
                    fail(file, delay.source(), "key '" + where + "' must not be negative");
                scenario.delays_ms[query] = ms;
            }
        } else if (key == "model") {
            const toml::table* table = node.as_table();
            if (!table)
                fail(file, node.source(), "key 'model' must be a table");
            for (auto&& [setting_name, setting] : *table) {
                const std::string name(setting_name.str());
                const std::string where = "model." + name;
                if (name == "enabled") {
                    if (!setting.is_boolean())
                        fail(file, setting.source(), "key '" + where + "' must be true or false");
                    scenario.model.enabled = *setting.value<bool>();
                } else if (name == "seed") {
                    int seed = integer(setting, file, where);
                    if (seed < 0)
                        fail(file, setting.source(), "key '" + where + "' must not be negative");
                    scenario.model.seed = static_cast<std::uint64_t>(seed);
                } else if (name == "terminator") {
                    auto t = setting.value<std::string>();
                    if (!setting.is_string() || (*t != "none" && *t != "crlf" && *t != "lf"))
                        fail(file, setting.source(),
                             "key '" + where + "' must be \"none\", \"crlf\" or \"lf\"");
                    scenario.model.terminator = *t == "crlf" ? "\r\n" : *t == "lf" ? "\n" : "";
                } else if (name == "sweep_ms") {
                    int ms = integer(setting, file, where);
                    if (ms < 0)
                        fail(file, setting.source(), "key '" + where + "' must not be negative");
                    scenario.model.sweep_us = static_cast<Micros>(ms) * 1000;
                } else {
                    fail(file, setting_name.source(), "unknown key '" + where + "'");
                }
            }
        } else if (key == "faults") {
            const toml::table* table = node.as_table();
            if (!table)
                fail(file, node.source(), "key 'faults' must be a table");
            for (auto&& [fault_name, fault] : *table) {
                const std::string name(fault_name.str());
                const std::string where = "faults." + name;
                if (name == "ibwrt" || name == "ibrd" || name == "ibonl") {
                    if (fault.value<std::string>() != "error")
                        fail(file, fault.source(), "key '" + where + "' must be \"error\"");
                    (name == "ibwrt"  ? scenario.fail_ibwrt
                     : name == "ibrd" ? scenario.fail_ibrd
                                      : scenario.fail_ibonl) = true;
                } else if (name == "read_limit") {
                    int limit = integer(fault, file, where);
                    if (limit < 0)
                        fail(file, fault.source(), "key '" + where + "' must not be negative");
                    scenario.read_limit = limit;
                } else {
                    fail(file, fault_name.source(), "unknown key '" + where + "'");
                }
            }
        } else {
            fail(file, key_name.source(), "unknown key '" + key + "'");
        }
    }
    return scenario;
}

Scenario load_scenario(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw ScenarioError(file + ": cannot be read");
    std::ostringstream text;
    text << in.rdbuf();
    return parse_scenario(text.str(), file);
}

} // namespace sim
