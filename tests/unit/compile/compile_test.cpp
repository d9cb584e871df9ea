// Compiling a project: unit and target order, macros, include directories, unsaved texts,
// the cached compilation and the failures.
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <slang/ast/Compilation.h>
#include <slang/text/SourceManager.h>

#include "compile/compile.h"
#include "project/project.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "compile/hand_project.h"

namespace brevant {
namespace {

namespace fs = std::filesystem;
using testing::add_unit;
using testing::LogCapture;
using testing::TempDir;

using Fixture = testing::OneUnitProject;

// Names of the error diagnostics only, in the compilation's order. Warnings such as WidthTruncate
// are left out.
std::vector<std::string> error_codes(slang::ast::Compilation& compilation) {
    std::vector<std::string> codes;
    for (const auto& diagnostic : compilation.getAllDiagnostics()) {
        if (diagnostic.isError())
            codes.emplace_back(slang::toString(diagnostic.code));
    }
    return codes;
}

TEST(Compile, DependentUnitsComeFirstAndShareMacrosWithLaterTargets) {
    TempDir dir;
    auto b1 = dir.write("deps/b/b1.sv", "`define FROM_B 4\nmodule b1; endmodule\n");
    // p1 uses FROM_B, which only b1 defines. p1 compiles without error only because b1 is read
    // first and macros carry over to later targets.
    auto p1 = dir.write("p/p1.sv", "module p1; logic [`FROM_B-1:0] x; endmodule\n");
    auto p2 = dir.write("p/p2.sv", "module p2; endmodule\n");
    Project project;
    // The principal unit's key sorts before the dependent one; it still comes last.
    add_unit(project, dir.path() / "a-principal", {p1, p2}, true);
    // The log names a unit by this root, not by its key, so the search below looks for p.
    project.principal_unit->root = dir.path() / "p";
    add_unit(project, dir.path() / "deps/b", {b1});

    LogCapture log;
    auto compilation = project.compile();
    ASSERT_TRUE(compilation);
    EXPECT_EQ(project.target_names,
              (std::vector<std::string>{b1.string(), p1.string(), p2.string()}));
    EXPECT_TRUE(error_codes(**compilation).empty());
    auto lines = log.lines();
    auto first = std::find(lines.begin(), lines.end(),
                           "[info] Handling root unit: " + (dir.path() / "deps/b").string());
    auto second = std::find(lines.begin(), lines.end(),
                            "[info] Handling root unit: " + (dir.path() / "p").string());
    // Because second is not the end, first being less also proves first was found; a missing first
    // would equal the end and fail.
    EXPECT_LT(first, second);
    EXPECT_NE(second, lines.end());
}

TEST(Compile, ProjectMacrosArePredefinedInEveryTarget) {
    Fixture f;
    f.target("p/top.sv", "module top;\n"
                         "  logic [`WIDTH-1:0] x;\n"
                         "`ifndef FLAG\n"
                         "  missing_module u ();\n"
                         "`endif\n"
                         "  if (`FLAG != 1) $error(\"FLAG is not 1\");\n"
                         "endmodule\n");
    // A bare name is defined too. Were FLAG undefined, the unknown module would be compiled; were
    // it not 1, $error would fire. An empty error list proves both definitions.
    f.project.macros = {"WIDTH=8", "FLAG"};
    auto compilation = f.project.compile();
    ASSERT_TRUE(compilation);
    EXPECT_TRUE(error_codes(**compilation).empty());
}

TEST(Compile, SecondCallReturnsTheCachedCompilation) {
    Fixture f;
    auto top = f.target("p/top.sv", "module top; endmodule\n");
    Project& project = f.project;
    auto first = project.compile();
    ASSERT_TRUE(first);
    auto manager = project.source_manager;
    // With no targets a fresh compile would fail, so the second call's success shows the cache is
    // returned without looking at them.
    project.principal_unit->target_files.clear();

    LogCapture log;
    auto second = project.compile();
    ASSERT_TRUE(second);
    EXPECT_EQ(first->get(), second->get());
    EXPECT_EQ(project.source_manager, manager);
    EXPECT_EQ(project.target_names, std::vector<std::string>{top.string()});
    // The cache hit is the call's only log line.
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"[info] Compilation: using cached compilation!"});
}

TEST(Compile, NoTargetsIsAFailureAndCachesNothing) {
    TempDir dir;
    Project project;
    add_unit(project, dir.path(), {}, true);
    // The left-over name shows that even the failing call clears target_names. The source manager
    // is made before the failure is found.
    project.target_names = {"left over"};
    LogCapture log;
    auto result = project.compile();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Failed to add target files to compilation");
    EXPECT_TRUE(log.has("error", "No target files found for compilation"));
    EXPECT_TRUE(project.target_names.empty());
    EXPECT_FALSE(project.cached_compilation);
    EXPECT_TRUE(project.source_manager);
}

TEST(Compile, TargetsThatCannotBeReadAreLeftOutWithAWarning) {
    Fixture f;
    auto top = f.dir.write("p/top.sv", "module top; missing u (); endmodule\n");
    auto gone = f.dir.path() / "p/gone.sv";   // deleted since the scan
    auto folder = f.dir.mkdir("p/folder.sv"); // replaced by a folder since the scan
    auto pipe = f.dir.path() / "p/pipe.sv";   // replaced by a FIFO since the scan
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // The readable top sits between the unreadable files, so each of them is skipped without
    // stopping the rest.
    f.principal->target_files = {gone, folder, top, pipe};
    LogCapture log;
    auto compilation = f.project.compile();
    ASSERT_TRUE(compilation);
    EXPECT_EQ(error_codes(**compilation), std::vector<std::string>{"UnknownModule"});
    for (const auto& [path, reason] : {std::pair{gone, std::errc::no_such_file_or_directory},
                                       std::pair{folder, std::errc::is_a_directory},
                                       std::pair{pipe, std::errc::not_supported}}) {
        // Each left-out file is warned of exactly once, with the system's message for its error:
        // no such file, is a directory, and not supported for the FIFO.
        EXPECT_EQ(log.count("warning",
                            fmt::format("Target file cannot be read, left out of the compilation: "
                                        "{}: {}",
                                        path.native(), std::make_error_code(reason).message())),
                  1u)
            << path;
    }
    EXPECT_FALSE(log.has_part("error", ""));
}

TEST(Compile, NoReadableTargetFailsAndTheNextCallTriesAgain) {
    Fixture f;
    f.principal->target_files = {f.dir.path() / "p/gone.sv"};
    LogCapture log;
    auto result = f.project.compile();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Failed to add target files to compilation");
    // The cache stays empty on failure, so once the file exists the next call compiles it.
    EXPECT_TRUE(log.has("error", "Failed to add syntax tree for target files"));
    EXPECT_FALSE(f.project.cached_compilation);

    f.dir.write("p/gone.sv", "module gone; endmodule\n");
    EXPECT_TRUE(f.project.compile());
}

TEST(Compile, IncludeOfAnythingButARegularFileIsAnErrorNotAWait) {
    TempDir dir;
    ASSERT_EQ(mkfifo((dir.path() / "pipe.svh").c_str(), 0600), 0);
    // The link leads to a device that never ends, and the fourth include names that device
    // directly; both must be refused like the FIFO and the folder.
    fs::create_symlink("/dev/zero", dir.path() / "zero.svh");
    dir.mkdir("folder.svh");
    auto top = dir.write("top.sv", "`include \"pipe.svh\"\n"
                                   "`include \"zero.svh\"\n"
                                   "`include \"folder.svh\"\n"
                                   "`include \"/dev/zero\"\n"
                                   "module top; endmodule\n");
    Project project;
    add_unit(project, dir.path(), {top}, true);
    // Should the guard be gone, slang waits on the FIFO for ever: end the test instead.
    ::alarm(60);
    // If compile blocks, the alarm's signal ends the process after 60 seconds.
    auto compilation = project.compile();
    ::alarm(0);
    ASSERT_TRUE(compilation);
    // Each of the four includes is refused with the same code rather than read.
    EXPECT_EQ(error_codes(**compilation), std::vector<std::string>(4, "CouldNotOpenIncludeFile"));
}

TEST(Compile, HeaderFoldersBecomeIncludeDirectoriesOnce) {
    Fixture f;
    const fs::path& dir = f.dir.path();
    auto x = f.dir.write("p/inc/a/x.svh", "`define X 1\n");
    auto y = f.dir.write("p/inc/a/y.svh", "`define Y 1\n");
    auto folder = f.dir.mkdir("q/deep");
    // A folder listed among the headers is an include directory itself, placed ahead of its
    // parent. y.svh shares x.svh's folders, which appear once.
    f.principal->header_files = {x, y, folder};
    (void)f.project.compile();
    ASSERT_TRUE(f.project.source_library);
    EXPECT_TRUE(f.project.source_library->isDefault);
    EXPECT_EQ(f.project.source_library->includeDirs,
              (std::vector<fs::path>{dir / "p/inc/a", dir / "p/inc", folder, dir / "q", dir}));
}

TEST(Compile, IncludeDirsAreEachHeadersFolderAndTheOneAboveOnce) {
    std::vector<fs::path> dirs{"/p"};
    // bare.svh has no folder and adds nothing. /p/x.svh adds only /, since /p is already there.
    // /p/inc/y.svh adds /p/inc, its parent being present. z.svh adds nothing new. New entries are
    // appended after the existing ones.
    add_include_dirs({"bare.svh", "/p/x.svh", "/p/inc/y.svh", "/p/inc/z.svh"}, dirs);
    EXPECT_EQ(dirs, (std::vector<fs::path>{"/p", "/", "/p/inc"}));
}

TEST(Compile, IncludesAreFoundThroughTheHeaderFolders) {
    Fixture f;
    f.principal->header_files = {f.dir.write("p/inc/defs.svh", "`define DEPTH 3\n")};
    // top.sv is in p/rtl, not beside defs.svh, so only the header's folder p/inc lets the include
    // resolve.
    f.target("p/rtl/top.sv", "`include \"defs.svh\"\n"
                             "module top; logic [`DEPTH:0] x; endmodule\n");
    auto compilation = f.project.compile();
    ASSERT_TRUE(compilation);
    EXPECT_TRUE(error_codes(**compilation).empty());
}

TEST(Compile, UnsavedTextReplacesTheDiskForTargetsAndHeaders) {
    Fixture f;
    auto header = f.dir.write("p/defs.svh", "`define GOOD 1\n");
    auto top = f.target("p/top.sv", "module top; endmodule\n");
    Project& project = f.project;
    auto& unit = f.principal;
    unit->header_files = {header};
    unit->buffers[top] = "`include \"defs.svh\"\nmodule top; logic [`GOOD:0] x; endmodule\n";
    unit->buffers[header] = "`define GOOD 2\n";
    auto compilation = project.compile();
    ASSERT_TRUE(compilation);
    EXPECT_TRUE(error_codes(**compilation).empty());
    EXPECT_TRUE(project.source_manager->isCached(top));
    EXPECT_TRUE(project.source_manager->isCached(header));

    // Dropping the cache makes the next compile read the sources again. The header's unsaved text
    // now lacks GOOD, which the disk copy still defines, so the errors prove the include reads the
    // unsaved text.
    project.cached_compilation.reset();
    unit->buffers[header] = "`define BAD 2\n";
    compilation = project.compile();
    ASSERT_TRUE(compilation);
    EXPECT_FALSE(error_codes(**compilation).empty());
}

TEST(Compile, SecondUnsavedTextForTheSameFileIsLeftOut) {
    Fixture f;
    auto top = f.target("p/top.sv", "module top; endmodule\n");
    auto dependent = add_unit(f.project, f.dir.path() / "d", {});
    // Dependent units are compiled before the principal one. The dependent's clean text is
    // therefore kept, and the principal's text with the unknown module is refused with a warning,
    // so no errors follow.
    dependent->buffers[top] = "module top; endmodule\n";
    f.principal->buffers[top] = "module top; missing u (); endmodule\n";
    LogCapture log;
    auto compilation = f.project.compile();
    ASSERT_TRUE(compilation);
    EXPECT_TRUE(
        log.has("warning", "Compilation: file already in source manager cache: " + top.string()));
    EXPECT_TRUE(error_codes(**compilation).empty());
}

TEST(Compile, FilePriorityOrdersTargetsHighestFirstKeepingTies) {
    Fixture f;
    auto a = f.target("p/a.sv", "module a; endmodule\n");
    auto b = f.target("p/b.sv", "module b; endmodule\n");
    auto c = f.target("p/c.sv", "module c; endmodule\n");
    Project& project = f.project;
    EXPECT_EQ(project.file_priority(c), DEFAULT_FILE_PRIORITY);
    // The second call replaces the first priority rather than adding to it.
    project.set_file_priority(c, 1);
    project.set_file_priority(c, 10000);
    EXPECT_EQ(project.file_priority(c), 10000);
    ASSERT_TRUE(project.compile());
    // c, raised to 10000, comes first; a and b share the default priority and keep their order.
    EXPECT_EQ(project.target_names, (std::vector<std::string>{c.string(), a.string(), b.string()}));
}

} // namespace
} // namespace brevant
