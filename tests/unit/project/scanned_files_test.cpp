// The scanned-file cache: its states, additions and removals, and its roots kept apart.
#include "project/scanned_files.h"

#include "project/file_scanner.h"
#include "scan_test_support.h"

namespace brevant {
namespace {

namespace fs = std::filesystem;
using testing::names;
using testing::TempDir;
using Names = std::vector<std::string>;

class ScannedFilesCache : public testing::CacheReset {};

// Before any fill or scan the cache is disengaged: additions and removals return false and store
// nothing.
TEST_F(ScannedFilesCache, DisengagedStoresNothing) {
    EXPECT_FALSE(add_scanned_file("/p", "/p/x.sv"));
    EXPECT_FALSE(remove_scanned_file("/p", "/p/x.sv"));
    EXPECT_TRUE(scanned_files().empty());
    reset_scanned_files(); // a reset of a disengaged cache does nothing
    EXPECT_TRUE(scanned_files().empty());
}

// fill_scanned_files engages the cache for root "/p" with one header and one source.
TEST_F(ScannedFilesCache, EngagedAddsAndRemovesByKind) {
    fill_scanned_files("/p", {"/p/h.svh"}, {"/p/a.sv"});
    struct Step {
        bool add;
        const char* path;
        bool result;
    };
    // The kind is chosen by the extension, compared case-sensitively: ".sv" and ".svh" are taken,
    // while ".Sv", ".H" and ".txt" are refused. Adding a path already held returns false, and
    // removal returns true only for a path that is present.
    const Step steps[] = {
        {true, "/p/x.sv", true},       {true, "/p/x.sv", false},  {true, "/p/a.sv", false},
        {true, "/p/x.svh", true},      {true, "/p/x.txt", false}, {true, "/p/x.Sv", false},
        {true, "/p/x.H", false},       {false, "/p/h.svh", true}, {false, "/p/h.svh", false},
        {false, "/p/never.sv", false}, {false, "/p/x.sv", true},
    };
    for (const auto& step : steps) {
        bool result =
            step.add ? add_scanned_file("/p", step.path) : remove_scanned_file("/p", step.path);
        EXPECT_EQ(result, step.result) << (step.add ? "add " : "remove ") << step.path;
    }
    // cached_files gives null for a root the cache does not hold, as it does after the reset
    // below.
    const ScannedFiles* files = cached_files("/p");
    ASSERT_NE(files, nullptr);
    EXPECT_EQ(files->sources, std::set<fs::path>{"/p/a.sv"});
    EXPECT_EQ(files->headers, std::set<fs::path>{"/p/x.svh"});

    // A reset disengages the cache again: the root is gone and new additions are refused.
    reset_scanned_files();
    EXPECT_EQ(cached_files("/p"), nullptr);
    EXPECT_FALSE(add_scanned_file("/p", "/p/y.sv"));
}

// Additions and removals change the cached lists and not the disk, so the next scan reports
// ghost.sv and drops b.sv; only a reset sends the scan back to the folder.
TEST_F(ScannedFilesCache, AdditionsAndRemovalsReachTheNextScanUntilAReset) {
    TempDir dir;
    dir.write("a.sv");
    dir.write("b.sv");
    scan_project_files(dir.path(), {});
    EXPECT_TRUE(add_scanned_file(dir.path(), dir.path() / "ghost.sv")); // not on disk
    EXPECT_TRUE(remove_scanned_file(dir.path(), dir.path() / "b.sv"));  // still on disk
    EXPECT_EQ(names(scan_project_files(dir.path(), {}).non_inlined_files),
              (Names{"a.sv", "ghost.sv"}));

    reset_scanned_files();
    EXPECT_EQ(testing::sorted_names(scan_project_files(dir.path(), {}).non_inlined_files),
              (Names{"a.sv", "b.sv"}));
}

// Each root keeps its own entry: engaging the cache with one root does not stop a different root
// from being walked, and edits stay with the root they name.
TEST_F(ScannedFilesCache, RootsAreKeptApart) {
    TempDir one;
    TempDir two;
    one.write("a.sv");
    two.write("b.sv");
    scan_project_files(one.path(), {});
    // The second root is walked although the first engaged the cache.
    EXPECT_EQ(names(scan_project_files(two.path(), {}).non_inlined_files), Names{"b.sv"});
    EXPECT_EQ(names(scan_project_files(one.path(), {}).non_inlined_files), Names{"a.sv"});

    // A file added to one root reaches that root's scans only.
    EXPECT_TRUE(add_scanned_file(two.path(), two.path() / "c.sv"));
    EXPECT_EQ(names(scan_project_files(one.path(), {}).non_inlined_files), Names{"a.sv"});
    EXPECT_EQ(names(scan_project_files(two.path(), {}).non_inlined_files), (Names{"b.sv", "c.sv"}));
}

} // namespace
} // namespace brevant
