// Tests of go-to-definition: the construct index and the lookups from an instantiation or
// an include directive.
#include <algorithm>

#include <gtest/gtest.h>

#include "compile/cached_compilation.h"
#include "compile/hand_project.h"
#include "compile/construct_index.h"
#include "project/project.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace brevant {
namespace {

using testing::cache_compilation;
using testing::LogCapture;
using testing::TempDir;

constexpr std::string_view TOP = "`include \"defs.svh\"\n"                   // line 0
                                 "module top;\n"                             // line 1
                                 "  logic a, y;\n"                           // line 2
                                 "  alu u_alu (.a(a), .y(y));\n"             // line 3
                                 "  alu\n"                                   // line 4
                                 "    u_two (.a(a), .y(y));\n"               // line 5
                                 "  bus b_if ();\n"                          // line 6
                                 "  (* keep *) alu u_attr (.a(a), .y(y));\n" // line 7
                                 "endmodule\n";

// alu is declared as a module in two files and as a package in a third.
class Definition : public ::testing::Test {
protected:
    // Writes seven files but compiles only five; unused.sv stays out of the compile, and defs.svh
    // is reached only through top's include.
    void SetUp() override {
        top = dir.write("top.sv", TOP);
        defs = dir.write("defs.svh", "`define DEFS 1\n");
        // This declaration runs from 0:0 to the end of "endmodule" at 2:9.
        alu = dir.write("alu.sv", "module alu(input logic a, output logic y);\n"
                                  "  assign y = a;\n"
                                  "endmodule\n");
        // The leading newline and indent start this declaration at 1:2; its 40 characters end it
        // at 1:42.
        alu_copy = dir.write("alu_copy.sv", "\n  module alu(input a, output y); endmodule\n");
        package = dir.write("pkg.sv", "package alu;\nendpackage : alu\n");
        // The interface spans 0:0 to 1:12, where "endinterface" ends.
        bus = dir.write("bus.sv", "interface bus;\nendinterface\n");
        unused = dir.write("unused.sv", "module unused; alu u (); endmodule\n");

        // A single principal unit rooted at the temp folder; registering defs.svh as an include
        // name lets top's `include "defs.svh" resolve to it.
        auto unit = std::make_shared<RootUnit>();
        unit->root = dir.path();
        unit->principal = true;
        testing::add_include_name(*unit, defs);
        project.root_units[dir.path()] = unit;
        project.principal_unit = unit;

        cache_compilation(project, {alu, alu_copy, package, bus, top});
    }

    // Positions are zero-based lines and characters, as in the line comments on TOP.
    std::vector<Location> at(const std::filesystem::path& file, uint64_t line, uint64_t character) {
        return project.find_definition(file, line, character);
    }

    TempDir dir;
    Project project;
    std::filesystem::path top, defs, alu, alu_copy, package, bus, unused;
};

} // namespace

// Declared in brevant itself, outside the unnamed namespace, so GoogleTest's argument-dependent
// lookup for Location finds it and a failed comparison prints each place as path
// line:character-line:character.
void PrintTo(const Location& location, std::ostream* out) {
    *out << location.path << " " << location.range.start.line << ":"
         << location.range.start.character << "-" << location.range.end.line << ":"
         << location.range.end.character;
}

namespace {

// Builds the expected Location from zero-based start and end positions.
Location place(const std::filesystem::path& path, uint64_t start_line, uint64_t start_character,
               uint64_t end_line, uint64_t end_character) {
    return Location{path, Range{{start_line, start_character}, {end_line, end_character}}};
}

// Orders by path only, so the comparison ignores the order in which find_definition lists
// declarations; each path occurs at most once here, so ties cannot arise.
std::vector<Location> sorted(std::vector<Location> locations) {
    std::ranges::sort(locations, {}, [](const Location& l) { return l.path; });
    return locations;
}

// The lookup goes by name alone, so the package named alu is returned alongside both module
// declarations.
TEST_F(Definition, InstantiationLeadsToEveryDeclarationOfItsName) {
    const std::vector<Location> all_alu = {
        place(alu, 0, 0, 2, 9),
        place(alu_copy, 1, 2, 1, 42),
        place(package, 0, 0, 1, 16),
    };
    struct Case {
        const char* what;
        uint64_t line, character;
    };
    const Case cases[] = {
        {"first character of the module name", 3, 2},
        {"inside the module name", 3, 4},
        {"just after the module name", 3, 5},
        {"module name written on its own line", 4, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(sorted(at(top, c.line, c.character)), sorted(all_alu));
    }
}

// The log line names the construct type MODULE_DECLARATION even though bus is declared as an
// interface.
TEST_F(Definition, InterfaceInstantiationLeadsToTheInterface) {
    LogCapture log;
    EXPECT_EQ(at(top, 6, 2), std::vector<Location>{place(bus, 0, 0, 1, 12)});
    EXPECT_TRUE(log.has("info", "construct found: bus"));
    EXPECT_TRUE(log.has("info", "Construct type: MODULE_DECLARATION"));
}

TEST_F(Definition, PlacesOffTheModuleNameFindNothing) {
    struct Case {
        const char* what;
        std::filesystem::path file;
        uint64_t line, character;
    };
    const Case cases[] = {
        {"instance name", top, 3, 6},
        {"port connection", top, 3, 15},
        {"instance name on the line after the module name", top, 5, 5},
        {"before the module name", top, 3, 1},
        {"inside a declaration", alu, 1, 4},
        {"file that is not compiled", unused, 0, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        EXPECT_TRUE(at(c.file, c.line, c.character).empty());
        // Every miss, whatever its cause, logs the same info line.
        EXPECT_TRUE(log.has("info", "Construct not found"));
    }
}

// Characters 13 and 16 are the start of alu and just after it; character 2 is the attribute's
// opening parenthesis, which leads nowhere.
TEST_F(Definition, InstantiationAfterAnAttributeIsFoundAtItsModuleName) {
    EXPECT_EQ(at(top, 7, 13).size(), 3U);
    EXPECT_EQ(at(top, 7, 16).size(), 3U);
    EXPECT_TRUE(at(top, 7, 2).empty());
}

TEST_F(Definition, IncludeDirectiveLeadsToTheIndexedFilesAtTheirStart) {
    // A second unit with no include names, added before the lookups; each request still returns
    // only the principal unit's defs.svh and logs exactly one warning naming it.
    auto other = std::make_shared<RootUnit>();
    other->root = dir.path() / "zz_other";
    project.root_units[other->root] = other;

    // The directive is 19 characters long, so characters 0 to 18 lie on it and 19 is just after
    // its closing quote; 20 is past the end of the line.
    for (uint64_t character : {0U, 10U, 19U}) {
        SCOPED_TRACE(character);
        LogCapture log;
        // An include leads to the start of the named file, an empty range at 0:0.
        EXPECT_EQ(at(top, 0, character), std::vector<Location>{place(defs, 0, 0, 0, 0)});
        EXPECT_EQ(log.count("warning", "Include directive not found: defs.svh"), 1U);
    }
    EXPECT_TRUE(at(top, 0, 20).empty());
}

TEST_F(Definition, EveryUnitThatIndexesTheNameAddsItsFiles) {
    // A second unit registers two more files named defs.svh, so the lookup returns all three, the
    // principal unit's first and then dep's, with a/defs.svh ahead of defs.svh.
    auto other = std::make_shared<RootUnit>();
    other->root = dir.path() / "dep";
    const auto dep_defs = other->root / "defs.svh";
    testing::add_include_name(*other, dep_defs);
    testing::add_include_name(*other, other->root / "a" / "defs.svh");
    project.root_units[other->root] = other;

    EXPECT_EQ(at(top, 0, 3),
              (std::vector<Location>{place(defs, 0, 0, 0, 0),
                                     place(other->root / "a" / "defs.svh", 0, 0, 0, 0),
                                     place(dep_defs, 0, 0, 0, 0)}));
}

TEST(DefinitionLookup, AngleBracketIncludeKeepsItsBracketsAndMatchesNothing) {
    TempDir dir;
    Project project;
    auto unit = std::make_shared<RootUnit>();
    unit->root = dir.path();
    testing::add_include_name(*unit, dir.write("defs.svh"));
    project.root_units[dir.path()] = unit;
    // Character 2 lies within the directive; the name looked up keeps its angle brackets and so
    // matches none of the indexed names.
    const auto top = dir.write("top.sv", "`include <defs.svh>\nmodule top; endmodule\n");
    cache_compilation(project, {top});

    LogCapture log;
    EXPECT_TRUE(project.find_definition(top, 0, 2).empty());
    EXPECT_TRUE(log.has("warning", "Include directive not found: <defs.svh>"));
}

TEST(DefinitionLookup, IsEmptyWhenTheProjectCannotBeCompiled) {
    TempDir dir;
    Project project;
    // A principal unit with no files cannot be compiled; the request is still logged before the
    // compile fails, and the answer is empty.
    testing::add_unit(project, dir.path(), {}, /*principal=*/true);

    LogCapture log;
    EXPECT_TRUE(project.find_definition(dir.path() / "top.sv", 0, 0).empty());
    EXPECT_TRUE(
        log.has("info", "Looking up symbol at: " + (dir.path() / "top.sv").string() + ":0:0"));
    EXPECT_TRUE(log.has("error", "Failed to compile project"));
}

TEST(DefinitionLookup, ConstructsMadeByAMacroArePlacedAtTheMacroUse) {
    TempDir dir;
    Project project;
    const auto top = dir.write("top.sv", "`define INST(m) m u_``m ();\n"
                                         "module leaf; endmodule\n"
                                         "module top;\n"
                                         "  `INST(leaf)\n"
                                         "endmodule\n");
    cache_compilation(project, {top});
    // Nothing wraps around below zero: the module name is found where the macro use
    // spells it.
    EXPECT_EQ(project.find_definition(top, 3, 8), std::vector<Location>{place(top, 1, 0, 1, 22)});
    // The macro name itself is not taken as the module name.
    EXPECT_TRUE(project.find_definition(top, 3, 2).empty());
}

// The editor counts characters in UTF-16 code units: "é" one, an emoji two, a byte
// that is not UTF-8 one; requests are taken and places given in those units.
TEST(DefinitionLookup, CharactersCountUtf16UnitsOfTheLine) {
    TempDir dir;
    Project project;
    const auto leaf =
        dir.write("leaf.sv", "/* \xC3\xA9\xF0\x9F\x98\x80 */ module leaf; endmodule\n");
    const auto top = dir.write("top.sv", "module top;\n"
                                         "  /* \xC3\xA9 */ leaf u_a ();\n"
                                         "  /* \xF0\x9F\x98\x80 */ leaf u_b ();\n"
                                         "  /* caf\xE9 ab */ leaf u_c ();\n"
                                         "endmodule\n");
    cache_compilation(project, {leaf, top});
    // The declaration starts after ten units of comment; its 22 characters follow.
    const std::vector<Location> leaf_module{place(leaf, 0, 10, 0, 32)};
    struct Case {
        uint64_t line, first, last; // the units where the module name starts and ends
    } cases[] = {{1, 10, 14}, {2, 11, 15}, {3, 16, 20}};
    // Each name is reachable from its first unit and from the unit just after it, never from the
    // spaces on either side.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(project.find_definition(top, c.line, c.first), leaf_module);
        EXPECT_EQ(project.find_definition(top, c.line, c.last), leaf_module);
        EXPECT_TRUE(project.find_definition(top, c.line, c.first - 1).empty());
        EXPECT_TRUE(project.find_definition(top, c.line, c.last + 1).empty());
    }
}

// The index is made at the first request on a compilation, serves every later one, and
// goes when a fresh compile starts; the next compilation's requests see its own places.
TEST(DefinitionLookup, TheIndexLivesAsLongAsItsCompilation) {
    TempDir dir;
    Project project;
    const auto leaf = dir.write("leaf.sv", "module leaf; endmodule\n");
    const auto top = dir.write("top.sv", "module top; leaf u (); endmodule\n");
    testing::add_unit(project, dir.path(), {leaf, top}, /*principal=*/true);
    // Counts the log lines announcing an index build, so the test can tell whether a lookup reused
    // the index or built a new one.
    auto builds = [](const LogCapture& log) {
        return std::ranges::count_if(log.lines(), [](const std::string& line) {
            // A module and the end of its file, for each of the two files.
            return line.starts_with("[info] Construct index of 4 parts made in ");
        });
    };

    project.collect_diagnostics();
    LogCapture log;
    // Characters 13 and 12 both fall on leaf, which spans 12 to 15; the two requests share one
    // index build.
    EXPECT_EQ(project.find_definition(top, 0, 13), std::vector<Location>{place(leaf, 0, 0, 0, 22)});
    EXPECT_EQ(project.find_definition(top, 0, 12).size(), 1U);
    EXPECT_EQ(builds(log), 1);
    EXPECT_TRUE(project.indexes.constructs);

    // Moving the declaration two lines down and recompiling drops the index; the next lookup
    // builds a new one and reports the new place 2:0.
    project.change_file(leaf, "\n\nmodule leaf; endmodule\n");
    project.collect_diagnostics();
    EXPECT_FALSE(project.indexes.constructs);
    EXPECT_EQ(project.find_definition(top, 0, 13), std::vector<Location>{place(leaf, 2, 0, 2, 22)});
    EXPECT_EQ(builds(log), 2);
}

// The index walks only the parts of the syntax that hold text of the asked file. Whatever
// the includes do (headers with whole modules at the top level, headers inside a module
// body and headers inside those, a header that ends one module and begins the next, an
// include that no member follows, constructs made by a macro), each file must get exactly
// what a walk of the whole design finds in it.
TEST(ConstructIndex, AFileGetsWhatAWalkOfTheWholeDesignFindsInIt) {
    TempDir dir;
    Project project;
    const std::vector<std::filesystem::path> headers = {
        dir.write("defs.svh", "`ifndef DEFS\n`define DEFS\n`define MK(m) m u_``m ();\n`endif\n"),
        dir.write("mods.svh", "module from_header;\n  leaf u_h ();\nendmodule\n"),
        dir.write("body.svh", "  leaf u_body ();\n`include \"inner.svh\"\n"),
        dir.write("inner.svh", "  leaf u_inner ();\n"),
        dir.write("split.svh", "endmodule\nmodule split_b;\n  leaf u_split ();\n"),
        dir.write("empty.svh", ""),
    };
    const std::vector<std::filesystem::path> targets = {
        dir.write("a.sv", "`include \"defs.svh\"\n`include \"mods.svh\"\n"
                          "module a;\n  leaf u1 ();\n`include \"body.svh\"\n"
                          "  (* keep *) leaf u2 ();\nendmodule\n`include \"empty.svh\"\n"),
        dir.write("b.sv", "`include \"defs.svh\"\nmodule split_a;\n`include \"split.svh\"\n"
                          "  leaf u_after ();\nendmodule\nmodule c;\n  `MK(leaf)\nendmodule\n"),
        dir.write("leaf.sv", "module leaf; endmodule\n"),
        dir.write("tail.sv", "`include \"empty.svh\"\n"),
    };
    // Only the targets are compiled; every header enters through an include.
    cache_compilation(project, targets);
    const auto& compilation = *project.cached_compilation;
    // One TreeConstructs per syntax tree of the compilation, handed over to the index.
    std::vector<std::shared_ptr<const TreeConstructs>> trees;
    for (const auto& tree : compilation.getSyntaxTrees())
        trees.push_back(std::make_shared<const TreeConstructs>(*tree));
    ConstructIndex index(std::move(trees));

    using Flat = std::vector<std::tuple<std::string, uint64_t, uint64_t, uint64_t, uint64_t>>;
    auto flat = [](const std::vector<ConstructRecord>& records) {
        Flat out;
        for (const ConstructRecord& r : records)
            out.emplace_back(r.name, r.start_line, r.start_column, r.end_line, r.end_column);
        return out;
    };
    size_t instantiations = 0, includes = 0;
    std::vector<std::filesystem::path> files = targets;
    files.insert(files.end(), headers.begin(), headers.end());
    // For each file, targets and headers alike, the index's records must equal those of a
    // ConstructVisitor that walks every tree but keeps only what lies in that file.
    for (const std::filesystem::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        FileConstructs whole;
        ConstructVisitor walk(*compilation.getSourceManager(), file, whole);
        for (const auto& tree : compilation.getSyntaxTrees())
            tree->root().visit(walk);
        const FileConstructs& indexed = index.file(file);
        EXPECT_EQ(flat(indexed.instantiations), flat(whole.instantiations));
        EXPECT_EQ(flat(indexed.includes), flat(whole.includes));
        instantiations += whole.instantiations.size();
        includes += whole.includes.size();
    }
    // Every construct of the fixture was found, so the comparison covered each case.
    EXPECT_EQ(instantiations, 8U);
    // The eight includes are four in a.sv, two in b.sv, one in body.svh and one in tail.sv; the
    // eight instantiations are u_h, u_body, u_inner, u1, u2, u_split, u_after and the u_leaf that
    // `MK(leaf) makes.
    EXPECT_EQ(includes, 8U);
    // split_b begins inside split.svh, whose first line ends split_a, and is still indexed exactly
    // once.
    EXPECT_EQ(index.declarations("split_b").size(), 1U);
}

// Only the first three kinds have names; INCLUDE_DIRECTIVE and a value cast from 7 both give
// "UNKNOWN".
TEST(ConstructTypeName, NamesTheFirstThreeKindsOnly) {
    EXPECT_EQ(construct_type_name(ConstructType::INSTANCE_NAME), "INSTANCE_NAME");
    EXPECT_EQ(construct_type_name(ConstructType::HIERARCHY_INSTANTIATION),
              "HIERARCHY_INSTANTIATION");
    EXPECT_EQ(construct_type_name(ConstructType::MODULE_DECLARATION), "MODULE_DECLARATION");
    EXPECT_EQ(construct_type_name(ConstructType::INCLUDE_DIRECTIVE), "UNKNOWN");
    EXPECT_EQ(construct_type_name(static_cast<ConstructType>(7)), "UNKNOWN");
}

} // namespace
} // namespace brevant
