// The project model: finding a file's root unit, logging the units, pending warnings, and
// creating a project for a folder.
#include "project/project.h"

#include <fmt/format.h>

#include "project/scanned_files.h"
#include "scan_test_support.h"

namespace brevant {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::TempDir;

// Builds a root unit with nothing but its root set, so a test can fill `root_units` by hand
// without scanning or a dotfile.
std::shared_ptr<RootUnit> unit_at(const fs::path& root) {
    auto unit = std::make_shared<RootUnit>();
    unit->root = root;
    return unit;
}

// The units are read back in the map's path order, which goes component by component: "/w/a" comes
// before "/w/a/b", which comes before "/w/a-b", even though '-' sorts before '/' as a character.
TEST(FindRootUnit, FirstUnitInPathOrderThatContainsThePath) {
    Project project;
    auto outer = unit_at("/w/a");
    auto inner = unit_at("/w/a/b");
    auto sibling = unit_at("/w/a-b");
    // Inserting the inner unit first shows that the lookup result does not follow insertion order.
    for (const auto& unit : {inner, sibling, outer})
        project.root_units.emplace(unit->root, unit);

    EXPECT_EQ(project.find_root_unit("/w/a"), outer);
    // find_root_unit returns the first containing unit in map order, so a path in the nested unit
    // "/w/a/b" resolves to the outer "/w/a".
    EXPECT_EQ(project.find_root_unit("/w/a/b/x.sv"), outer) << "the outer unit sorts first";
    EXPECT_EQ(project.find_root_unit("/w/a-b/x.sv"), sibling);
    // "/w/ab" shares characters with "/w/a" but no whole component, so no unit contains it; the
    // empty path is inside no non-empty root either.
    EXPECT_EQ(project.find_root_unit("/w/ab/x.sv"), nullptr);
    EXPECT_EQ(project.find_root_unit(""), nullptr);
}

// Units are inserted out of order, so the expected lines can only come from the map's
// component-wise path order.
TEST(LogRootUnits, OneLinePerUnitInPathOrder) {
    Project project;
    for (const char* root : {"/w/z", "/w/a-b", "/w/a", "/w/a/b"})
        project.root_units.emplace(root, unit_at(root));
    LogCapture log;
    project.log_root_units();
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"[info]   - Root unit path: /w/a",
                                                     "[info]   - Root unit path: /w/a/b",
                                                     "[info]   - Root unit path: /w/a-b",
                                                     "[info]   - Root unit path: /w/z"}));
}

// Eleven distinct texts are one more than the cap that the size check shows, so exactly the last
// one must be refused.
TEST(RegisterWarning, AtMostTenTextsEachOnce) {
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> result;
        for (int i = 0; i < 11; ++i)
            result.push_back(fmt::format("warning {}", i));
        return result;
    }();
    Project project;
    LogCapture log;
    project.register_warning(texts[0]);
    // The mapped bool is the sent flag; warning 0 is marked sent by hand before it is registered
    // again.
    project.pending_warnings[texts[0]] = true; // sent
    project.register_warning(texts[0]);
    EXPECT_TRUE(project.pending_warnings[texts[0]]) << "a repeat leaves the sent flag alone";
    // A repeat of a pending text writes no second "Registered warning" line.
    EXPECT_EQ(log.count("warning", "Registered warning: warning 0"), 1u);

    for (size_t i = 1; i < texts.size(); ++i)
        project.register_warning(texts[i]);
    // Texts 1 to 9 fill the map to the cap together with warning 0, so warning 10 is the one that
    // gets dropped.
    EXPECT_EQ(project.pending_warnings.size(), MAX_PENDING_WARNINGS);
    EXPECT_FALSE(project.pending_warnings.contains(texts[10]));
    EXPECT_TRUE(log.has("warning", "Max warnings reached, skipping: warning 10"));

    // With ten pending, even a pending text is refused with the line.
    project.register_warning(texts[3]);
    EXPECT_TRUE(log.has("warning", "Max warnings reached, skipping: warning 3"));
}

// Every test here runs with an empty scanned-file cache, because the cache is shared state reached
// through free functions and a test can leave it engaged.
class ProjectCreate : public testing::CacheReset {};

// The scan engages the cache first, so the last check shows that a failed creation resets it as
// well.
TEST_F(ProjectCreate, MissingPathFailsAndLeavesTheCacheEmpty) {
    TempDir dir;
    dir.write("a.sv");
    scan_project_files(dir.path(), {});
    ASSERT_FALSE(scanned_files().empty());
    auto created = Project::create(dir.path() / "absent");
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error(), "Path does not exist");
    EXPECT_TRUE(scanned_files().empty());
}

// A folder and a regular file are both refused; for the file, the dotfile is looked for at the
// file's own path joined with ".hdl-project".
TEST_F(ProjectCreate, MissingDotfileFails) {
    TempDir dir;
    fs::path file = dir.write("plain.sv");
    for (const fs::path& path : {dir.path(), file}) {
        LogCapture log;
        auto created = Project::create(path);
        ASSERT_FALSE(created) << path;
        EXPECT_EQ(created.error(), "Failed to load dotfile");
        EXPECT_TRUE(log.has(
            "error", fmt::format("Dotfile does not exist: {}", (path / ".hdl-project").native())));
    }
}

// top.sv includes inc.svh, so only top.sv becomes a target; `other` is named in the dotfile's
// imports and becomes the second, dependent unit.
TEST_F(ProjectCreate, PrincipalUnitUnderTheNormalPathAndScanned) {
    TempDir dir;
    TempDir other;
    dir.write("top.sv", "`include \"inc.svh\"\n");
    dir.write("inc.svh");
    other.write("lib.sv");
    // The doubled braces are fmt escapes, giving the JSON {"imports": ["<other>"]}.
    dir.write(".hdl-project", fmt::format(R"({{"imports": ["{}"]}})", other.path().native()));
    // A trailing separator and "." segments name the same folder.
    const fs::path given = dir.path().native() + "/./";
    LogCapture log;
    auto created = Project::create(given);
    ASSERT_TRUE(created) << created.error();
    const Project& project = **created;
    // The log names the normalised folder, with the trailing "/./" gone.
    EXPECT_TRUE(log.has("info", "Creating project for path: " + dir.path().native()));
    ASSERT_EQ(project.root_units.size(), 2u);
    ASSERT_TRUE(project.root_units.contains(dir.path()));
    const auto& principal = project.principal_unit;
    // The principal unit is the same object as its entry in root_units, not a copy.
    EXPECT_EQ(project.root_units.at(dir.path()), principal);
    EXPECT_TRUE(principal->principal);
    EXPECT_FALSE(principal->stale);
    EXPECT_EQ(principal->target_files, std::vector<fs::path>{dir.path() / "top.sv"});
    const auto& dependent = project.root_units.at(other.path());
    EXPECT_FALSE(dependent->principal);
    EXPECT_EQ(dependent->target_files, std::vector<fs::path>{other.path() / "lib.sv"});
}

// WorkingFolder changes the process's current folder for its scope; the relative "proj/" resolves
// against it, and the stored root is absolute and normalised.
TEST_F(ProjectCreate, RelativePathIsTakenFromTheWorkingFolder) {
    TempDir dir;
    dir.write("proj/.hdl-project", "{}");
    dir.write("proj/top.sv");
    const fs::path absolute = dir.path() / "proj";
    {
        testing::WorkingFolder working(dir.path());
        auto created = Project::create("proj/");
        ASSERT_TRUE(created) << created.error();
        const Project& project = **created;
        EXPECT_EQ(project.principal_unit->root, absolute);
        EXPECT_TRUE(project.root_units.contains(absolute));
        // The editor names the project's files by their absolute paths.
        EXPECT_EQ(project.find_root_unit(absolute / "top.sv"), project.principal_unit);
    }
    // The empty path names no folder, not even the working one.
    testing::WorkingFolder working(absolute);
    // Even with the current folder set to a real project, "" fails, because a relative path's
    // normal form from a base maps "" to "" and not to the base.
    auto created = Project::create("");
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error(), "Path does not exist");
}

} // namespace
} // namespace brevant
