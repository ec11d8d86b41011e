// The window as the operator must find it, written out here once for the window tests of both
// front-ends. Deliberately not taken from the program's own form table: a wrong table must fail.
#pragma once

namespace expected_form {

inline constexpr const char* caption = "Spurious";
// The client area in pixels at 96 dots per inch (15 twips a pixel): 8865 by 5325 twips.
inline constexpr int client_width_px = 591;
inline constexpr int client_height_px = 355;

struct Control {
    const char* name;
    bool is_button;
    const char* caption; // a button's caption is also what a screen reader names it
    // At 96 dots per inch.
    int left_px, top_px, width_px, height_px;
};

// In tab order.
inline constexpr Control controls[] = {
    {"Command1", true, "PRESET", 24, 8, 101, 33},
    {"txtRslt", false, "", 24, 52, 533, 293},
    {"Command2", true, "Orvanel", 152, 8, 105, 33},
    {"Command3", true, "Harmonics", 280, 8, 105, 33},
    {"Command4", true, "Point F Meas", 408, 8, 105, 33},
};

// At 144 dots per inch (10 twips a pixel) the form's odd values fall on half pixels, which round
// up: the client area is 886.5 by 532.5 pixels, shown as 887 by 533.
inline constexpr int fine_dpi = 144;
inline constexpr int client_width_px_at_144 = 887;
inline constexpr int client_height_px_at_144 = 533;

struct Pixels {
    const char* name;
    int left, top, width, height;
};

// In tab order.
inline constexpr Pixels controls_at_144[] = {
    {"Command1", 36, 12, 152, 50},  {"txtRslt", 36, 78, 800, 440},  {"Command2", 228, 12, 158, 50},
    {"Command3", 420, 12, 158, 50}, {"Command4", 612, 12, 158, 50},
};

inline constexpr const char* log_font_face = "Lucida Sans Unicode";
inline constexpr int log_font_points = 9;
inline constexpr int log_font_weight = 400;
inline constexpr int log_font_character_set = 0;

// The version record of the program file.
inline constexpr const char* version_text = "1.00";
inline constexpr unsigned version_numbers[4] = {1, 0, 0, 0};
inline constexpr const char* product_name = "Orvanel";
inline constexpr const char* application_title = "Orvanel";

} // namespace expected_form
