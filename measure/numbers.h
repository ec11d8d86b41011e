// Numbers in the analyzer's answers.
#pragma once

#include <cstdint>
#include <string_view>

// The number a status or event reply begins with: blanks, tabs and line feeds are skipped
// wherever they stand, a sign, digits, a fraction and an exponent are read up to the first
// character that cannot continue them (a CR, a second point), halves round to even. No digit,
// or a value outside the 16-bit range, gives 0.
int16_t leading_number(std::u16string_view text);

// A count answer: blanks, tabs, CR and LF cut from both ends, the rest one decimal number,
// rounded halves to even. Anything else, or a value outside the 16-bit range, gives 0.
int16_t answer_count(std::u16string_view text);
