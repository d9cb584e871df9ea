// Tests of the definition snapshot: the name under the cursor read from a text, and the
// answers given from a finished compile while the files they point into are unchanged.
#include <gtest/gtest.h>

#include "compile/cached_compilation.h"
#include "compile/definition_snapshot.h"
#include "compile/hand_project.h"
#include "project/project.h"
#include "project/regular_file.h"
#include "support/temp_dir.h"

namespace brevant {
namespace {

using testing::cache_compilation;
using testing::TempDir;

TEST(NameAt, ReadsAnInstantiatedNameOrAnIncludeUnderTheCursor) {
    const std::string_view text = "module top;\n"                            // 0
                                  "  alu u_alu ();\n"                        // 1
                                  "  \\weird+name u_w ();\n"                 // 2
                                  "  `include \"defs.svh\"\n"                // 3
                                  "  (* keep *) /* é */ alu #(1) u2 ();\r\n" // 4
                                  "  8'd3\n"                                 // 5
                                  "  x = alu::y;\n"                          // 6
                                  "endmodule : alu\n"                        // 7
                                  "  alu\n";                                 // 8
    struct Case {
        const char* what;
        uint64_t line, character;
        std::optional<std::string> instantiated;
        std::optional<std::string> include;
    };
    const Case cases[] = {
        {"first character", 1, 2, "alu", {}},
        {"inside", 1, 3, "alu", {}},
        {"just after", 1, 5, "alu", {}},
        {"escaped identifier, without its backslash", 2, 6, "weird+name", {}},
        {"escaped identifier, on its backslash", 2, 2, "weird+name", {}},
        {"include line at its backquote", 3, 2, {}, "defs.svh"},
        {"include line just after its closing quote", 3, 21, {}, "defs.svh"},
        {"after an attribute and a comment with a two-byte letter, in UTF-16 units",
         4,
         22,
         "alu",
         {}},
        {"instance name", 1, 7, {}, {}},
        {"blank before the name", 1, 1, {}, {}},
        {"declaration header", 0, 8, {}, {}},
        {"beyond the include line's end", 3, 22, {}, {}},
        {"a number", 5, 2, {}, {}},
        {"a package scope", 6, 7, {}, {}},
        {"a declaration's end label", 7, 13, {}, {}},
        {"nothing after the name on its line", 8, 3, {}, {}},
        {"beyond the last line", 12, 0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<NameAtCursor> at = name_at(text, c.line, c.character);
        if (c.instantiated) {
            ASSERT_TRUE(at);
            EXPECT_EQ(at->kind, NameAtCursor::Kind::Instantiated);
            EXPECT_EQ(at->name, *c.instantiated);
        }
        else if (c.include) {
            ASSERT_TRUE(at);
            EXPECT_EQ(at->kind, NameAtCursor::Kind::Include);
            EXPECT_EQ(at->name, *c.include);
        }
        else {
            EXPECT_FALSE(at);
        }
    }
}

TEST(Declares, FindsADeclarationOfTheNameOnly) {
    struct Case {
        std::string_view text;
        bool declared;
    };
    const Case cases[] = {
        {"module alu;", true},
        {"module automatic alu #(1);", true},
        {"interface\n  alu (input a);", true},
        {"package alu;", true},
        {"program static alu;", true},
        {"module \\alu ;", true},
        {"  alu u ();", false},
        {"module alu_2;", false},
        {"module top; alu u (); endmodule", false},
        {"endmodule alu", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(declares(c.text, "alu"), c.declared);
    }
}

class Snapshot : public ::testing::Test {
protected:
    void SetUp() override {
        // "./" names the header beside the includer, as the plain name does.
        top = dir.write("top.sv", "`include \"./defs.svh\"\nmodule top;\n  alu u ();\nendmodule\n");
        defs = dir.write("defs.svh", "`define DEFS 1\n");
        alu = dir.write("alu.sv", "module alu;\nendmodule\n");
        testing::add_unit(project, dir.path(), {}, true)->include_names.add(defs);
        cache_compilation(project, {alu, top});
        snapshot = make_definition_snapshot(project, project.cached_compilation);
    }

    /// The answer at `line`, `character` of top.sv, with `edited` the editor's texts.
    std::optional<std::vector<Location>> answer(uint64_t line, uint64_t character,
                                                const DefinitionSnapshot::EditedTexts& edited) {
        auto newest = [&](const std::filesystem::path& file) -> std::optional<std::string> {
            if (auto held = edited.find(file); held != edited.end())
                return held->second;
            std::string text;
            if (read_regular_file(file, text))
                return std::nullopt;
            return text;
        };
        return snapshot->answer(top, line, character, newest, edited);
    }

    TempDir dir;
    Project project;
    std::shared_ptr<const DefinitionSnapshot> snapshot;
    std::filesystem::path top, defs, alu;
};

TEST_F(Snapshot, AnswersAsTheCompileWouldWhileTheDeclaringFileIsUnchanged) {
    const std::vector<Location> declared = project.find_definition(top, 2, 3);
    ASSERT_EQ(declared.size(), 1U);
    EXPECT_EQ(answer(2, 3, {}), declared);
    // The editor's text of the requesting file counts, and the instance may have moved.
    EXPECT_EQ(answer(3, 5, {{top, "`include \"./defs.svh\"\nmodule top;\n\n  alu u ();\n"}}),
              declared);
    // The editor holds the declaring file with the text it was compiled from.
    EXPECT_EQ(answer(2, 3, {{alu, "module alu;\nendmodule\n"}}), declared);
    EXPECT_EQ(answer(0, 3, {}), project.find_definition(top, 0, 3));
    EXPECT_EQ(answer(0, 3, {}), std::vector<Location>{file_start(defs)});
}

TEST_F(Snapshot, LeavesToTheNextCompileWhatItCannotVouchFor) {
    struct Case {
        const char* what;
        uint64_t line, character;
        DefinitionSnapshot::EditedTexts edited;
    };
    const Case cases[] = {
        {"the declaring file was edited", 2, 3, {{alu, "\nmodule alu;\nendmodule\n"}}},
        {"another edited file declares the name", 2, 3, {{dir.path() / "b.sv", "module alu;"}}},
        {"a name the compile does not declare", 2, 7, {}},
        {"nothing under the cursor", 3, 9, {}},
        {"an include name no unit lists", 0, 3, {{top, "`include \"other.svh\"\n"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(answer(c.line, c.character, c.edited));
    }
    // The declaring file changed on the disk.
    dir.write("alu.sv", "module alu; endmodule\n");
    EXPECT_FALSE(answer(2, 3, {}));
}

} // namespace
} // namespace brevant
