// Rescanning root units: lists rebuilt per unit from its own folder, exclusions filtered,
// non-stale units left alone, the file-limit warning.
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "project/created_project.h"
#include "project/project.h"
#include "project/scanned_files.h"
#include "scan_test_support.h"

namespace brevant {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::names;
using testing::sorted_names;
using testing::TempDir;
using Names = std::vector<std::string>;

using Rescan = testing::CacheReset;
using testing::create_project;

// main's top.sv includes lib_inc.svh, which exists only in lib, and lib has its own defs.svh; each
// unit's lists and name index come from its own folder alone.
TEST_F(Rescan, EachUnitGetsOnlyItsOwnFiles) {
    TempDir main;
    TempDir lib;
    main.write("top.sv", "`include \"defs.svh\"\n`include \"lib_inc.svh\"\n");
    main.write("defs.svh");
    lib.write("lib.sv", "`include \"lib_inc.svh\"\n");
    lib.write("lib_inc.svh");
    lib.write("defs.svh"); // same name as main's header; must not be included from main
    LogCapture log;
    auto project =
        create_project(main, fmt::format(R"({{"imports": ["{}"]}})", lib.path().native()));
    ASSERT_TRUE(project);

    const RootUnit& principal = *project->principal_unit;
    // defs.svh is a header and lib_inc.svh lies in the other unit, so top.sv is main's only
    // target.
    EXPECT_EQ(names(principal.target_files), Names{"top.sv"});
    EXPECT_EQ(names(principal.header_files), Names{"defs.svh"});
    // included_files holds only the headers that a target resolved: main's defs.svh, with
    // lib_inc.svh left unresolved.
    EXPECT_EQ(principal.included_files, std::vector<fs::path>{main.path() / "defs.svh"});
    EXPECT_EQ(principal.include_names->files_named("defs.svh"),
              std::set<fs::path>{main.path() / "defs.svh"});
    EXPECT_TRUE(principal.include_names->files_named("lib_inc.svh").empty());

    // lib lists both headers in header_files, but only lib_inc.svh is included by a target there,
    // so its defs.svh is absent from included_files.
    const RootUnit& dependent = *project->root_units.at(lib.path());
    EXPECT_EQ(names(dependent.target_files), Names{"lib.sv"});
    EXPECT_EQ(sorted_names(dependent.header_files), (Names{"defs.svh", "lib_inc.svh"}));
    EXPECT_EQ(dependent.included_files, std::vector<fs::path>{lib.path() / "lib_inc.svh"});
    EXPECT_TRUE(dependent.include_names->files_named("top.sv").empty());

    // Both roots were walked once, and later passes are served per root from the cache.
    EXPECT_EQ(log.count("info", "Found 2 hdl files 3 total files, skipped 1 files"), 1u);
    EXPECT_EQ(log.count("info", "Found 3 hdl files 3 total files, skipped 0 files"), 1u);
    // Marking both units stale makes scan_root_units rebuild them; the absence of any "hdl files"
    // line afterwards shows that the cache, not a walk, served each root.
    project->principal_unit->stale = true;
    project->root_units.at(lib.path())->stale = true;
    log.clear();
    project->scan_root_units();
    EXPECT_FALSE(log.has_part("info", "hdl files"));
    EXPECT_EQ(names(principal.target_files), Names{"top.sv"});
    EXPECT_EQ(names(dependent.target_files), Names{"lib.sv"});
}

// A new b.sv plus a cache reset would change the result of any scan, so an unchanged target list
// proves that the non-stale unit was not scanned at all.
TEST_F(Rescan, NonStaleUnitsAreSkippedAndKeepTheirLists) {
    TempDir dir;
    dir.write("a.sv");
    auto project = create_project(dir);
    ASSERT_TRUE(project);
    auto before = project->principal_unit->target_files;
    dir.write("b.sv");
    reset_scanned_files();
    LogCapture log;
    project->scan_root_units();
    EXPECT_TRUE(log.has("info", "Skipping non-stale root unit: " + dir.path().native()));
    // The timing line is still logged when every unit is skipped.
    EXPECT_TRUE(log.has_part("info", "All units time to detect scan files: "));
    EXPECT_EQ(project->principal_unit->target_files, before);
}

// The includes chain through a .sv file (a.sv includes b.sv, which includes h.svh), and a file
// lies in a subfolder, so the rescan has several kinds of entry to reproduce.
TEST_F(Rescan, RescanOfAnUnchangedFolderGivesTheSameLists) {
    TempDir dir;
    dir.write("a.sv", "`include \"b.sv\"\n");
    dir.write("b.sv", "`include \"h.svh\"\n");
    dir.write("h.svh");
    dir.write("sub/c.sv");
    auto project = create_project(dir);
    ASSERT_TRUE(project);
    const RootUnit& unit = *project->principal_unit;
    // A copy taken before the rescan; `unit` is a reference and will see the rebuilt lists.
    const RootUnit first = unit;
    project->principal_unit->stale = true;
    project->scan_root_units();
    EXPECT_EQ(sorted_names(unit.target_files), sorted_names(first.target_files));
    EXPECT_EQ(unit.included_files, first.included_files);
    EXPECT_EQ(unit.header_files, first.header_files);
    // include_names is reached through a pointer, so the name indexes are compared by content.
    EXPECT_EQ(*unit.include_names, *first.include_names);
    // The rescan clears the stale flag it acted on.
    EXPECT_FALSE(unit.stale);
}

TEST_F(Rescan, ExcludedFilesServedFromTheCacheAreFilteredButIndexed) {
    TempDir dir;
    dir.write("top.sv");
    dir.write("gen/out.sv");
    dir.write("gen/out.svh");
    // "gen" resolves against the project folder, as the next check on excluded_paths shows.
    auto project = create_project(dir, R"({"excludePaths": ["gen"]})");
    ASSERT_TRUE(project);
    ASSERT_EQ(project->excluded_paths, std::vector<fs::path>{dir.path() / "gen"});
    EXPECT_EQ(names(project->principal_unit->target_files), Names{"top.sv"});

    // Opening documents puts the excluded files into the cache.
    LogCapture log;
    EXPECT_TRUE(project->open_file(dir.path() / "gen/out.sv", ""));
    EXPECT_TRUE(project->open_file(dir.path() / "gen/out.svh", ""));
    // The cache now gives the scan two non-inlined files, top.sv and gen/out.sv; the exclusion
    // filter then drops the second from the targets.
    EXPECT_TRUE(
        log.has("info", fmt::format("Found 2 non-inlined files (path: {})", dir.path().native())));
    const RootUnit& unit = *project->principal_unit;
    EXPECT_EQ(names(unit.target_files), Names{"top.sv"});
    EXPECT_TRUE(unit.header_files.empty());
    // The excluded header stays in the include-name index, so an include of out.svh can still
    // resolve although out.svh is not in header_files.
    EXPECT_EQ(unit.include_names->files_named("out.svh"),
              std::set<fs::path>{dir.path() / "gen/out.svh"});
}

// An imported folder that has vanished from disk leaves its unit with empty lists rather than the
// lists it had before.
TEST_F(Rescan, MissingFolderGivesEmptyLists) {
    TempDir dir;
    TempDir gone;
    auto project =
        create_project(dir, fmt::format(R"({{"imports": ["{}"]}})", gone.path().native()));
    ASSERT_TRUE(project);
    auto unit = project->root_units.at(gone.path());
    fs::remove_all(gone.path());
    unit->stale = true;
    // A planted entry that the rescan must clear, since no scan of the vanished folder can produce
    // it.
    unit->target_files = {"/stale/leftover.sv"};
    LogCapture log;
    project->scan_root_units();
    EXPECT_TRUE(unit->target_files.empty());
    EXPECT_TRUE(
        log.has("info", fmt::format("Found 0 non-inlined files (path: {})", gone.path().native())));
}

// 10002 empty .v files exceed the scan's file limit; the unit keeps 10001 of them, and the warning
// is registered only once during creation.
TEST_F(Rescan, FileLimitRegistersTheWarningOnce) {
    TempDir dir;
    for (int i = 0; i < 10002; ++i) {
        // ASSERT_GE stops the test at the first file that cannot be created.
        int fd = ::open((dir.path() / fmt::format("m{}.v", i)).c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    LogCapture log;
    auto project = create_project(dir);
    ASSERT_TRUE(project);
    EXPECT_EQ(project->pending_warnings.size(), 1u);
    EXPECT_TRUE(project->pending_warnings.contains(FILE_LIMIT_WARNING));
    EXPECT_EQ(log.count("warning", fmt::format("Registered warning: {}", FILE_LIMIT_WARNING)), 1u);
    EXPECT_EQ(project->principal_unit->target_files.size(), 10001u);
}

// rescan_from_disk walks both folders afresh instead of reading the cache, and keeps the editor's
// buffers, so unsaved.sv is a target even though no file exists for it.
TEST_F(Rescan, FromDiskSeesWhatTheShellChangedAndKeepsTheEditorsTexts) {
    TempDir main;
    TempDir lib;
    main.write("top.sv");
    main.write("old.sv");
    lib.write("lib.sv");
    auto project =
        create_project(main, fmt::format(R"({{"imports": ["{}"]}})", lib.path().native()));
    ASSERT_TRUE(project);
    // The editor's texts: one of a file that only the editor has, one of a file on disk.
    project->change_file(main.path() / "unsaved.sv", "module unsaved; endmodule\n");
    project->change_file(main.path() / "top.sv", "module top; endmodule\n");
    // The shell: a file renamed, one added in each unit.
    fs::rename(main.path() / "old.sv", main.path() / "renamed.sv");
    main.write("added.sv");
    lib.write("lib2.sv");

    LogCapture log;
    project->rescan_from_disk();
    const RootUnit& principal = *project->principal_unit;
    const RootUnit& dependent = *project->root_units.at(lib.path());
    EXPECT_EQ(sorted_names(principal.target_files),
              (Names{"added.sv", "renamed.sv", "top.sv", "unsaved.sv"}));
    EXPECT_EQ(sorted_names(dependent.target_files), (Names{"lib.sv", "lib2.sv"}));
    // Both texts given through change_file are still held: unsaved.sv and top.sv.
    EXPECT_EQ(principal.buffers.size(), 2u);
    EXPECT_FALSE(principal.stale || dependent.stale);
    // Both folders were walked, not served from the cache.
    EXPECT_TRUE(log.has("info", "Found 3 hdl files 4 total files, skipped 1 files"));
    EXPECT_TRUE(log.has("info", "Found 2 hdl files 2 total files, skipped 0 files"));
}

} // namespace
} // namespace brevant
