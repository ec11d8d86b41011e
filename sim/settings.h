// The analyzer's settings as one table: each setting's name, the command that sets it, its kind,
// its range, its value after a preset and how its query answers. The command handler and the
// scenario loader both work from this table.
#pragma once

#include <limits>
#include <optional>
#include <span>
#include <string>

namespace sim {

struct Settings {
    double centre_hz = 0;
    double span_hz = 0;
    double rbw_hz = 0;
    double vbw_hz = 0;
    double reference_db = 0;
    bool offset_on = false;
    double offset_db = 0;
    std::string detector;
    double scale_db = 0;
    double table = 0;
    bool spurious_on = false;
    bool harmonics_on = false;
    double harmonics = 0;
    double fundamental_hz = 0;
};

enum class Kind {
    frequency,         // a number in Hz, or with HZ, KZ, MZ or GZ
    frequency_or_auto, // the same, or AUTO: the analyzer keeps the value it has
    level,             // a number in dB, or with DB or DM
    number,            // a plain number
    whole,             // a plain whole number
    count,             // a plain number, of which the analyzer keeps the whole part
    on_off,            // ON or OFF
    choice,            // one of the setting's words
};

enum class Answer { none, scientific, fixed, whole, word };

// What a measurement has to forget once a setting goes in.
enum class Forgets {
    nothing,
    ranges_when_switched_on,
    harmonics_when_switched_on,
    harmonics_when_set,
    harmonics_when_changed
};

inline constexpr double unbounded = std::numeric_limits<double>::infinity();

struct Setting {
    const char* name;   // in a scenario's [settings] table
    const char* header; // the command; two settings may share one, the first that reads wins
    Kind kind;
    double low = -unbounded;
    double high = unbounded;
    bool low_included = true;
    double preset = 0; // for on_off 0 or 1, for a choice the index of its word
    Answer answer = Answer::none;
    double Settings::*number = nullptr;
    bool Settings::*flag = nullptr;
    std::string Settings::*word = nullptr;
    const char* const* words = nullptr; // a choice's words, ending with nullptr
    Forgets forgets = Forgets::nothing;

    bool in_range(double value) const;
};

std::span<const Setting> setting_table();
const Setting* find_setting(const std::string& name);

// Every setting as a preset leaves it.
Settings preset_settings();

enum class Applied { unreadable, out_of_range, kept, set };

// Reads a command's parameters into the setting; nothing changes unless the result is `set`.
Applied apply(const Setting& setting, const std::string& args, Settings& settings);
// The answer to the setting's query.
std::string answer(const Setting& setting, const Settings& settings);

} // namespace sim
