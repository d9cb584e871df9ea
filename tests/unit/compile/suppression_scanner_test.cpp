// The rules by which suppression comments are found in a file's text, and how their names
// become diagnostic codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compile/suppressions.h"

namespace brevant {
namespace {

// One found comment: whether it is file-scoped, and its names in order.
struct Expected {
    bool file_scope;
    std::vector<std::string> names;
};

struct ScanCase {
    const char* label;
    std::string text;
    std::vector<Expected> comments;
};

// Each case gives the comments expected in the order they appear. For example, "(A B)" gives one
// name "AB", because a blank inside a name is dropped and only a comma or parenthesis ends it. An
// empty "()" gives a single empty name.
const std::vector<ScanCase> SCAN_CASES = {
    {"marker right after the slashes",
     "//@suppress(UnknownModule)\n",
     {{false, {"UnknownModule"}}}},
    {"marker after other text",
     "x; // see: @suppress(UnknownModule)\n",
     {{false, {"UnknownModule"}}}},
    {"file marker", "// @file_suppress(A, B)\n", {{true, {"A", "B"}}}},
    {"list without parentheses", "// @suppress A,B,\n", {{false, {"A", "B"}}}},
    {"name ended only by comma or parenthesis", "// @suppress(A B)\n", {{false, {"AB"}}}},
    {"blanks and tabs inside a name",
     "// @suppress(Unknown \t\v\fModule)\n",
     {{false, {"UnknownModule"}}}},
    {"last name without an end is dropped", "// @suppress(A, B\n", {{false, {"A"}}}},
    {"empty parentheses give one empty name", "// @suppress()\n", {{false, {""}}}},
    {"second marker is list text",
     "// @suppress(A) @file_suppress(B)\n",
     {{false, {"A", "@file_suppressB"}}}},
    {"doubled at sign breaks the marker", "// @@suppress(A)\n", {}},
    {"broken partial marker hides the next one", "// @supp@suppress(A)\n", {}},
    {"marker after a broken run and a blank", "// @sup @suppress(A)\n", {{false, {"A"}}}},
    {"letter case of the marker matters", "// @Suppress(A)\n", {}},
    {"block comment ignored", "/* @suppress(A) */\n/*\n// @suppress(B)\n*/\n", {}},
    {"marker inside a string literal", "$display(\"// @suppress(A)\");\n", {}},
    {"string with escaped quote then a comment",
     "s = \"\\\" //\"; // @suppress(A)\n",
     {{false, {"A"}}}},
    {"escaped identifier holding slashes", "wire \\a//b ; // @suppress(A)\n", {{false, {"A"}}}},
    {"macro quote does not open a string", "`define S `\"x // @suppress(A)\n", {{false, {"A"}}}},
    {"comment ends at the line break", "// @suppress(A\n, B)\n", {{false, {}}}},
    {"comment ends at a carriage return",
     "// @suppress(A)\r\n// @file_suppress(B)\r\n",
     {{false, {"A"}}, {true, {"B"}}}},
    {"last line without a line break", "module m; endmodule // @suppress(A)", {{false, {"A"}}}},
    {"last line ended by the buffer's NUL", std::string("// @suppress(A)\0", 16), {{false, {"A"}}}},
    {"bytes outside ASCII are passed over",
     "// @sup\xc3\xa9press(Unknown\xc3\xa9Module)\n",
     {{false, {"UnknownModule"}}}},
    {"a Latin-1 letter before the end of a block comment",
     "/* caf\xe9 */ a; // @suppress(A)\n",
     {{false, {"A"}}}},
    {"a Latin-1 letter before the end of a string",
     "s = \"caf\xe9\"; // @suppress(A)\n",
     {{false, {"A"}}}},
    {"two comments in order",
     "a; // @suppress(A)\nb; // @file_suppress(B,C)\n",
     {{false, {"A"}}, {true, {"B", "C"}}}},
};

// SCOPED_TRACE names the failing case in the test output.
TEST(SuppressionScanner, RecognisesTheSameCommentsAsTheRules) {
    for (const auto& test : SCAN_CASES) {
        SCOPED_TRACE(test.label);
        auto found = find_suppression_comments(test.text);
        // Asserting the count first stops the case before the loop below could index past either
        // list.
        ASSERT_EQ(found.size(), test.comments.size());
        for (size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].file_scope, test.comments[i].file_scope);
            EXPECT_EQ(found[i].names, test.comments[i].names);
        }
    }
}

// A comment's end is the offset of its terminator. Here that is the '\r' of the CRLF pair for the
// first comment, and text.size() for the second, which has no line break.
TEST(SuppressionScanner, CommentEndsAtItsLineBreakOrTheEndOfTheText) {
    std::string text = "a;\n  // @suppress(A)\r\nb; // @suppress(B)";
    auto found = find_suppression_comments(text);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].end, text.find('\r'));
    EXPECT_EQ(found[1].end, text.size());

    // With a trailing NUL the end stays at the old text size, so the NUL is not part of the
    // comment.
    std::string with_nul = text + '\0';
    found = find_suppression_comments(with_nul);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[1].end, text.size());
}

// Names match case-sensitively and in full: a lower-case first letter or a missing last letter
// finds nothing. An empty name, as "@suppress()" yields, resolves to no code.
TEST(SuppressionScanner, NamesResolveExactlyAgainstSlangsTable) {
    auto codes = find_diag_codes_by_name("UnknownModule");
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_EQ(slang::toString(codes[0]), "UnknownModule");

    EXPECT_TRUE(find_diag_codes_by_name("unknownModule").empty());
    EXPECT_TRUE(find_diag_codes_by_name("UnknownModul").empty());
    EXPECT_TRUE(find_diag_codes_by_name("").empty());
}

} // namespace
} // namespace brevant
