// What the click benchmarks of both platforms share: the buttons clicked, and the row of one
// button's clicks through one side against the stand-in alone, round by round.
#pragma once

#include <string>
#include <vector>

namespace bench {

struct ClickButton {
    const char* name;
    const char* label;
};
inline constexpr ClickButton click_buttons[] = {{"Command1", "PRESET"}, {"Command3", "Harmonics"}};

// The row of `figure`: the side's clicks against the stand-in's of the same rounds. For an
// adapter that restarts when opened (`start_ms` its start, else 0), the wait beyond the
// stand-in's click, held against that start.
void report_clicks(const std::string& figure, const std::vector<double>& side_ms,
                   const std::vector<double>& alone_ms, double start_ms);
// The goal of such a row, for a row that could not be measured.
std::string click_goal(double start_ms);

} // namespace bench
