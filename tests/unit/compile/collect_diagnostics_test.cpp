// Collecting a compilation's diagnostics: suppression comments, project suppressions,
// excluded paths, dependent units, positions, severities and the log lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include <slang/ast/Compilation.h>

#include "compile/diagnostics.h"
#include "compile/hand_project.h"
#include "compile/suppressions.h"
#include "project/project.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace brevant {
namespace {

namespace fs = std::filesystem;
using testing::add_unit;
using testing::LogCapture;
using testing::TempDir;

using Fixture = testing::OneUnitProject;
using testing::Seen;
using testing::seen;

// Each line-wide comment hides only the code it names on its own line. missing_one is hidden.
// missing_two has no comment and stays. missing_three stays because the lowercase spelling does
// not match. undeclared_a stays because its comment names a different code. The include pulls
// QUIET_HEADER into this file.
const char* LINE_CASES = "module line_cases;\n"
                         "  missing_one u_one (); // @suppress(UnknownModule)\n"
                         "  missing_two u_two ();\n"
                         "  missing_three u_three (); // @suppress(unknownModule)\n"
                         "  logic a;\n"
                         "  assign a = undeclared_a; // @suppress(UnknownModule)\n"
                         "  `include \"quiet.svh\"\n"
                         "endmodule\n";

// The file-wide comment hides UndeclaredIdentifier anywhere in this file, so undeclared_b goes.
// missing_four is of another code and is still reported.
const char* FILE_CASES = "// @file_suppress(UndeclaredIdentifier)\n"
                         "module file_cases;\n"
                         "  logic b;\n"
                         "  assign b = undeclared_b;\n"
                         "  missing_four u_four ();\n"
                         "endmodule\n";

// The header's own file-wide comment covers its text even though the header is reached through
// line.sv's include, so missing_five is hidden too.
const char* QUIET_HEADER = "// @file_suppress(UnknownModule)\n"
                           "missing_five u_five ();\n";

TEST(CollectDiagnostics, SuppressionCommentsHideOnlyWhatTheyName) {
    Fixture f;
    f.target("p/line.sv", LINE_CASES);
    f.target("p/file.sv", FILE_CASES);
    f.dir.write("p/quiet.svh", QUIET_HEADER);
    LogCapture log;
    auto records = f.project.collect_diagnostics();
    // These line numbers count from one: missing_two on the third line of LINE_CASES gives 3, and
    // missing_four on the fifth line of FILE_CASES gives 5.
    EXPECT_EQ(seen(records), (Seen{{"line.sv", "UnknownModule", 3},
                                   {"line.sv", "UnknownModule", 4},
                                   {"line.sv", "UndeclaredIdentifier", 6},
                                   {"file.sv", "UnknownModule", 5}}));
    auto line = (f.dir.path() / "p/line.sv").string();
    EXPECT_TRUE(log.has_part(
        "debug", "Line-wide suppressed diagnostic (code: UnknownModule) : " + line + ":2:"));
    EXPECT_TRUE(log.has_part("debug", "File-wide suppressed diagnostic (code: UnknownModule) : " +
                                          (f.dir.path() / "p/quiet.svh").string() + ":1:"));
}

TEST(CollectDiagnostics, ProjectSuppressionsHideANameEverywhereWithExactCase) {
    Fixture f;
    f.target("p/file.sv", FILE_CASES);
    f.target("p/other.sv", "module other; missing_six u (); endmodule\n");
    DiagnosticRecord suppression;
    suppression.code = "unknownmodule";
    f.project.project_suppressions = {suppression};
    // The only project suppression is the lowercase name, which matches no code. The two
    // UnknownModule records, missing_four and missing_six, remain, while undeclared_b is still
    // hidden by its file comment.
    EXPECT_EQ(f.project.collect_diagnostics().size(), 2u);

    suppression.code = "UnknownModule";
    f.project.project_suppressions.push_back(suppression);
    // With the exact spelling added, both remaining records go; the lowercase entry beside it
    // changes nothing.
    EXPECT_TRUE(f.project.collect_diagnostics().empty());
}

TEST(CollectDiagnostics, UnsavedTextsAndTheLastLineCarrySuppressions) {
    Fixture f;
    auto top = f.target("p/top.sv", "module top; missing u (); endmodule\n");
    f.principal->buffers[top] = "module top;\n"
                                "  missing_a a ();\n"
                                "  missing_b b (); endmodule // @suppress(UnknownModule)";
    EXPECT_EQ(seen(f.project.collect_diagnostics()), (Seen{{"top.sv", "UnknownModule", 2}}));
}

TEST(CollectDiagnostics, ExcludedAndDependentFilesAreDropped) {
    Fixture f;
    auto outside = f.dir.write("outside/h.svh", "module from_header; missing_h u (); endmodule\n");
    // A header outside the project, reached by an absolute include from a target, keeps its
    // diagnostic; it is the only record expected.
    f.target("p/top.sv", "`include \"" + outside.string() + "\"\nmodule top; endmodule\n");
    auto excluded = f.target("p/excluded/x.sv", "module x; missing_x u (); endmodule\n");
    f.project.excluded_paths = {f.dir.path() / "p/excluded"};
    auto dep = f.dir.write("d/dep.sv", "module dep; missing_d u (); endmodule\n");
    add_unit(f.project, f.dir.path() / "d", {dep});

    LogCapture log;
    auto records = f.project.collect_diagnostics();
    EXPECT_EQ(seen(records), (Seen{{"h.svh", "UnknownModule", 1}}));
    // The excluded file's path leaves no debug line at all, unlike the dependent unit's file
    // below.
    EXPECT_FALSE(log.has_part("debug", excluded.string()));
    // A dependent unit's diagnostic is still seen by the engine before it is dropped.
    EXPECT_TRUE(log.has_part("debug", "fp: " + dep.string()));
}

TEST(CollectDiagnostics, RecordsCarryZeroBasedPositionsSeverityAndCode) {
    Fixture f;
    // The stray directive on the first line gives {0, 0} with an empty range. missing sits on the
    // sixth line after four blanks, giving {5, 4}. Assigning the 8-bit wide to the 4-bit narrow
    // gives WidthTruncate.
    auto top = f.target("p/top.sv", "`bogus_directive\n"
                                    "module top;\n"
                                    "  logic [3:0] narrow;\n"
                                    "  logic [7:0] wide;\n"
                                    "  assign narrow = wide;\n"
                                    "    missing u ();\n"
                                    "endmodule\n");
    auto records = f.project.collect_diagnostics();
    auto find = [&](std::string_view code) {
        auto it = std::find_if(records.begin(), records.end(),
                               [&](const DiagnosticRecord& r) { return r.code == code; });
        EXPECT_NE(it, records.end()) << code;
        // A missing code has already failed the test; the empty record lets the checks below run
        // without reading past the end.
        return it == records.end() ? DiagnosticRecord{} : *it;
    };
    auto directive = find("UnknownDirective");
    EXPECT_EQ(directive.start, (Position{0, 0}));
    EXPECT_EQ(directive.end, directive.start);
    EXPECT_EQ(directive.file, top);
    EXPECT_EQ(directive.severity, SEVERITY_ERROR);
    auto module = find("UnknownModule");
    EXPECT_EQ(module.start, (Position{5, 4}));
    EXPECT_EQ(module.message, "unknown module 'missing'");
    EXPECT_EQ(find("WidthTruncate").severity, SEVERITY_WARNING);
}

TEST(CollectDiagnostics, CharactersCountUtf16UnitsOfTheLine) {
    Fixture f;
    f.target("p/top.sv", "module top;\n"
                         "  /* \xC3\xA9 */ missing_a u_a ();\n"         // one unit for two bytes
                         "  /* \xF0\x9F\x98\x80 */ missing_b u_b ();\n" // two units for four
                         "  /* caf\xE9 ab */ missing_c u_c ();\n"       // a Latin-1 byte: one
                         "endmodule\n");
    std::map<std::string, Position> found;
    for (const DiagnosticRecord& record : f.project.collect_diagnostics()) {
        if (record.code == "UnknownModule")
            found[record.message] = record.start;
    }
    EXPECT_EQ(found, (std::map<std::string, Position>{
                         {"unknown module 'missing_a'", {1, 10}},
                         {"unknown module 'missing_b'", {2, 11}},
                         {"unknown module 'missing_c'", {3, 16}},
                     }));
}

TEST(CollectDiagnostics, SeverityFollowsSlangsDefault) {
    // Each name is turned into its first slang code. A note such as NoteDeclarationHere maps to
    // information.
    auto code = [](std::string_view name) { return find_diag_codes_by_name(name).at(0); };
    EXPECT_EQ(protocol_severity(code("UnknownModule")), SEVERITY_ERROR);
    EXPECT_EQ(protocol_severity(code("WidthTruncate")), SEVERITY_WARNING);
    EXPECT_EQ(protocol_severity(code("NoteDeclarationHere")), SEVERITY_INFORMATION);
}

TEST(CollectDiagnostics, DiagnosticsInsideMacroExpansionsGoWhereTheirTextWasWritten) {
    Fixture f;
    f.target("p/top.sv", "`define DRIVE(s) assign s = nothing_here;\n"
                         "`define CHECK(e) assign r = (e);\n"
                         "module top; logic q; logic r;\n"
                         "  `DRIVE(q)\n"
                         "  `CHECK(q &&  typo_here)\n"
                         "endmodule\n");
    std::vector<std::tuple<uint64_t, uint64_t, std::string>> places;
    for (const DiagnosticRecord& record : f.project.collect_diagnostics())
        places.emplace_back(record.start.line, record.start.character, record.message);
    EXPECT_EQ(places, (decltype(places){
                          // The macro's own text: where the macro is used.
                          {3, 2, "use of undeclared identifier 'nothing_here'"},
                          // An argument's text: where the argument was written.
                          {4, 15, "use of undeclared identifier 'typo_here'"},
                      }));
}

TEST(CollectDiagnostics, FailedCompileGivesNothing) {
    Fixture f;
    LogCapture log;
    // The fixture has no targets, so the compile fails. Collecting then yields no records, logs
    // the compile error and writes no timing line.
    EXPECT_TRUE(f.project.collect_diagnostics().empty());
    EXPECT_TRUE(log.has("error", "Compilation failed: Failed to add target files to compilation"));
    EXPECT_FALSE(log.has_part("info", "Compilation took: "));
}

TEST(CollectDiagnostics, AlwaysCompilesAfreshAndLogsItsSteps) {
    Fixture f;
    auto top = f.target("p/top.sv", "module top; missing u (); endmodule\n");
    EXPECT_EQ(f.project.collect_diagnostics().size(), 1u);
    // Calling compile alone would hand back this cached object. The differing pointer after the
    // next collect shows collect_diagnostics compiles again, which is why the edited file now
    // gives no diagnostic.
    auto first = f.project.cached_compilation;
    ASSERT_TRUE(first);
    f.dir.write("p/top.sv", "module top; endmodule\n");

    LogCapture log;
    EXPECT_TRUE(f.project.collect_diagnostics().empty());
    EXPECT_NE(f.project.cached_compilation, first);
    std::vector<std::string> steps;
    for (const auto& line : log.lines()) {
        // Each "[info] X took: ..." line yields X once the 7 characters of "[info] " are taken
        // off. This checks the three timed steps and their order.
        if (line.starts_with("[info] ") && line.find("took: ") != std::string::npos)
            steps.push_back(line.substr(7, line.find("took: ") - 7));
    }
    EXPECT_EQ(steps, (std::vector<std::string>{"Compilation ", "Fetching suppressions ",
                                               "Fetching diagnostics "}));
    // The last log line is the count of diagnostics sent, here 0 after the edit.
    EXPECT_EQ(log.lines().back(), "[info]  LSP diagnostics: 0");
}

TEST(CompilationSuppressions, GathersEachListOnceInLocationOrder) {
    Fixture f;
    f.target("p/a.sv", "module a;\n"
                       "  missing_b u (); // @suppress(UnknownModule, UnusedNet)\n"
                       "endmodule // @file_suppress(UnknownModule)\n");
    // Line suppressions come back in source order: the two names of a.sv's comment, then b.sv's.
    // The comment on a.sv's last line is file-wide and is the only one of its kind.
    f.target("p/b.sv", "// @suppress(WidthTruncate)\n");
    auto compilation = f.project.compile();
    ASSERT_TRUE(compilation);
    CompilationSuppressions suppressions(**compilation);
    const auto& lines = suppressions.collect_line_suppressions();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(slang::toString(lines[0].code), "UnknownModule");
    EXPECT_EQ(slang::toString(lines[1].code), "UnusedNet");
    EXPECT_EQ(slang::toString(lines[2].code), "WidthTruncate");
    // A second call returns the same object, so the list is gathered once and then kept.
    EXPECT_EQ(&suppressions.collect_line_suppressions(), &lines);
    EXPECT_EQ(suppressions.collect_line_suppressions().size(), 3u);
    EXPECT_EQ(suppressions.collect_file_suppressions().size(), 1u);
}

TEST(FileSuppressionKey, ComparesCodesFirstThenPaths) {
    auto code = [](std::string_view name) { return find_diag_codes_by_name(name).at(0); };
    FileSuppressionKey a{"/p/a.sv", code("UnknownModule")};
    FileSuppressionKey b{"/p/b.sv", code("UnknownModule")};
    struct Case {
        FileSuppressionKey left, right;
        int expected;
    };
    // low and high differ only in their code numbers and have their paths in the opposite order,
    // so the expected results show codes are compared before paths.
    FileSuppressionKey low{"/z.sv", slang::DiagCode(slang::DiagSubsystem::Lexer, 1)};
    FileSuppressionKey high{"/a.sv", slang::DiagCode(slang::DiagSubsystem::Lexer, 2)};
    // A parser code numbered 0 still sorts after the lexer's 2, so the subsystem outweighs the
    // number.
    FileSuppressionKey other_subsystem{"/a.sv", slang::DiagCode(slang::DiagSubsystem::Parser, 0)};
    for (const auto& c : std::vector<Case>{{a, a, 0},
                                           {a, b, -1},
                                           {b, a, 1},
                                           {low, high, -1},
                                           {high, low, 1},
                                           {high, other_subsystem, -1},
                                           {FileSuppressionKey{"/p//a.sv", a.code}, a, 0}}) {
        EXPECT_EQ(FileSuppressionKey::compare(c.left, c.right), c.expected)
            << c.left.file << " vs " << c.right.file;
    }
}

} // namespace
} // namespace brevant
