// Tests of the definition snapshot: what it answers while the next compile runs must be
// what go-to-definition answers once that compile is done, for every text the editor may
// hold; where the last compile's trees cannot tell, it answers nothing and the request waits.
#include <gtest/gtest.h>

#include "compile/definition_snapshot.h"
#include "compile/hand_project.h"
#include "project/project.h"

namespace brevant {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view DEFS = "`define WIDTH 8\n";
constexpr std::string_view LEAF = "module leaf;\nendmodule\n";
constexpr std::string_view ALU = "module \\alu+x (input a);\nendmodule\n";
constexpr std::string_view OTHER = "module other;\nendmodule\n";
// Compiled before top: a macro it defines reaches top.
constexpr std::string_view EARLY = "`define MAKE(n) module n; endmodule\n";
constexpr std::string_view TOP = "`include \"defs.svh\"\n" // 0
                                 "module top;\n"           // 1
                                 "  leaf u ();\n"          // 2
                                 "  \\alu+x u_a (.a());\n" // 3
                                 "endmodule\n";            // 4

/// A project of five targets, compiled, and the snapshot of that compile.
class Snapshot : public ::testing::Test {
protected:
    void SetUp() override {
        defs = f.dir.write("p/defs.svh", DEFS);
        testing::add_include_name(*f.principal, defs);
        f.principal->header_files.push_back(defs);
        early = f.target("p/a_early.sv", EARLY);
        leaf = f.target("p/leaf.sv", LEAF);
        alu = f.target("p/alu.sv", ALU);
        other = f.target("p/other.sv", OTHER);
        top = f.target("p/top.sv", TOP);
        f.project.collect_diagnostics();
        f.project.modules_of(f.project.cached_compilation);
        snapshot = make_definition_snapshot(f.project);
        ASSERT_TRUE(snapshot);
    }

    /// The snapshot's answer with the editor holding `open`, then the answer of a compile
    /// of those texts, which the project is left with.
    std::pair<std::optional<std::vector<Location>>, std::vector<Location>>
    both(const fs::path& file, uint64_t line, uint64_t character,
         const std::map<fs::path, std::string>& open) {
        EditorTexts texts;
        for (const auto& [path, text] : open)
            texts.open.emplace(path, EditorTexts::Text{text, print_of(text)});
        auto early_answer = snapshot->definition(file, line, character, texts);
        f.principal->buffers.clear();
        for (const auto& [path, text] : open)
            f.principal->buffers[path] = text;
        f.project.collect_diagnostics();
        return {early_answer, f.project.find_definition(file, line, character)};
    }

    testing::OneUnitProject f;
    fs::path defs, early, leaf, alu, other, top;
    std::shared_ptr<const DefinitionSnapshot> snapshot;
};

TEST_F(Snapshot, AnswersWhatTheCompileOfTheNewestTextsAnswers) {
    struct Case {
        const char* what;
        std::map<fs::path, std::string> open;
        uint64_t line, character;
        size_t locations; // what the compile answers
    };
    const std::string INCLUDE = "`include \"defs.svh\"\n";
    const std::string moved = INCLUDE + "module top;\n\n  leaf u ();\nendmodule\n";
    const Case cases[] = {
        {"nothing edited", {}, 2, 3, 1},
        {"the instance moved down in the edited file", {{top, moved}}, 3, 3, 1},
        {"the include line", {}, 0, 3, 1},
        {"just after an escaped name", {}, 3, 8, 1},
        {"on an escaped name's backslash", {}, 3, 2, 1},
        {"an instance in a disabled branch",
         {{top, INCLUDE + "module top;\n`ifdef NOT_DEFINED\n  leaf u ();\n`endif\nendmodule\n"}},
         3,
         3,
         0},
        {"an instance in the else branch of an undefined macro",
         {{top, INCLUDE + "module top;\n`ifdef WIDTH_X\n`else\n  leaf u ();\n`endif\nendmodule\n"}},
         4,
         3,
         1},
        {"an instance in a macro's body",
         {{top, INCLUDE + "`define INST \\\n  leaf u ();\nmodule top;\nendmodule\n"}},
         2,
         3,
         0},
        {"an instance the parse does not reach",
         {{top, INCLUDE + "module top;\n  leaf u (;\n  leaf v ();\nendmodule\n"}},
         3,
         3,
         1},
        {"a declaration with a comment before its name, in another edited file",
         {{other, "module /* x */ leaf;\nendmodule\n"}},
         2,
         3,
         2},
        {"a declaration made by a macro, in another edited file",
         {{other, "`MAKE(leaf)\n"}},
         2,
         3,
         2},
        {"the declaring file edited", {{leaf, "\n\nmodule leaf;\nendmodule\n"}}, 2, 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto [early_answer, compiled] = both(top, c.line, c.character, c.open);
        ASSERT_TRUE(early_answer);
        EXPECT_EQ(*early_answer, compiled);
        EXPECT_EQ(compiled.size(), c.locations);
    }
}

TEST_F(Snapshot, AClosedDocumentCountsWithTheDisksText) {
    // Compiled with the editor's text, which declares leaf two lines down; then closed
    // without saving, so that the disk's text counts again.
    f.principal->buffers[leaf] = "\n\nmodule leaf;\nendmodule\n";
    f.project.collect_diagnostics();
    f.project.modules_of(f.project.cached_compilation);
    snapshot = make_definition_snapshot(f.project);
    EditorTexts texts;
    texts.closed[leaf] = 1;
    auto early_answer = snapshot->definition(top, 2, 3, texts);
    f.principal->buffers.clear();
    f.project.collect_diagnostics();
    ASSERT_TRUE(early_answer);
    EXPECT_EQ(*early_answer, f.project.find_definition(top, 2, 3));
    EXPECT_EQ(early_answer->front().range.start.line, 0U);
}

TEST_F(Snapshot, WaitsWhereTheCompileCouldReadMore) {
    struct Case {
        const char* what;
        std::map<fs::path, std::string> open;
    };
    const Case cases[] = {
        {"a header edited", {{defs, "`define WIDTH 9\n"}}},
        {"an include line added", {{top, "`include \"other.svh\"\n" + std::string(TOP)}}},
        {"a macro left to the files after", {{early, std::string(EARLY) + "`define MORE 1\n"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EditorTexts texts;
        for (const auto& [path, text] : c.open)
            texts.open.emplace(path, EditorTexts::Text{text, print_of(text)});
        EXPECT_FALSE(snapshot->definition(top, 2, 3, texts));
    }
    // A declaring file changed on the disk since the compile.
    f.dir.write("p/leaf.sv", "module leaf; endmodule\n");
    EXPECT_FALSE(snapshot->definition(top, 2, 3, {}));
}

TEST_F(Snapshot, KnowsTheCompiledFilesAndTheProjectsFolders) {
    EXPECT_TRUE(snapshot->compiled(top));
    EXPECT_TRUE(snapshot->compiled(defs));
    EXPECT_FALSE(snapshot->compiled(f.dir.path() / "p" / "new.sv"));
    EXPECT_TRUE(snapshot->in_project(f.dir.path() / "p" / "new.sv"));
    EXPECT_FALSE(snapshot->in_project(f.dir.path() / "elsewhere.sv"));
    ASSERT_TRUE(snapshot->modules());
    EXPECT_EQ(snapshot->modules()->size(), 4U); // leaf, alu+x, other, top
}

} // namespace
} // namespace brevant
