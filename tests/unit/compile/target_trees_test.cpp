// One syntax tree per target: what one file leaves unfinished stays in that file; macros,
// directives and declarations outside modules still reach the files after it; trees are
// kept across compiles while their text and what they were given stay the same.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <slang/ast/Compilation.h>
#include <slang/ast/symbols/CompilationUnitSymbols.h>
#include <slang/syntax/SyntaxTree.h>

#include "compile/directive_state.h"
#include "compile/hand_project.h"
#include "compile/target_trees.h"
#include "project/project.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace brevant {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::TempDir;

using testing::Seen;
using testing::seen;

struct Fixture : testing::OneUnitProject {
    fs::path target(std::string_view name, std::string_view text) {
        return OneUnitProject::target("p/" + std::string(name), text);
    }
    /// The editor's text of a file, as a document message leaves it.
    void edit(const fs::path& path, std::string text) {
        principal->buffers[path] = std::move(text);
        project.touched_documents.insert(path);
    }
    void close(const fs::path& path) {
        principal->buffers.erase(path);
        project.touched_documents.insert(path);
    }
    std::vector<DiagnosticRecord> compile() {
        return project.collect_diagnostics();
    }
    /// Compiles, and expects diagnostics, every one of them in `file`.
    void expect_diagnostics_only_in(const fs::path& file) {
        auto records = compile();
        EXPECT_FALSE(records.empty());
        for (const auto& record : records)
            EXPECT_EQ(record.file, file) << record.message;
    }
    size_t parsed() const {
        return project.target_trees->parsed_last_time();
    }
    std::vector<std::string> module_names() {
        std::vector<std::string> names;
        for (const ModuleInfo& module : project.list_modules())
            names.push_back(module.name);
        return names;
    }
};

constexpr std::string_view MODULE_A = "module a(input logic clk);\n"
                                      "  logic q;\n"
                                      "  always_ff @(posedge clk) q <= 1'b0;\n"
                                      "endmodule\n";
constexpr std::string_view MODULE_B = "module b;\n  logic x;\n  assign x = 1'b1;\nendmodule\n";
constexpr std::string_view MODULE_C = "module c;\n  a u_a (.clk(1'b0));\n  b u_b ();\nendmodule\n";
// What a user has typed into a.sv so far: a block left open.
constexpr std::string_view UNFINISHED_A = "module a(input logic clk);\n"
                                          "  logic q;\n"
                                          "  always_ff @(posedge clk) begin\n";

// Wherever the unfinished file stands among the targets, its error is reported in it, and
// every other file keeps its modules and reports nothing.
class UnfinishedFile : public ::testing::TestWithParam<size_t> {};

TEST_P(UnfinishedFile, StaysInItsOwnFile) {
    Fixture f;
    std::vector<std::pair<std::string, std::string_view>> files = {
        {"b.sv", MODULE_B}, {"c.sv", MODULE_C}, {"d.sv", "module d;\nendmodule\n"}};
    files.insert(files.begin() + static_cast<long>(GetParam()), {"a.sv", MODULE_A});
    fs::path a;
    for (const auto& [name, text] : files) {
        auto path = f.target(name, text);
        if (name == "a.sv")
            a = path;
    }
    EXPECT_TRUE(f.compile().empty());

    f.edit(a, std::string(UNFINISHED_A));
    f.expect_diagnostics_only_in(a);
    EXPECT_EQ(f.module_names(), (std::vector<std::string>{"a", "b", "c", "d"}));
}

INSTANTIATE_TEST_SUITE_P(FirstMiddleLast, UnfinishedFile, ::testing::Values(0, 2, 3));

TEST(TargetTrees, MacrosAndUnitDeclarationsReachLaterFilesAlsoWhileOneIsUnfinished) {
    Fixture f;
    f.target("defs.sv", "`define WIDTH 4\n"
                        "typedef logic [`WIDTH-1:0] word_t;\n"
                        "function automatic word_t invert(word_t w); return ~w; endfunction\n");
    auto a = f.target("a.sv", MODULE_A);
    f.target("user.sv", "module user;\n"
                        "  word_t w;\n"
                        "  logic [`WIDTH-1:0] v;\n"
                        "  assign v = invert(w);\n"
                        "endmodule\n");
    EXPECT_TRUE(f.compile().empty());

    f.edit(a, std::string(UNFINISHED_A));
    f.expect_diagnostics_only_in(a);
}

TEST(TargetTrees, ADeclarationOutsideModulesIsSeenBeforeItIsWritten) {
    // As with all files in one tree, a later file's declaration is found from a module body.
    Fixture f;
    f.target("user.sv", "module user;\n  later_t v;\nendmodule\n");
    f.target("types.sv", "typedef logic [3:0] later_t;\n");
    EXPECT_TRUE(f.compile().empty());
}

TEST(TargetTrees, DirectivesReachLaterFiles) {
    Fixture f;
    f.target("first.sv", "`timescale 1ns/10ps\n`default_nettype none\nmodule first; endmodule\n");
    f.target("second.sv", "module second;\n  assign implicit_net = 1'b0;\nendmodule\n");
    auto records = f.compile();
    // `default_nettype none forbids the implicit net in the second file.
    EXPECT_EQ(seen(records), (Seen{{"second.sv", "UndeclaredIdentifier", 2}}));
    auto compilation = f.project.compile();
    ASSERT_TRUE(compilation);
    const auto* second =
        (*compilation)->tryGetDefinition("second", (*compilation)->getRoot()).definition;
    ASSERT_NE(second, nullptr);
    const auto& definition = second->as<slang::ast::DefinitionSymbol>();
    ASSERT_TRUE(definition.timeScale);
    EXPECT_EQ(definition.timeScale->toString(), "1ns / 10ps");
}

TEST(TargetTrees, AnUndefinedProjectMacroStaysUndefinedInLaterFiles) {
    Fixture f;
    f.project.macros = {"MODE=1"};
    f.target("first.sv", "`undef MODE\nmodule first; endmodule\n");
    f.target("second.sv", "module second;\n"
                          "`ifdef MODE\n"
                          "  missing_module u ();\n"
                          "`endif\n"
                          "endmodule\n");
    EXPECT_TRUE(f.compile().empty());
}

TEST(TargetTrees, OnlyTheEditedFileIsParsedAgainUnlessItsMacrosChange) {
    Fixture f;
    auto a = f.target("a.sv", "`define GIVEN 1\nmodule a; endmodule\n");
    f.target("b.sv", "module b; logic [`GIVEN:0] x; endmodule\n");
    f.target("c.sv", "module c; endmodule\n");
    f.compile();
    EXPECT_EQ(f.parsed(), 3u);

    f.compile();
    EXPECT_EQ(f.parsed(), 0u);

    // A change inside the module leaves the macros as they were.
    f.edit(a, "`define GIVEN 1\nmodule a; logic y; endmodule\n");
    f.compile();
    EXPECT_EQ(f.parsed(), 1u);

    // A changed macro reaches every file after it.
    f.edit(a, "`define GIVEN 2\nmodule a; logic y; endmodule\n");
    f.compile();
    EXPECT_EQ(f.parsed(), 3u);
}

// The editor's text of a file counts as the disk's when it is the same text: a document
// opened, or edited and undone, then closed, reads as the trees read it.
TEST(TargetTrees, TheDiagnosticsStayCurrentWhileEveryTextReadsTheSame) {
    Fixture f;
    f.dir.write("p/inc/defs.svh", "`define GOOD 1\n");
    f.principal->header_files.push_back(f.dir.path() / "p/inc/defs.svh");
    const std::string a_text = "`include \"defs.svh\"\nmodule a;\nendmodule\n";
    auto a = f.target("a.sv", a_text);
    // Long enough that the texts of the edits below never outweigh it (a new source
    // manager would parse everything again).
    f.target("b.sv", "module b;\n//" + std::string(1000, ' ') + "\nendmodule\n");
    EXPECT_FALSE(f.project.diagnostics_current()) << "nothing collected yet";
    f.compile();
    EXPECT_TRUE(f.project.diagnostics_current());

    f.edit(a, a_text); // opened
    EXPECT_TRUE(f.project.diagnostics_current());
    f.edit(f.dir.path() / "p/inc/defs.svh", "`define GOOD 1\n"); // an included file opened
    EXPECT_TRUE(f.project.diagnostics_current());
    f.compile();
    EXPECT_EQ(f.parsed(), 0u);

    f.edit(a, a_text + "// typed\n");
    EXPECT_FALSE(f.project.diagnostics_current());
    f.compile();
    EXPECT_EQ(f.parsed(), 1u);
    f.edit(a, a_text); // undone
    EXPECT_FALSE(f.project.diagnostics_current()) << "the last compile read the edit";
    f.compile();
    f.close(a); // the disk's text is the one compiled
    EXPECT_TRUE(f.project.diagnostics_current());
    f.compile();
    EXPECT_EQ(f.parsed(), 0u);

    f.edit(f.dir.path() / "p/inc/defs.svh", "`define BAD 1\n");
    EXPECT_FALSE(f.project.diagnostics_current());
}

// Whatever the last collection has not seen makes its diagnostics stale.
TEST(TargetTrees, AnythingTheLastCollectionDidNotSeeMakesItsDiagnosticsStale) {
    using Change = std::function<void(Fixture&)>;
    // Lists change by a rescan, which counts as a new layout.
    const std::vector<std::pair<std::string, Change>> changes = {
        {"a target gone",
         [](Fixture& f) {
             f.principal->target_files.pop_back();
             ++f.project.layout_version;
         }},
        {"a new target",
         [](Fixture& f) {
             f.target("c.sv", "module c;\nendmodule\n");
             ++f.project.layout_version;
         }},
        {"a file on disk changed and then opened",
         [](Fixture& f) {
             f.edit(f.dir.write("p/b.sv", "module b;\n  logic x;\nendmodule\n"),
                    "module b;\n  logic x;\nendmodule\n");
         }},
        {"a file read by no tree, made since",
         [](Fixture& f) { f.edit(f.dir.write("p/late.svh", "`define LATE\n"), "`define LATE\n"); }},
        {"an exclusion", [](Fixture& f) { f.project.excluded_paths.push_back("/elsewhere"); }},
        {"a project macro", [](Fixture& f) { f.project.macros.push_back("M=1"); }},
        {"a project suppression",
         [](Fixture& f) {
             DiagnosticRecord suppression;
             suppression.code = "UnknownModule";
             f.project.project_suppressions.push_back(suppression);
         }},
        {"a root unit", [](Fixture& f) { testing::add_unit(f.project, f.dir.path() / "q", {}); }},
        {"a compile since that was not collected",
         [](Fixture& f) {
             f.project.cached_compilation.reset();
             EXPECT_TRUE(f.project.compile());
         }},
    };
    for (const auto& [name, change] : changes) {
        Fixture f;
        f.target("a.sv", "module a;\nendmodule\n");
        f.target("b.sv", "module b;\nendmodule\n");
        // A file that no tree reads, there before the compile, opened with its own text.
        const auto old = f.dir.write("p/old.svh", "`define OLD\n");
        fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::minutes(1));
        f.edit(old, "`define OLD\n");
        f.compile();
        ASSERT_TRUE(f.project.diagnostics_current()) << name;
        change(f);
        EXPECT_FALSE(f.project.diagnostics_current()) << name;
    }

    Fixture failed; // no targets: the compile fails
    failed.compile();
    EXPECT_FALSE(failed.project.diagnostics_current());
}

// Only what the editor touched is looked at between compiles, so that a message that
// compiles nothing costs next to nothing; a file changed on the disk behind the editor's
// back is read by the next compile, which looks at every file.
TEST(TargetTrees, AFileChangedBehindTheEditorsBackIsReadByTheNextCompile) {
    Fixture f;
    f.target("a.sv", "module a;\nendmodule\n");
    f.target("b.sv", "module b;\nendmodule\n");
    f.compile();
    f.dir.write("p/b.sv", "module b;\n  missing m ();\nendmodule\n");
    EXPECT_TRUE(f.project.diagnostics_current());
    f.expect_diagnostics_only_in(f.dir.path() / "p/b.sv");
    EXPECT_EQ(f.parsed(), 1u);
}

TEST(TargetTrees, AnEditedFileIsReportedUnderItsOwnPath) {
    Fixture f;
    auto a = f.target("a.sv", "module a;\nendmodule\n");
    f.target("b.sv", "module b;\nendmodule\n");
    f.compile();
    for (int edition = 0; edition < 3; ++edition) {
        f.edit(a, "module a;\n  undeclared_" + std::to_string(edition) + " u ();\nendmodule\n");
        auto records = f.compile();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records.front().file, a);
        EXPECT_EQ(records.front().start.line, 1u);
    }
}

TEST(TargetTrees, AFileChangedOnDiskIsReadAgain) {
    Fixture f;
    auto a = f.target("a.sv", "module a;\nendmodule\n");
    f.compile();
    // A different size tells the new text apart even within the file system's time grain.
    f.dir.write("p/a.sv", "module a;\n  missing_module u ();\nendmodule\n");
    EXPECT_EQ(seen(f.compile()), (Seen{{"a.sv", "UnknownModule", 2}}));
}

TEST(TargetTrees, AHeaderChangeParsesEverythingAfresh) {
    Fixture f;
    f.dir.write("p/inc/defs.svh", "`define GOOD 1\n");
    f.principal->header_files.push_back(f.dir.path() / "p/inc/defs.svh");
    f.target("a.sv", "`include \"defs.svh\"\nmodule a;\n`ifndef GOOD\n  missing u ();\n`endif\n"
                     "endmodule\n");
    EXPECT_TRUE(f.compile().empty());

    // Whatever else holds the last compile's trees is told to let them go first.
    size_t released = 0;
    f.project.releasing_trees = [&] { ++released; };
    f.edit(f.dir.path() / "p/inc/defs.svh", "`define BAD 1\n");
    LogCapture log;
    EXPECT_EQ(seen(f.compile()), (Seen{{"a.sv", "UnknownModule", 4}}));
    EXPECT_TRUE(log.has_part("info", "Parsing every target afresh: text of"));
    EXPECT_EQ(released, 1U);
    f.edit(f.dir.path() / "p/a.sv", "module a;\nendmodule\n");
    f.compile();
    EXPECT_EQ(released, 1U) << "a target's edit keeps the other trees";
}

TEST(TargetTrees, AFreshSourceManagerOnceOldTextsOutweighTheLiveOnes) {
    Fixture f;
    auto a = f.target("a.sv", "module a;\nendmodule\n");
    f.target("b.sv", "module b;\nendmodule\n");
    f.compile();
    auto first = f.project.source_manager;
    // Each edit leaves the text before it behind in the source manager: a 200-byte text
    // outweighs the two live ones at the third edit, and a new source manager follows.
    LogCapture log;
    size_t edits = 0;
    while (f.project.source_manager == first && edits < 10) {
        f.edit(a,
               "module a;\n//" + std::string(200, ' ') + std::to_string(++edits) + "\nendmodule\n");
        EXPECT_TRUE(f.compile().empty());
    }
    EXPECT_EQ(edits, 4u);
    EXPECT_TRUE(log.has_part("info", "Parsing every target afresh: texts of earlier edits"));
}

TEST(TargetTrees, AnUnreadableTargetIsLeftOutAndTheOthersCompile) {
    Fixture f;
    f.target("a.sv", "module a;\n  missing u ();\nendmodule\n");
    f.principal->target_files.push_back(f.dir.path() / "p/gone.sv");
    LogCapture log;
    EXPECT_EQ(seen(f.compile()), (Seen{{"a.sv", "UnknownModule", 2}}));
    EXPECT_TRUE(
        log.has_part("warning", "Target file cannot be read, left out of the compilation: " +
                                    (f.dir.path() / "p/gone.sv").string()));
}

// Text in another encoding ends where its comments and strings end: a Latin-1 letter is
// one byte, not the first of a sequence that takes the end of the comment along.
TEST(TargetTrees, LatinOneTextEndsWhereItsCommentsAndStringsEnd) {
    Fixture f;
    f.target("latin.sv", "/* caf\xe9 */\n"
                         "module latin;\n"
                         "  string s = \"caf\xe9\";\n"
                         "  missing u ();\n"
                         "endmodule\n");
    EXPECT_EQ(seen(f.compile()), (Seen{{"latin.sv", "InvalidUTF8Seq", 1},
                                       {"latin.sv", "InvalidUTF8Seq", 3},
                                       {"latin.sv", "UnknownModule", 4}}));
}

// The state a tree leaves is the one its directives set, whatever it was given; and the
// preamble written for a state gives that state back.
TEST(DirectiveState, IsReadFromTheTextAndWrittenBack) {
    struct Case {
        std::string_view text;
        std::string_view preamble;
    } cases[] = {
        {"module m; endmodule\n", ""},
        {"`timescale 1 ns / 1 ps\n", "`timescale 1ns/1ps\n"},
        {"`timescale 1ps/1ns\n", ""}, // precision coarser than the unit: slang ignores it
        {"`default_nettype none\n", "`default_nettype none\n"},
        {"`default_nettype tri1\n", "`default_nettype tri1\n"},
        {"`unconnected_drive pull1\n", "`unconnected_drive pull1\n"},
        {"`unconnected_drive pull1\n`nounconnected_drive\n", ""},
        {"`celldefine\nmodule m; endmodule\n", "`celldefine\n"},
        {"`celldefine\n`endcelldefine\n", ""},
        {"`timescale 1us/1ns\n`default_nettype none\n`resetall\n", ""},
        {"`begin_keywords \"1364-2005\"\n", "`begin_keywords \"1364-2005\"\n"},
        {"`begin_keywords \"1364-2005\"\n`end_keywords\n", ""},
        {"`begin_keywords \"1364-2005\"\n`resetall\n", "`begin_keywords \"1364-2005\"\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        auto path = dir.write("t.sv", c.text);
        auto tree = slang::syntax::SyntaxTree::fromFile(path.string());
        ASSERT_TRUE(tree.has_value());
        DirectiveState state = DirectiveState::after(**tree, DirectiveState{});
        EXPECT_EQ(state.preamble(), c.preamble) << c.text;

        auto written = dir.write("preamble.sv", state.preamble());
        auto again = slang::syntax::SyntaxTree::fromFile(written.string());
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(DirectiveState::after(**again, DirectiveState{}), state) << c.text;
    }
}

} // namespace
} // namespace brevant
