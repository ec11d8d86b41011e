#include "measure/numbers.h"

#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

namespace {

bool is_digit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Reads a decimal number (sign, digits, fraction, exponent) from the start of `text` into
// `number` as ASCII; gives how many characters it took, or 0 when no digit came.
template <class Skip>
std::size_t scan_number(std::u16string_view text, std::string& number, Skip skip) {
    std::size_t i = 0;
    auto next = [&]() {
        while (i < text.size() && skip(text[i]))
            ++i;
        return i < text.size() ? text[i] : char16_t(0xFFFF);
    };
    bool digits = false;
    if (char16_t c = next(); c == u'+' || c == u'-') {
        number += static_cast<char>(c);
        ++i;
    }
    while (is_digit(next())) {
        number += static_cast<char>(text[i++]);
        digits = true;
    }
    if (next() == u'.') {
        number += '.';
        ++i;
        while (is_digit(next())) {
            number += static_cast<char>(text[i++]);
            digits = true;
        }
    }
    if (!digits)
        return 0;
    // An exponent counts only with at least one digit; otherwise the number ends before the E.
    std::size_t before_exponent = i;
    if (char16_t c = next(); c == u'E' || c == u'e') {
        std::string exponent = "e";
        ++i;
        if (char16_t s = next(); s == u'+' || s == u'-') {
            exponent += static_cast<char>(s);
            ++i;
        }
        bool exponent_digits = false;
        while (is_digit(next())) {
            exponent += static_cast<char>(text[i++]);
            exponent_digits = true;
        }
        if (exponent_digits)
            number += exponent;
        else
            i = before_exponent;
    }
    return i;
}

// Rounds halves to even and keeps the value only when it fits 16 bits. The text is read without
// regard to the locale: the analyzer's decimal point is always a full stop.
int16_t to_int16(std::string number) {
    // "5." and ".5" are numbers here; give the parser its plain form.
    if (auto point = number.find('.'); point != std::string::npos) {
        if (point + 1 == number.size() || number[point + 1] == 'e')
            number.erase(point, 1);
        else if (point == 0 || number[point - 1] == '+' || number[point - 1] == '-')
            number.insert(point, 1, '0');
    }
    const char* first = number.data();
    const char* last = first + number.size();
    if (first != last && *first == '+')
        ++first;
    double value = 0;
    auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last || !std::isfinite(value))
        return 0;
    double rounded = std::floor(value);
    double fraction = value - rounded;
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(rounded, 2.0) != 0.0))
        rounded += 1.0;
    if (rounded < -32768.0 || rounded > 32767.0)
        return 0;
    return static_cast<int16_t>(rounded);
}

bool is_count_blank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

} // namespace

int16_t leading_number(std::u16string_view text) {
    std::string number;
    auto skip = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\n'; };
    if (scan_number(text, number, skip) == 0)
        return 0;
    return to_int16(number);
}

int16_t answer_count(std::u16string_view text) {
    while (!text.empty() && is_count_blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_count_blank(text.back()))
        text.remove_suffix(1);
    std::string number;
    auto skip_nothing = [](char16_t) { return false; };
    if (scan_number(text, number, skip_nothing) != text.size() || text.empty())
        return 0;
    return to_int16(number);
}
