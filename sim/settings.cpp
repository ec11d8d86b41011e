/*
 * Holds the table that describes the analyzer's settings and the functions that work from it. A
 * row names the member of Settings it governs through a member pointer, so presetting, applying a
 * command and answering a query need no code of their own per setting. apply sends switches and
 * choices to apply_word and reads other kinds as numbers, which are checked before they are
 * stored. The table is constant; values live in the Settings object the caller passes in.
 */
#include "sim/settings.h"

#include "sim/command_text.h"

#include <cmath>

namespace sim {

namespace {

// The order matters: the detector row's preset is an index into this list, and 3 selects NRM. The
// closing nullptr ends the loops that walk the words.
const char* const detectors[] = {"POS", "NEG", "SMP", "NRM", nullptr};

using S = Settings;

// RO takes ON or OFF, or the offset's level: the switch comes first.
const Setting table[] = {
    {.name = "centre_hz",
     .header = "CF",
     .kind = Kind::frequency,
     .low = 0,
     .preset = 1.5e9,
     .answer = Answer::scientific,
     .number = &S::centre_hz},
    {.name = "span_hz",
     .header = "SP",
     .kind = Kind::frequency,
     .low = 0,
     .preset = 3e9,
     .answer = Answer::scientific,
     .number = &S::span_hz},
    {.name = "rbw_hz",
     .header = "RB",
     .kind = Kind::frequency_or_auto,
     .low = 0,
     .preset = 3e6,
     .answer = Answer::scientific,
     .number = &S::rbw_hz},
    {.name = "vbw_hz",
     .header = "VB",
     .kind = Kind::frequency_or_auto,
     .low = 0,
     .preset = 3e6,
     .answer = Answer::scientific,
     .number = &S::vbw_hz},
    {.name = "reference_db",
     .header = "RL",
     .kind = Kind::level,
     .answer = Answer::fixed,
     .number = &S::reference_db},
    {.name = "offset_on", .header = "RO", .kind = Kind::on_off, .flag = &S::offset_on},
    {.name = "offset_db",
     .header = "RO",
     .kind = Kind::level,
     .answer = Answer::fixed,
     .number = &S::offset_db},
    {.name = "detector",
     .header = "DET",
     .kind = Kind::choice,
     .preset = 3,
     .answer = Answer::word,
     .word = &S::detector,
     .words = detectors},
    {.name = "scale_db",
     .header = "DY",
     .kind = Kind::number,
     .low = 0,
     .low_included = false,
     .preset = 10,
     .answer = Answer::fixed,
     .number = &S::scale_db},
    {.name = "spurious_table",
     .header = "SPRTBL",
     .kind = Kind::count,
     .answer = Answer::whole,
     .number = &S::table},
    {.name = "spurious",
     .header = "SPURI",
     .kind = Kind::on_off,
     .flag = &S::spurious_on,
     .forgets = Forgets::ranges_when_switched_on},
    {.name = "harmonics",
     .header = "HARM",
     .kind = Kind::on_off,
     .flag = &S::harmonics_on,
     .forgets = Forgets::harmonics_when_switched_on},
    {.name = "harmonic_count",
     .header = "HARMNUM",
     .kind = Kind::whole,
     .low = 1,
     .high = 10,
     .preset = 5,
     .answer = Answer::whole,
     .number = &S::harmonics,
     .forgets = Forgets::harmonics_when_set},
    {.name = "fundamental_hz",
     .header = "HRMFNDON",
     .kind = Kind::frequency,
     .low = 0,
     .low_included = false,
     .preset = 1e9,
     .number = &S::fundamental_hz,
     .forgets = Forgets::harmonics_when_changed},
};

// Kinds without a unit share the default. Switches and choices do not get this far, because apply
// hands them to apply_word first.
Unit unit_of(Kind kind) {
    switch (kind) {
    case Kind::frequency:
    case Kind::frequency_or_auto: return Unit::frequency;
    case Kind::level: return Unit::level;
    default: return Unit::plain;
    }
}

Applied apply_word(const Setting& setting, const std::string& args, Settings& settings) {
    const std::string word = upper(args);
    if (setting.kind == Kind::on_off) {
        // Anything but the two words is unreadable and leaves the settings alone. For "RO 5" this
        // row therefore declines, and a caller can go on to offset_db, the next row with the same
        // header.
        if (word != "ON" && word != "OFF")
            return Applied::unreadable;
        settings.*setting.flag = word == "ON";
        return Applied::set;
    }
    // The argument is already in upper case, so a word in the table must be upper case too or it
    // could never match.
    for (const char* const* w = setting.words; *w; ++w) {
        if (word == *w) {
            settings.*setting.word = word;
            return Applied::set;
        }
    }
    return Applied::unreadable;
}

} // namespace

bool Setting::in_range(double value) const {
    // With low 0 excluded, as for scale_db, 0 is refused and 0.1 passes; centre_hz includes its
    // bound and takes 0. The upper bound belongs to the range. NaN fails these comparisons and is
    // out of range.
    return (low_included ? value >= low : value > low) && value <= high;
}

std::span<const Setting> setting_table() { return table; }

const Setting* find_setting(const std::string& name) {
    // The comparison is exact, including case, and an unknown name gives nullptr, which callers
    // must check.
    for (const Setting& s : table)
        if (name == s.name)
            return &s;
    return nullptr;
}

Settings preset_settings() {
    Settings settings;
    for (const Setting& s : table) {
        // The pointer that is set decides how preset is read: as the number itself, as a switch
        // that is on unless 0, or as an index into words. A row with neither number nor flag must
        // therefore have both word and words.
        if (s.number)
            settings.*s.number = s.preset;
        else if (s.flag)
            settings.*s.flag = s.preset != 0;
        else
            settings.*s.word = s.words[static_cast<int>(s.preset)];
    }
    return settings;
}

Applied apply(const Setting& setting, const std::string& args, Settings& settings) {
    if (setting.kind == Kind::on_off || setting.kind == Kind::choice)
        return apply_word(setting, args, settings);
    // AUTO is tested before the number is read, and kept tells the caller that the command was
    // understood although nothing changed.
    if (setting.kind == Kind::frequency_or_auto && upper(args) == "AUTO")
        return Applied::kept;
    std::optional<double> value = read_value(args, unit_of(setting.kind));
    // A fraction makes a whole setting unreadable rather than out of range: for harmonic_count,
    // 2.5 is unreadable, while 11 is readable and fails the range check next.
    if (!value || (setting.kind == Kind::whole && *value != std::floor(*value)))
        return Applied::unreadable;
    if (!setting.in_range(*value))
        return Applied::out_of_range;
    // The only write for numeric kinds, reached after every check, so a refused command leaves the
    // old value. A count of 2.7 is stored as 2.
    settings.*setting.number = setting.kind == Kind::count ? std::trunc(*value) : *value;
    return Applied::set;
}

std::string answer(const Setting& setting, const Settings& settings) {
    switch (setting.answer) {
    case Answer::scientific: return scientific(settings.*setting.number, 6);
    case Answer::fixed: return fixed(settings.*setting.number, 2);
    case Answer::whole: return whole(settings.*setting.number);
    case Answer::word: return settings.*setting.word;
    // Rows without an answer form, such as the switches and fundamental_hz, give an empty string.
    case Answer::none: break;
    }
    return {};
}

} // namespace sim
