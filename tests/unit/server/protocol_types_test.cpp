// The JSON writers of the protocol value types, compared as compact texts (members sorted).
#include "server/protocol_types.h"

#include <limits>

#include <gtest/gtest.h>

namespace brevant {
namespace {

TEST(ProtocolTypes, WritersProduceTheSortedCompactTexts) {
    const auto max = std::numeric_limits<uint64_t>::max();
    CompletionItem keyword{
        "module", CompletionItemKind::Keyword, {{0, 4}, {0, 7}}, "module $1", 2, "", "HDL"};
    CompletionItem module{"fifo", CompletionItemKind::Module, {}, "fifo", 2, "d", "HDL"};
    CompletionItem task{"$info", CompletionItemKind::Function, {}, "\\$info", 2, "", "HDL"};

    struct Case {
        nlohmann::json written;
        const char* expected;
    } cases[] = {
        {to_json(Position{3, 7}), R"({"character":7,"line":3})"},
        {to_json(Position{max, 0}), R"({"character":0,"line":18446744073709551615})"},
        {to_json(Range{}), R"({"end":{"character":0,"line":0},"start":{"character":0,"line":0}})"},
        {to_json(Range{{5, 0}, {1, 0}}), // written unchanged even when reversed
         R"({"end":{"character":0,"line":1},"start":{"character":0,"line":5}})"},
        {to_json(Location{"/p/a.sv", {}}),
         R"({"range":{"end":{"character":0,"line":0},"start":{"character":0,"line":0}},"uri":"file:///p/a.sv"})"},
        {to_json(Location{"/p/a b.sv", {}})["uri"], R"("file:///p/a%20b.sv")"},
        {to_json(Location{"/p/caf\xE9.sv", {}})["uri"], R"("file:///p/caf%E9.sv")"},
        {to_json(Location{"", {}})["uri"], R"("file://")"},
        {to_json(keyword),
         R"({"insertTextFormat":2,"kind":14,"label":"module","labelDetails":{"description":"HDL","detail":""},"textEdit":{"newText":"module $1","range":{"end":{"character":7,"line":0},"start":{"character":4,"line":0}}}})"},
        // The protocol's CompletionItemKind numbers.
        {to_json(module)["kind"], "9"},
        {to_json(task)["kind"], "3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.written.dump(), c.expected);
}

TEST(ProtocolTypes, CompletionTextsAreWrittenAsValidUtf8) {
    // A module's default value from a Latin-1 file: the item can be sent all the same.
    CompletionItem item{
        "caf\xE9", CompletionItemKind::Module, {}, "caf\xE9 #(.S(\"\xE9\"))", 2, "\xFF", "HDL"};
    const nlohmann::json written = to_json(item);
    EXPECT_EQ(written["label"], "caf\xEF\xBF\xBD");
    EXPECT_EQ(written["textEdit"]["newText"], "caf\xEF\xBF\xBD #(.S(\"\xEF\xBF\xBD\"))");
    EXPECT_EQ(written["labelDetails"]["detail"], "\xEF\xBF\xBD");
    EXPECT_NO_THROW(written.dump());
}

// Completion lists are written as text item by item; the text is the one json::dump
// writes of the same items, whatever their texts hold.
TEST(ProtocolTypes, ItemTextsAreTheJsonWritersTexts) {
    const auto max = std::numeric_limits<uint64_t>::max();
    const CompletionItem items[] = {
        {"module",
         CompletionItemKind::Keyword,
         {{0, 4}, {0, 7}},
         "module ${1:name}(\n);\n${0}",
         2,
         " -  Define",
         "HDL"},
        {"q\"uote\\",
         CompletionItemKind::Module,
         {{max, max}, {0, 1}},
         "a\tb\rc\bd\fe\x01\x1f\x7f",
         1,
         "",
         "HDL"},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80",
         CompletionItemKind::Function,
         {},
         "caf\xE9 \xFF",
         2,
         "\xC0\xAF",
         "HDL"},
    };
    for (const CompletionItem& item : items) {
        std::string text;
        append_json_text(item, text);
        EXPECT_EQ(text, to_json(item).dump()) << item.label;
    }
}

} // namespace
} // namespace brevant
