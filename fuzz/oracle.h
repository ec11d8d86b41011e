// Numbers in answers, read a second way, as the fuzz targets' reference: the C library's strtod
// on the characters that can make up a decimal number, and its round-to-nearest-even.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace oracle {

inline bool decimal_char(char16_t c) {
    return (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.' || c == u'e' ||
           c == u'E';
}

// What a parsed value gives: the nearest integer, halves to even, when it fits 16 bits.
// (strtod's overflow gives infinity and its underflow a value near 0: both fall out here.)
inline int16_t fit(double value) {
    const double rounded = std::nearbyint(value); // the default mode rounds halves to even
    if (!(rounded >= -32768.0 && rounded <= 32767.0))
        return 0;
    return static_cast<int16_t>(rounded);
}

// The number a status reply begins with, blanks, tabs and line feeds left out wherever they
// stand; strtod reads the longest decimal number at the start.
inline int16_t leading_number(std::u16string_view text) {
    std::string number;
    for (char16_t c : text) {
        if (c == u' ' || c == u'\t' || c == u'\n')
            continue;
        if (!decimal_char(c))
            break;
        number += static_cast<char>(c);
    }
    if (number.empty() || number[0] == 'e' || number[0] == 'E')
        return 0;
    char* end = nullptr;
    const double value = std::strtod(number.c_str(), &end);
    if (end == number.c_str())
        return 0;
    return fit(value);
}

// A count: the answer with blanks, tabs, CR and LF cut from both ends must be one decimal
// number as a whole.
inline int16_t answer_count(std::u16string_view text) {
    auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    std::string number;
    for (char16_t c : text) {
        if (!decimal_char(c))
            return 0;
        number += static_cast<char>(c);
    }
    if (number.empty() || number[0] == 'e' || number[0] == 'E')
        return 0;
    char* end = nullptr;
    const double value = std::strtod(number.c_str(), &end);
    if (end != number.c_str() + number.size())
        return 0;
    return fit(value);
}

} // namespace oracle
