// Tests of the completion proposals: matching against the line, ranges, the keyword table
// and the module instantiation snippets.
#include <gtest/gtest.h>

#include "compile/cached_compilation.h"
#include "project/project.h"
#include "server/completion_items.h"
#include "server/message.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace brevant {
namespace {

using testing::cache_compilation;
using testing::LogCapture;
using testing::TempDir;

// The current project, holding a compilation of a few modules, for one test.
class Completion : public ::testing::Test {
protected:
    void SetUp() override {
        current_project = std::make_shared<Project>();
        // A fresh Project becomes the shared current project, and one file is compiled into it.
        // The file declares the modules fifo, m, mod_a and Mod_b and the interface mod_if. The
        // tests expect exactly four modules from list_modules, so the interface is never offered.
        cache_compilation(
            *current_project,
            {dir.write("design.sv",
                       "module fifo #(parameter W = 8, parameter D) (input clk, rst, output q);\n"
                       "endmodule\n"
                       "module m; endmodule\n"
                       "module mod_a (input a); endmodule\n"
                       "module Mod_b; endmodule\n"
                       "interface mod_if; endinterface\n")});
    }
    void TearDown() override {
        // Resetting the shared project here keeps one test's compilation from leaking into the
        // next.
        current_project.reset();
    }

    TempDir dir;
};

// Labels are collected in item order, so each comparison below checks ordering as well as content.
std::vector<std::string> labels(const std::vector<CompletionItem>& items) {
    std::vector<std::string> result;
    for (const CompletionItem& item : items)
        result.push_back(item.label);
    return result;
}

// The "$" case expects these rows in exactly this order, which is their order in
// STATIC_COMPLETIONS.
const std::vector<std::string> SYSTEM_TASKS = {"$info",    "$warning", "$error",  "$fatal",
                                               "$display", "$write",   "$strobe", "$monitor"};

// The whole trimmed line must be a prefix of a label, compared case-sensitively. That is why
// "assign x = mo" matches nothing, "Mod" finds only Mod_b, and "mod" misses Mod_b. Matching static
// rows come before modules, as in "final" then "fifo". Two rows share the label "generate".
// Trailing spaces and "\r" are trimmed too.
TEST_F(Completion, MatchesTheWholeTrimmedLineAgainstLabels) {
    struct Case {
        const char* line;
        uint64_t character;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"    mod", 7, {"module", "mod_a"}},
        {"module", 6, {"module"}},
        {"assign x = mo", 13, {}},
        {"Mod", 3, {"Mod_b"}},
        {"generate", 8, {"generate", "generate"}},
        {"typedef e", 9, {"typedef enum"}},
        {"\tfi  \r", 3, {"final", "fifo"}},
        {"$", 1, SYSTEM_TASKS},
        {"always_", 7, {"always_comb", "always_ff"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(
            labels(build_completion_items(c.line, 0, c.character, current_project->list_modules())),
            c.expected);
    }
}

// An empty or whitespace-only line matches every row. The static rows come first in table order,
// then the modules in byte order, so "Mod_b" sorts before the lowercase names. Every item gets an
// empty range at the cursor.
TEST_F(Completion, BlankLineOffersEveryRowThenEveryModule) {
    for (std::string_view line : {"", " \t \t"}) {
        auto items = build_completion_items(line, 5, 2, current_project->list_modules());
        // The 4 is the module count; the interface mod_if adds nothing.
        ASSERT_EQ(items.size(), STATIC_COMPLETIONS.size() + 4);
        for (size_t i = 0; i < STATIC_COMPLETIONS.size(); ++i) {
            EXPECT_EQ(items[i].label, STATIC_COMPLETIONS[i].label);
            // System tasks are functions, the other rows keywords.
            EXPECT_EQ(items[i].kind, STATIC_COMPLETIONS[i].label.starts_with('$')
                                         ? CompletionItemKind::Function
                                         : CompletionItemKind::Keyword);
        }
        const std::vector<std::string> all = labels(items);
        std::vector<std::string> modules(all.begin() + STATIC_COMPLETIONS.size(), all.end());
        EXPECT_EQ(modules, (std::vector<std::string>{"Mod_b", "fifo", "m", "mod_a"}));
        for (const CompletionItem& item : items)
            EXPECT_EQ(item.range, (Range{{5, 2}, {5, 2}}));
    }
}

// The range starts at the typed word or at the cursor, whichever comes first, and ends at
// whichever comes last. For "    module" with the cursor at 2, it runs from 2 to the word's end at
// 10. For "  mod" with the cursor at 0, it runs from 0 to 5.
TEST_F(Completion, RangeHoldsTheTypedWordAndTheCursor) {
    struct Case {
        const char* line;
        uint64_t character;
        Range expected;
    };
    const Case cases[] = {
        {"    mod", 7, {{3, 4}, {3, 7}}},
        {"mod", 3, {{3, 0}, {3, 3}}},
        // The cursor inside the typed word: the whole word is replaced.
        {"module", 3, {{3, 0}, {3, 6}}},
        // The cursor before or after the word: the range stretches to it.
        {"    module", 2, {{3, 2}, {3, 10}}},
        {"  mod", 0, {{3, 0}, {3, 5}}},
        {"mod   ", 6, {{3, 0}, {3, 6}}},
        // Nothing typed: the items go in at the cursor.
        {"    ", 2, {{3, 2}, {3, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.line << " @" << c.character);
        auto items =
            build_completion_items(c.line, 3, c.character, current_project->list_modules());
        // Without this check an empty result would pass the range loop trivially.
        ASSERT_FALSE(items.empty());
        for (const CompletionItem& item : items)
            EXPECT_EQ(item.range, c.expected);
    }
}

// For "mod", the keyword row comes first and the one matching module, mod_a, second. Both use
// insert_text_format 2, the LSP snippet format. The keyword detail has two spaces after the dash,
// while the module detail has one.
TEST_F(Completion, ItemsCarryTheirKindDetailAndDescription) {
    auto items = build_completion_items("mod", 0, 3, current_project->list_modules());
    ASSERT_EQ(items.size(), 2U);
    const CompletionItem& keyword = items[0];
    EXPECT_EQ(keyword.kind, CompletionItemKind::Keyword);
    EXPECT_EQ(keyword.detail, " -  Define a module");
    EXPECT_EQ(keyword.description, "HDL Corvella");
    EXPECT_EQ(keyword.insert_text_format, 2U);
    EXPECT_EQ(keyword.new_text, "module ${1:name}(\n  ${2:input logic clk},\n  ${3:input logic "
                                "rst}\n);\n  ${0}\nendmodule : ${1:name}");
    const CompletionItem& module = items[1];
    EXPECT_EQ(module.kind, CompletionItemKind::Module);
    EXPECT_EQ(module.detail, " - Module instantiation");
    EXPECT_EQ(module.description, "HDL Corvella");
    EXPECT_EQ(module.insert_text_format, 2U);
    // The instance name takes tab stop 1 and the single port takes 2.
    EXPECT_EQ(module.new_text, "mod_a ${1:instance_name} (\n  .a(${2:a})\n);\n$0");
}

// Only matching static rows are logged at info, each with its insert text, so "module" is absent
// for "fi". Modules are logged at debug even when they do not match, as "m" shows.
TEST_F(Completion, LogsEachConsideredRowAndModule) {
    LogCapture log;
    build_completion_items("fi", 0, 2, current_project->list_modules());
    EXPECT_TRUE(log.has("info", "Considering static completion: final"));
    EXPECT_TRUE(log.has("info", "Insert text: final begin\n  ${0}\nend"));
    EXPECT_EQ(log.count("info", "Considering static completion: module"), 0U);
    EXPECT_TRUE(log.has("debug", "Considering module: m"));
    EXPECT_TRUE(log.has("debug", "Considering module: fifo"));
}

// An escaped module name is offered as it is written, and its instance is written so that
// it compiles; a module declared alike in two files is offered once.
TEST(CompletionOfTheProjectsModules, EscapedNamesAndModulesDeclaredTwice) {
    TempDir dir;
    current_project = std::make_shared<Project>();
    // Two files are compiled together: "twice" is declared in both, and "\weird+name" has an
    // escaped port "\a+b".
    cache_compilation(*current_project,
                      {dir.write("a.sv", "module \\weird+name (input \\a+b , output q);\n"
                                         "endmodule\nmodule twice (input a); endmodule\n"),
                       dir.write("b.sv", "module twice (input a); endmodule\n"
                                         "module weirdo; endmodule\n")});
    struct Case {
        const char* line;
        std::vector<std::string> expected;
    };
    // A typed "wei" matches the escaped name past its leading backslash. The escaped name sorts
    // first because a backslash is below "w" in byte order.
    const Case cases[] = {
        {"\\wei", {"\\weird+name"}},
        {"wei", {"\\weird+name", "weirdo"}},
        {"tw", {"twice"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(labels(build_completion_items(c.line, 0, std::string_view(c.line).size(),
                                                current_project->list_modules())),
                  c.expected);
    }
    // In the snippet each backslash of an escaped name is doubled. The space that ends an escaped
    // identifier is kept. Ports q and \a+b take tab stops 4 and 2.
    const auto items = build_completion_items("\\w", 0, 2, current_project->list_modules());
    ASSERT_EQ(items.size(), 1U);
    EXPECT_EQ(
        items[0].new_text,
        "\\\\weird+name ${1:instance_name} (\n  .\\\\a+b (${2:\\\\a+b }),\n  .q(${4:q})\n);\n$0");
    // Converting to plain text undoes the doubling and folds each newline and its indentation into
    // one space.
    EXPECT_EQ(plain_text(items[0].new_text),
              "\\weird+name instance_name ( .\\a+b (\\a+b ), .q(q) );");
    // A plain TEST has no TearDown, so the shared project is reset by hand.
    current_project.reset();
}

TEST(CompletionWithoutModules, OffersTheKeywordRows) {
    // With no modules, an empty line yields exactly the static rows.
    EXPECT_EQ(build_completion_items("", 0, 0, {}).size(), STATIC_COMPLETIONS.size());
}

TEST(InstantiationSnippet, NumbersParametersInstanceAndPortsApart) {
    struct Case {
        const char* what;
        ModuleInfo module;
        const char* expected;
    };
    const Case cases[] = {
        {"parameters and ports",
         {"fifo", {"clk", "rst", "q"}, {{"W", "8"}, {"D", std::nullopt}}},
         "fifo #(\n  .W(${1:8}),\n  .D(${2:})\n) ${3:instance_name} (\n  .clk(${4:clk}),\n  "
         ".rst(${6:rst}),\n  .q(${8:q})\n);\n$0"},
        {"neither parameters nor ports", {"m", {}, {}}, "m ${1:instance_name} (\n);\n$0"},
        {"ports only start at 2",
         {"p", {"a", "b"}, {}},
         "p ${1:instance_name} (\n  .a(${2:a}),\n  .b(${4:b})\n);\n$0"},
        {"parameters only",
         {"q", {}, {{"T", "logic [7:0]"}}},
         "q #(\n  .T(${1:logic [7:0]})\n) ${2:instance_name} (\n);\n$0"},
        {"snippet syntax in names and defaults is escaped",
         {"my$mod", {"a$b"}, {{"N", "$clog2(16)"}, {"S", "\"}\\\""}}},
         "my\\$mod #(\n  .N(${1:\\$clog2(16)}),\n  .S(${2:\"\\}\\\\\"})\n) ${3:instance_name} "
         "(\n  .a\\$b(${4:a\\$b})\n);\n$0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(instantiation_snippet(c.module), c.expected);
    }
}

// Each placeholder is replaced by its default text, recursively, and $0 or ${0} disappears. Line
// breaks with their indentation become single spaces, and a break just before a final $0 is
// dropped. Escapes are undone. Text like "${x}" that is not a numbered tab stop stays as written.
// An unclosed placeholder keeps its text.
TEST(PlainText, TabStopsTakeTheirDefaultTextOnOneLine) {
    const std::pair<const char*, const char*> cases[] = {
        {"${1:label}: assert property (${0:expr});", "label: assert property (expr);"},
        {"final begin\n  ${0}\nend", "final begin end"},
        {"\\$info(\"${0:message}\");", "$info(\"message\");"},
        {"fifo #(\n  .W(${1:8}),\n  .D(${2:})\n) ${3:instance_name} (\n  .clk(${4:clk}),\n  "
         ".q(${6:q})\n);\n$0",
         "fifo #( .W(8), .D() ) instance_name ( .clk(clk), .q(q) );"},
        {"module ${1:name}(\n  ${2:input logic clk},\n  ${3:input logic rst}\n);\n  "
         "${0}\nendmodule : ${1:name}",
         "module name( input logic clk, input logic rst ); endmodule : name"},
        // What the instantiation snippet escapes comes back as it was.
        {"my\\$mod #(\n  .N(${1:\\$clog2(16)}),\n  .S(${2:\"\\}\\\\\"})\n) ${3:instance_name} "
         "(\n);\n$0",
         "my$mod #( .N($clog2(16)), .S(\"}\\\") ) instance_name ( );"},
        // Placeholders inside placeholders, and text that only looks like snippet syntax.
        {"${1:a ${2:b} c}", "a b c"},
        {"cost $ ${x} \\n }", "cost $ ${x} \\n }"},
        {"unclosed ${1:text", "unclosed text"},
        {"", ""},
    };
    for (const auto& [snippet, plain] : cases)
        EXPECT_EQ(plain_text(snippet), plain) << snippet;
}

TEST(PlainText, MakesAnItemPlainText) {
    // The item is built positionally: the label, kind, empty range, snippet text, format 2, empty
    // detail and description.
    CompletionItem item{
        "m", CompletionItemKind::Module, {}, "m ${1:instance_name} (\n);\n$0", 2, "", "HDL"};
    make_plain_text(item);
    EXPECT_EQ(item.new_text, "m instance_name ( );");
    // Format 1 is the LSP plain-text format, matching the converted text.
    EXPECT_EQ(item.insert_text_format, 1U);
}

// The table has 31 rows, with "generate" at index 18 and "$info" at 23. The "$" in system-task
// insert texts is escaped so that it is not read as a tab stop.
TEST(StaticCompletions, SystemTaskRowsEscapeTheirDollarSign) {
    ASSERT_EQ(STATIC_COMPLETIONS.size(), 31U);
    const StaticCompletion& info = STATIC_COMPLETIONS[23];
    EXPECT_EQ(info.label, "$info");
    EXPECT_EQ(info.description, " Insert info message");
    EXPECT_EQ(info.insert_text, "\\$info(\"${0:message}\");");
    const StaticCompletion& loop = STATIC_COMPLETIONS[18];
    EXPECT_EQ(loop.label, "generate");
    // The repeated ${1:i} ties every use of the loop variable to one tab stop.
    EXPECT_EQ(loop.insert_text,
              "genvar ${1:i};\ngenerate\n  for (${1:i} = 0; ${1:i} < ${2:nloop}; ${1:i} = ${1:i} + "
              "1) begin : ${3:block}\n    ${0}\n  end\nendgenerate");
    // Every description starts with a space.
    for (const StaticCompletion& row : STATIC_COMPLETIONS)
        EXPECT_EQ(row.description.substr(0, 1), " ") << row.label;
}

// A reply to a completion request is written as text; it is the text that json::dump
// writes of the same reply.
TEST_F(Completion, TheReplyTextIsTheJsonWritersText) {
    const std::vector<CompletionItem> items =
        build_completion_items("", 2, 0, current_project->list_modules());
    // With the four modules added, the result exceeds the 31 static rows, so module items are
    // covered too.
    ASSERT_GT(items.size(), 31u);
    nlohmann::json objects = nlohmann::json::array();
    for (const CompletionItem& item : items)
        objects.push_back(to_json(item));
    const std::string list = completion_list_text(items);
    // The hand-written list text must match the JSON writer byte for byte, and so must the empty
    // list.
    EXPECT_EQ(list, completion_list(objects).dump());
    EXPECT_EQ(completion_list_text({}), completion_list().dump());
    // The request id is echoed as given, whether it is a number, a string or null.
    for (nlohmann::json id : {nlohmann::json(7), nlohmann::json("7"), nlohmann::json(nullptr)}) {
        const nlohmann::json request = {{"id", id}, {"method", "textDocument/completion"}};
        EXPECT_EQ(make_reply_text(request, list),
                  make_reply(request, completion_list(objects)).dump());
    }
}

} // namespace
} // namespace brevant
