// The fixed form as data: the caption, the client size, the five controls in tab order and the
// log's font. Both front-ends build their window from this table and repeat none of its numbers.
#pragma once

#include <cstddef>

namespace form {

// Positions and sizes are in twips (1/1440 inch), measured from the client area's top-left.
inline constexpr int twips_per_inch = 1440;

// Twips to pixels at a given resolution; a half pixel rounds up, as the system's own MulDiv
// does. At 96 dots per inch (15 twips a pixel) every value of the form is a whole pixel.
constexpr int to_pixels(int twips, int dots_per_inch) {
    return (twips * dots_per_inch + twips_per_inch / 2) / twips_per_inch;
}

inline constexpr const char16_t* caption = u"Spurious";
inline constexpr int client_width = 8865;
inline constexpr int client_height = 5325;

enum class Kind { push_button, results_log };

struct Control {
    const char* name;
    Kind kind;
    const char16_t* caption; // the initial text of the log
    int left;
    int top;
    int width;
    int height;
    const char16_t* accessible_name;
    const char16_t* description;
};

// In tab order; the focus starts on the first.
inline constexpr Control controls[] = {
    {"Command1", Kind::push_button, u"PRESET", 360, 120, 1515, 495, u"PRESET",
     u"Presets the analyzer and logs that it was preset"},
    {"txtRslt", Kind::results_log, u"", 360, 780, 7995, 4395, u"Results log",
     u"Every heading and every answer of the analyzer, as received; editable, never saved"},
    {"Command2", Kind::push_button, u"Orvanel", 2280, 120, 1575, 495, u"Orvanel",
     u"Measures the spurious table over three frequency ranges and logs it group by group"},
    {"Command3", Kind::push_button, u"Harmonics", 4200, 120, 1575, 495, u"Harmonics",
     u"Measures the harmonics of a 2 GHz fundamental and logs them"},
    {"Command4", Kind::push_button, u"Point F Meas", 6120, 120, 1575, 495, u"Point F Meas",
     u"Measures the marker level at eight fixed frequencies, 1000 to 8000 MHz, and logs one "
     u"answer for each"},
};
inline constexpr std::size_t control_count = sizeof controls / sizeof controls[0];

struct Font {
    const char16_t* face;
    int points;
    int weight; // 400 is normal
    bool italic;
    bool underline;
    bool strike_out;
    int character_set; // 0: Western
};

inline constexpr Font log_font = {u"Lucida Sans Unicode", 9, 400, false, false, false, 0};

// The window's buttons and captions use the system's own font; only the log has one of its own.

// What the user is told, once, when a result no longer fits in the log (caption "Orvanel").
inline constexpr const char16_t* log_full_message =
    u"The results log is full: the results that follow no longer fit in it.\n\n"
    u"Copy what you need from the log (Ctrl+A, Ctrl+C), then clear it (Delete). Nothing is lost "
    u"meanwhile: the results are kept and go into the log as soon as there is room.";

} // namespace form
