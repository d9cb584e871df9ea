// UTF-16 code units of UTF-8 text, and texts mended into valid UTF-8, both counting a byte
// that is not UTF-8 as one character.
#include "project/text.h"
#include "project/utf8.h"

#include <gtest/gtest.h>

namespace brevant {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

struct Case {
    const char* what;
    std::string_view text;
    uint64_t units;
    std::string valid; // with every "?" standing for U+FFFD
};

const Case CASES[] = {
    {"empty", "", 0, ""},
    {"ASCII", "module m;", 9, "module m;"},
    {"two-byte letter", "/* \xC3\xA9 */", 7, "/* \xC3\xA9 */"},
    {"three-byte sign", "\xE2\x82\xAC", 1, "\xE2\x82\xAC"},
    {"largest three-byte character", "\xEF\xBF\xBF", 1, "\xEF\xBF\xBF"},
    {"four-byte emoji takes a surrogate pair", "a\xF0\x9F\x98\x80z", 4, "a\xF0\x9F\x98\x80z"},
    {"largest code point", "\xF4\x8F\xBF\xBF", 2, "\xF4\x8F\xBF\xBF"},
    {"NUL is a character", std::string_view("a\0b", 3), 3, std::string("a\0b", 3)},
    {"Latin-1 letter", "caf\xE9;", 5, "caf?;"},
    {"lone continuation bytes", "\x80\xBF", 2, "??"},
    {"sequence cut by the end", "ab\xE2\x82", 4, "ab??"},
    {"sequence cut by ASCII", "\xE2\x82x", 3, "??x"},
    {"four-byte lead cut short", "\xF0\x9F\x98", 3, "???"},
    {"overlong two bytes", "\xC0\x80", 2, "??"},
    {"overlong three bytes", "\xE0\x80\xAF", 3, "???"},
    {"overlong four bytes", "\xF0\x80\x80\xAF", 4, "????"},
    {"surrogate", "\xED\xA0\x80", 3, "???"},
    {"beyond U+10FFFF", "\xF4\x90\x80\x80", 4, "????"},
    {"bytes that are never UTF-8", "\xF5\xFF\xFE", 3, "???"},
    {"valid after invalid", "\xE9\xC3\xA9", 2, "?\xC3\xA9"},
};

TEST(Utf8, CountsUtf16UnitsAndMendsInvalidBytesOneEach) {
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(utf16_length(c.text), c.units);
        const std::string valid = valid_utf8(c.text);
        EXPECT_EQ(valid, replace_each(c.valid, '?', REPLACEMENT));
        // A mended text has as many characters as the original counted: U+FFFD is one unit.
        EXPECT_EQ(utf16_length(valid), c.units);
    }
}

} // namespace
} // namespace brevant
