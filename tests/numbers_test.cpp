// Numbers read from the analyzer's answers.
#include "measure/numbers.h"
#include "tests/support/fake_window.h"

#include <gtest/gtest.h>

#include <string>

using testing_support::utf8;

TEST(LeadingNumber, ReadsTheNumberAStatusReplyBeginsWith) {
    const struct {
        std::u16string text;
        int16_t value;
    } cases[] = {
        {u"160", 160},
        {u"+32\n", 32},
        {u"  \t 128       ", 128},
        {u"1 6\t0", 160}, // blanks, tabs and line feeds are skipped wherever they stand
        {u"\n\n32", 32},
        {u"32\r0", 32}, // a carriage return stops the number
        {u"\r32", 0},
        {u"2.5", 2}, // halves go to the even neighbour
        {u"3.5", 4},
        {u"-2.5", -2},
        {u"2.51", 3},
        {u"1.2.3", 1}, // a second point stops
        {u"", 0},
        {u"          ", 0},
        {u"abc", 0},
        {u"+", 0},
        {u".", 0},
        {u"-", 0},
        {u".5", 0},
        {u".51", 1},
        {u"5.", 5},
        {u"-0", 0},
        {u"12abc", 12},
        {u"0x10", 0},
        {u"1e2", 100}, // an exponent counts only with digits
        {u"1.5E+1", 15},
        {u"2e", 2},
        {u"2e+", 2},
        {u"1e400", 0}, // outside the 16-bit range counts as 0
        {u"1e-400", 0},
        {u"32767", 32767},
        {u"32767.4", 32767},
        {u"32767.5", 0},
        {u"32768", 0},
        {u"-32768", -32768},
        {u"-32769", 0},
        {u"nan", 0},
        {u"inf", 0},
        {u"99999999999999999999999999", 0},
        {std::u16string(u"4\0"
                        u"5",
                        3),
         4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("text \"" + utf8(c.text) + "\"");
        EXPECT_EQ(leading_number(c.text), c.value);
    }
}

TEST(AnswerCount, IsTheWholeTrimmedAnswerAsOneNumberOrZero) {
    const struct {
        std::u16string text;
        int16_t count;
    } cases[] = {
        {u"3", 3},
        {u" 3\r\n", 3},
        {u"3\n", 3},
        {u"\t\t3  \t", 3},
        {u"3" + std::u16string(99, u' '), 3},
        {u"+3", 3},
        {u"-1", -1},
        {u"0", 0},
        {u"2.5", 2},
        {u"3.5", 4},
        {u"3.0", 3},
        {u"3e1", 30},
        {u"", 0},
        {std::u16string(100, u' '), 0},
        {u"abc", 0},
        {u"3 4", 0},
        {u"3abc", 0},
        {u"1 6", 0},
        {u"+", 0},
        {u".", 0},
        {u"-0", 0},
        {u"nan", 0},
        {u"inf", 0},
        {u"0x10", 0},
        {u"1e400", 0},
        {u"32767", 32767},
        {u"32768", 0},
        {u"-32768", -32768},
        {u"-32769", 0},
        {std::u16string(u"3\0", 2), 0},
        {u"\u00B3", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("text \"" + utf8(c.text) + "\"");
        EXPECT_EQ(answer_count(c.text), c.count);
    }
}
