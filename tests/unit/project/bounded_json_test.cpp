// JSON within bounds: the nesting refused while parsing, and the size and depth of log text.
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "project/bounded_json.h"

namespace brevant {
namespace {

using nlohmann::json;

/// `depth` arrays, one inside the other, around `core`.
std::string nested(size_t depth, std::string_view core = "") {
    return std::string(depth, '[') + std::string(core) + std::string(depth, ']');
}

TEST(BoundedJson, NestingBeyondTheBoundIsRefused) {
    struct Case {
        std::string text;
        bool accepted;
    } cases[] = {
        {nested(MAX_JSON_DEPTH, "1"), true},
        {nested(MAX_JSON_DEPTH + 1), false},
        {nested(100000), false}, // a 200 KB frame
        {R"({"a":)" + nested(MAX_JSON_DEPTH - 1) + "}", true},
        {R"({"a":)" + nested(MAX_JSON_DEPTH) + "}", false},
        {std::string(MAX_JSON_DEPTH + 1, '[') + "1", false}, // refused before the error
        {R"({"a":[[1],[2]],"b":{"c":{}}})", true},
        {"\"" + std::string(MAX_JSON_DEPTH + 1, '[') + "\"", true}, // brackets in a string
    };
    for (const Case& c : cases) {
        const std::optional<json> value = parse_bounded_json(c.text);
        EXPECT_EQ(value.has_value(), c.accepted) << c.text.substr(0, 40);
        if (value) {
            EXPECT_EQ(*value, json::parse(c.text));
        }
    }
}

TEST(BoundedJson, SyntaxErrorsThrowAsTheLibraryDoes) {
    for (const char* text : {"", "{", "{} trailing", "\"\xff\"", "// comment\n{}", "[1,]"}) {
        EXPECT_THROW(parse_bounded_json(text), json::parse_error) << text;
    }
}

TEST(BoundedJson, FirstValueOfAStream) {
    std::istringstream object(R"({"a": 1} trailing {garbage)");
    EXPECT_EQ(parse_first_bounded_json(object), json({{"a", 1}}));

    std::istringstream deep(nested(100000));
    EXPECT_EQ(parse_first_bounded_json(deep), std::nullopt);

    std::istringstream empty("");
    EXPECT_THROW(parse_first_bounded_json(empty), json::parse_error);
}

// Within the depth bound the log text is the library's own text, in every layout.
TEST(BoundedJson, LogTextIsTheLibrarysTextWithinTheBounds) {
    const json values[] = {
        json::parse(
            R"({"b":[1,2.5,-3,true,null,[],{}],"a":{"x":"y"},"é":"\"\\\b\f\n\r\t\u0001\u001f\u007f/ü"})"),
        json::parse(nested(LOG_TEXT_DEPTH, "1")),
        json::array(),
        json::object(),
        json("text"),
        json(1e300),
        json(nullptr),
    };
    for (const json& value : values) {
        for (int indent : {-1, 0, 2, 4})
            EXPECT_EQ(log_text(value, indent, std::string::npos), value.dump(indent))
                << value.dump() << indent;
    }
}

TEST(BoundedJson, DeeperLevelsAreElided) {
    const json value = json::parse(R"({"a":)" + nested(LOG_TEXT_DEPTH, "1") + R"(,"b":{"c":{}}})");
    const std::string expected =
        R"({"a":)" + nested(LOG_TEXT_DEPTH - 1, "[…]") + R"(,"b":{"c":{}}})";
    EXPECT_EQ(log_text(value), expected);
}

TEST(BoundedJson, LongTextIsCutWithItsWholeLength) {
    const json value = {{"text", std::string(10000, 'x')}};
    const std::string whole = value.dump();
    EXPECT_EQ(log_text(value),
              fmt::format("{}… ({} bytes)", whole.substr(0, LOG_TEXT_LIMIT), whole.size()));
    EXPECT_EQ(log_text(value, -1, 75),
              fmt::format("{}… ({} bytes)", whole.substr(0, 75), whole.size()));
    EXPECT_EQ(clip_text(std::string(5000, 'y'), 10), "yyyyyyyyyy… (5000 bytes)");
    EXPECT_EQ(clip_text("short"), "short");
    EXPECT_EQ(clip_text(std::string(LOG_TEXT_LIMIT, 'z')), std::string(LOG_TEXT_LIMIT, 'z'));
}

// 256 chains of 200 levels: some 100 KB of input whose indented text runs to hundreds of
// megabytes. The log text stays within its limit, and the length it reports is the length of
// the whole (elided) text.
TEST(BoundedJson, IndentedTextOfADeepValueStaysSmall) {
    std::string text = "[";
    for (int chain = 0; chain < 256; ++chain)
        text += (chain ? "," : "") + nested(200);
    text += "]";
    const json value = json::parse(text);
    const std::string logged = log_text(value, 4);
    const std::string whole = log_text(value, 4, std::string::npos);
    EXPECT_LT(logged.size(), LOG_TEXT_LIMIT + 40);
    EXPECT_EQ(logged, fmt::format("{}… ({} bytes)", whole.substr(0, LOG_TEXT_LIMIT), whole.size()));
    EXPECT_EQ(fmt::format("{}", LogJson{value, 4}), logged);
}

} // namespace
} // namespace brevant
