// Adding and removing root units, excluding and including paths, and setting macros:
// what each does to the model and to ".hdl-project", and what it refuses.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "project/created_project.h"
#include "project/project.h"
#include "scan_test_support.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace brevant {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::LogCapture;
using testing::read_file;
using testing::TempDir;

// Lists every key with an empty array, the same shape that `settings()` builds, so stored() can be
// compared with settings(...) as whole JSON.
constexpr const char* EMPTY_DOTFILE =
    R"({"excludePaths": [], "imports": [], "macros": [], "projectSuppressions": []})";

// Turns the paths into strings so that excluded_paths can be compared with string vectors.
std::vector<std::string> texts(const std::vector<fs::path>& paths) {
    std::vector<std::string> result;
    for (const auto& path : paths)
        result.push_back(path.string());
    return result;
}

// True when `file` appears in the unit's target list, which shows whether a rescan took the file
// in or left it out.
bool has_target(const RootUnit& unit, const fs::path& file) {
    return std::ranges::find(unit.target_files, file) != unit.target_files.end();
}

// Layout, all below one temporary folder:
//   proj/.hdl-project, proj/top.sv, proj/rtl/a.sv, proj/rtl/sub/c.sv, proj/rtl/sub/d.sv,
//   proj/doc/readme.txt, dep/lib.sv, proj2/x.sv, outside/y.sv
class Settings : public ::testing::Test {
protected:
    TempDir tmp;
    // tmp is declared before these members and is initialised first, so tmp.path() is ready when
    // they are built; reordering the members would break that.
    fs::path proj = tmp.path() / "proj";
    fs::path dotfile = proj / ".hdl-project";
    fs::path dep = tmp.path() / "dep";

    void SetUp() override {
        tmp.write("proj/top.sv", "module top; endmodule\n");
        tmp.write("proj/rtl/a.sv", "module a; endmodule\n");
        tmp.write("proj/rtl/sub/c.sv", "module c; endmodule\n");
        tmp.write("proj/rtl/sub/d.sv", "module d; endmodule\n");
        tmp.write("proj/doc/readme.txt", "notes\n");
        tmp.write("dep/lib.sv", "module lib; endmodule\n");
        tmp.write("proj2/x.sv", "module x; endmodule\n");
        tmp.write("outside/y.sv", "module y; endmodule\n");
    }

    // Writes the settings as proj's ".hdl-project" and creates the project there; tests check the
    // pointer before using it.
    std::shared_ptr<Project> open(const json& settings) {
        return testing::create_project(tmp, settings.dump(), "proj");
    }
    std::shared_ptr<Project> open(const char* text = EMPTY_DOTFILE) {
        return open(json::parse(text));
    }

    // Reads the dotfile back from disk, so checks see what was actually written, not what is held
    // in memory.
    json stored() const {
        return json::parse(read_file(dotfile));
    }

    // nlohmann::json objects compare without regard to key order, so stored() == settings(...)
    // checks content only; the array orders do matter.
    static json settings(std::vector<std::string> excludes, std::vector<std::string> imports = {},
                         json macros = json::array()) {
        return json{{"excludePaths", excludes},
                    {"imports", imports},
                    {"macros", macros},
                    {"projectSuppressions", json::array()}};
    }

    /// Lets "nobody" reach and read the project while neither ".hdl-project" nor the
    /// project folder (where a replacement could be made) can be written.
    void make_dotfile_read_only() {
        constexpr auto read_only =
            fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
        constexpr auto searchable =
            fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
        // Others get search and read on the temp folder so that "nobody" can reach proj at all.
        fs::permissions(tmp.path(), fs::perms::all, fs::perm_options::add);
        fs::permissions(dotfile, read_only);
        // proj keeps its search bits for everyone, so the dotfile can be reached and read, but
        // without write permission on proj no replacement file can be created beside it.
        fs::permissions(proj, read_only | searchable);
    }
};

// --- adding root units ---

TEST_F(Settings, RelativeRequestPathsAreTakenFromTheWorkingFolder) {
    auto project = open();
    ASSERT_TRUE(project);
    testing::WorkingFolder working(proj / "rtl");
    // From proj/rtl, "../../dep/" normalises to dep; the trailing separator goes, and the import
    // is stored as an absolute path.
    EXPECT_EQ(project->add_root_unit("../../dep/"), std::nullopt);
    EXPECT_TRUE(project->root_units.contains(dep));
    EXPECT_EQ(stored()["imports"], json::array({dep.string()}));
    // "sub" resolves against the current folder proj/rtl, not against the project folder.
    EXPECT_TRUE(project->exclude_path("sub"));
    EXPECT_EQ(texts(project->excluded_paths),
              std::vector<std::string>{(proj / "rtl/sub").string()});
    // "./sub/" normalises to the same folder as the stored exclusion, so including it removes that
    // exclusion entirely.
    EXPECT_TRUE(project->include_resource("./sub/"));
    EXPECT_TRUE(project->excluded_paths.empty());
    EXPECT_EQ(project->remove_root_unit("../../dep"), std::nullopt);
    EXPECT_EQ(project->root_units.size(), 1u);
}

TEST_F(Settings, AddRootUnitRefusesOverlapsAndMissingPathsChangingNothing) {
    auto project = open(settings({}, {dep.string()}));
    struct Case {
        fs::path path;
        const char* error;
        std::string log;
    };
    // "nowhere" fails the existence check; proj, rtl and lib.sv each lie inside an existing unit;
    // tmp lies around both proj and dep, and the line names dep, which comes first in path order.
    const Case cases[] = {
        {tmp.path() / "nowhere", "Path does not exist",
         "Path does not exist: " + (tmp.path() / "nowhere").string()},
        {proj, "Path is already within a compilation root",
         "Path is already within a compilation root: " + proj.string()},
        {proj / "rtl", "Path is already within a compilation root",
         "Path is already within a compilation root: " + (proj / "rtl").string()},
        {dep / "lib.sv", "Path is already within a compilation root",
         "Path is already within a compilation root: " + (dep / "lib.sv").string()},
        // The log line names the unit that lies inside, not the requested folder.
        {tmp.path(), "Path is parent of existing compilation root",
         "Path is parent of existing compilation root: " + dep.string()},
    };
    // The dotfile's bytes are taken before the requests; every refusal must leave them and the
    // unit count untouched.
    const std::string before = read_file(dotfile);
    for (const auto& c : cases) {
        LogCapture log;
        auto error = project->add_root_unit(c.path);
        ASSERT_TRUE(error.has_value()) << c.path;
        EXPECT_EQ(*error, c.error) << c.path;
        EXPECT_TRUE(log.has("warning", c.log)) << log.text();
        EXPECT_EQ(project->root_units.size(), 2u);
        EXPECT_EQ(read_file(dotfile), before);
    }
}

TEST_F(Settings, AddRootUnitScansTheNewUnitAndWritesItsImport) {
    auto project = open();
    // proj2 only extends the project folder's name: it lies neither in nor around it.
    const fs::path proj2 = tmp.path() / "proj2";
    const fs::path file_unit = tmp.path() / "outside" / "y.sv";
    EXPECT_EQ(project->add_root_unit(proj2), std::nullopt);
    EXPECT_EQ(project->add_root_unit(file_unit), std::nullopt); // a regular file is accepted

    ASSERT_TRUE(project->root_units.contains(proj2));
    const RootUnit& unit = *project->root_units.at(proj2);
    EXPECT_FALSE(unit.principal);
    EXPECT_FALSE(unit.stale);
    EXPECT_TRUE(has_target(unit, proj2 / "x.sv"));
    // The imports are written in path order, not in request order: outside/y.sv comes before proj2
    // although it was added after it.
    EXPECT_EQ(stored()["imports"], json::array({file_unit.string(), proj2.string()}));
}

TEST_F(Settings, AddRootUnitRefusesAPathItCannotTestAndSaysWhich) {
    auto project = open();
    const fs::path locked = tmp.mkdir("locked");
    tmp.write("locked/inner/z.sv");
    // Others get access to tmp so that "nobody" can reach `locked`; `locked` has no execute bit,
    // so nothing beneath it can be tested.
    fs::permissions(tmp.path(), fs::perms::all, fs::perm_options::add);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_write);
    const std::string before = read_file(dotfile);
    std::optional<std::string> error;
    LogCapture log;
    // as_unprivileged returns false when it cannot drop privileges, and then permission bits would
    // not stop the call.
    if (!testing::as_unprivileged([&] { error = project->add_root_unit(locked / "inner"); }))
        GTEST_SKIP() << "cannot drop to an unprivileged user to make a folder unsearchable";
    // A path that cannot be tested gets its own error, distinct from "Path does not exist".
    EXPECT_EQ(error, "Path cannot be accessed");
    EXPECT_TRUE(log.has_part("error", "Cannot access path: " + (locked / "inner").string()))
        << log.text();
    EXPECT_EQ(project->root_units.size(), 1u);
    EXPECT_EQ(read_file(dotfile), before);
}

// --- removing root units ---

TEST_F(Settings, RemoveRootUnitRefusals) {
    auto project = open(settings({}, {dep.string()}));
    struct Case {
        fs::path path;
        const char* error;
    };
    // A path inside the principal unit, such as a file in rtl, is refused like the principal root
    // itself; "outside" exists but is no root.
    const Case cases[] = {
        {tmp.path() / "nowhere", "Path does not exist"},
        {tmp.path() / "outside", "Path is not a compilation root"},
        {proj, "Cannot remove principal root unit"},
        {proj / "rtl" / "a.sv", "Cannot remove principal root unit"},
    };
    const std::string before = read_file(dotfile);
    for (const auto& c : cases) {
        LogCapture log;
        EXPECT_EQ(project->remove_root_unit(c.path), c.error) << c.path;
        // Each log line is the returned error followed by ": " and the requested path.
        EXPECT_TRUE(log.has("warning", std::string(c.error) + ": " + c.path.string()))
            << log.text();
        EXPECT_EQ(project->root_units.size(), 2u);
        EXPECT_EQ(read_file(dotfile), before);
    }
}

// A dependent root deleted from disk goes by its name, and with it its entry in the file:
// deleted while the project is open, or before it was opened (the file still lists it).
TEST_F(Settings, RemoveRootUnitTakesOutAnImportDeletedFromDisk) {
    const fs::path other = tmp.mkdir("other");
    // The folder is made again at the start of each pass because the pass before removed it.
    for (const bool before_opening : {false, true}) {
        tmp.mkdir("dep");
        auto project = open(settings({}, {dep.string(), other.string()}));
        if (before_opening) {
            fs::remove_all(dep);
            // Creating the project anew from the dotfile, which still lists dep, covers a unit
            // whose folder was gone before it was ever loaded.
            project = testing::create_project(tmp, read_file(dotfile), "proj");
        }
        else {
            fs::remove_all(dep);
        }
        // The removal matches the import by name, so it works without the folder existing on disk.
        EXPECT_EQ(project->remove_root_unit(dep), std::nullopt) << before_opening;
        EXPECT_FALSE(project->root_units.contains(dep)) << before_opening;
        EXPECT_EQ(stored(), settings({}, {other.string()})) << before_opening;
        // Gone now, from memory and file alike.
        EXPECT_EQ(project->remove_root_unit(dep), "Path does not exist") << before_opening;
    }
}

TEST_F(Settings, RemoveRootUnitDropsOnlyAnExactRoot) {
    auto project = open(settings({}, {dep.string()}));
    tmp.write("proj/.hdl-project", "{}"); // only a write can bring the members back

    // Inside the dependent root, but not the root: nothing goes, the file is written.
    EXPECT_EQ(project->remove_root_unit(dep / "lib.sv"), std::nullopt);
    EXPECT_TRUE(project->root_units.contains(dep));
    // The "{}" written above now holds the full settings from memory, dep included, although
    // nothing was removed.
    EXPECT_EQ(stored(), settings({}, {dep.string()}));

    EXPECT_EQ(project->remove_root_unit(dep), std::nullopt);
    EXPECT_FALSE(project->root_units.contains(dep));
    EXPECT_EQ(stored(), settings({}));
}

// --- excluding paths ---

TEST_F(Settings, ExcludeRefusals) {
    auto project = open();
    const std::string before = read_file(dotfile);
    {
        LogCapture log;
        // Paths outside every unit are refused before anything else is checked.
        EXPECT_FALSE(project->exclude_path(tmp.path() / "outside"));
        EXPECT_TRUE(
            log.has("warning", "Unit not found for path: " + (tmp.path() / "outside").string()));
    }
    {
        LogCapture log;
        EXPECT_FALSE(project->exclude_path(proj / "gone"));
        EXPECT_TRUE(log.has("warning", "Path does not exist: " + (proj / "gone").string()));
    }
    EXPECT_EQ(read_file(dotfile), before);
    {
        // With the dotfile gone, exclude_path reads it first and fails; the outcome is false, it
        // carries a warning naming the file, and memory keeps no exclusion.
        fs::remove(dotfile);
        LogCapture log;
        const SettingsOutcome outcome = project->exclude_path(proj / "rtl");
        EXPECT_FALSE(outcome);
        EXPECT_EQ(outcome.warning, "Settings not changed: " + dotfile.string() + " does not exist");
        EXPECT_TRUE(log.has("error", "Failed to load dotfile"));
        EXPECT_TRUE(project->excluded_paths.empty());
    }
}

TEST_F(Settings, ExcludingAnExcludedPathWritesNothing) {
    auto project = open(settings({(proj / "rtl").string()}));
    // Compact text: any write would re-indent it.
    const std::string before = read_file(dotfile);
    // A file inside an excluded folder counts as already excluded: the call succeeds, logs a
    // warning, and writes nothing.
    for (const fs::path& path : {proj / "rtl", proj / "rtl" / "sub" / "c.sv"}) {
        LogCapture log;
        EXPECT_TRUE(project->exclude_path(path));
        EXPECT_TRUE(log.has("warning", "Path is already excluded: " + path.string()));
        EXPECT_EQ(read_file(dotfile), before);
    }
}

TEST_F(Settings, ExcludingAFolderReplacesTheExclusionsInsideIt) {
    const fs::path a = proj / "rtl" / "a.sv";
    const fs::path c = proj / "rtl" / "sub" / "c.sv";
    const fs::path doc = proj / "doc";
    auto project = open(settings({a.string(), doc.string(), c.string()}));
    LogCapture log;

    // Excluding rtl drops a.sv and c.sv, which lie inside it, keeps doc, and appends rtl at the
    // end; the unit is rescanned, so d.sv stops being a target.
    EXPECT_TRUE(project->exclude_path(proj / "rtl"));

    EXPECT_EQ(texts(project->excluded_paths),
              (std::vector<std::string>{doc.string(), (proj / "rtl").string()}));
    EXPECT_EQ(stored(), settings({doc.string(), (proj / "rtl").string()}));
    EXPECT_TRUE(log.has("debug", "Removing path from excluded paths: " + a.string()));
    EXPECT_TRUE(log.has("debug", "Removing path from excluded paths: " + c.string()));
    EXPECT_FALSE(has_target(*project->principal_unit, proj / "rtl" / "sub" / "d.sv"));
    EXPECT_TRUE(has_target(*project->principal_unit, proj / "top.sv"));
}

TEST_F(Settings, ExcludePicksUpAHandEditedFile) {
    auto project = open();
    // The hand edit adds a macro after the project was opened; exclude_path rereads the file
    // before changing it, so the macro survives the write.
    tmp.write("proj/.hdl-project",
              settings({}, {}, json::array({{{"name", "HAND"}, {"value", "2"}}})).dump());
    EXPECT_TRUE(project->exclude_path(proj / "doc"));
    EXPECT_EQ(stored(), settings({(proj / "doc").string()}, {},
                                 json::array({{{"name", "HAND"}, {"value", "2"}}})));
}

// --- including paths ---

TEST_F(Settings, IncludingAFileInAnExcludedFolderKeepsItsSiblingsExcluded) {
    const fs::path doc = proj / "doc";
    auto project = open(settings({doc.string(), (proj / "rtl").string()}));
    const fs::path c = proj / "rtl" / "sub" / "c.sv";

    EXPECT_TRUE(project->include_resource(c));

    // The folder's exclusion makes way for its other entries, depth first in listing
    // order: a.sv, or sub's other file d.sv, whichever the listing of rtl gives first.
    std::vector<std::string> expected{doc.string()};
    // The listing order of a folder is not fixed, so the expected list is built from the actual
    // order: a.sv stands for itself and sub stands for d.sv, the entry left once c.sv is included.
    for (const auto& entry : fs::directory_iterator(proj / "rtl")) {
        expected.push_back(entry.path().filename() == "a.sv"
                               ? entry.path().string()
                               : (proj / "rtl" / "sub" / "d.sv").string());
    }
    EXPECT_EQ(texts(project->excluded_paths), expected);
    EXPECT_EQ(stored(), settings(expected));
    EXPECT_TRUE(has_target(*project->principal_unit, c));
    EXPECT_FALSE(has_target(*project->principal_unit, proj / "rtl" / "sub" / "d.sv"));
}

TEST_F(Settings, IncludeListCases) {
    const std::string rtl = (proj / "rtl").string();
    const std::string sub = (proj / "rtl" / "sub").string();
    const std::string c = (proj / "rtl" / "sub" / "c.sv").string();
    const std::string d = (proj / "rtl" / "sub" / "d.sv").string();
    const std::string doc = (proj / "doc").string();
    struct Case {
        const char* name;
        std::vector<std::string> before;
        std::string include;
        std::vector<std::string> after;
    };
    // Replacement entries go to the end of the list: in the third case d follows rtl, although
    // sub, the entry it replaces, came first.
    const Case cases[] = {
        {"the exclusion itself and those inside it go", {doc, c, sub, d}, sub, {doc}},
        {"a path no exclusion touches rewrites the list unchanged", {doc, d}, c, {doc, d}},
        // Only possible in a hand-written file: only the first container is replaced, and
        // the path stays excluded through the second.
        {"nested exclusions: only the first is replaced", {sub, rtl}, c, {rtl, d}},
    };
    // Each case opens a fresh project, which writes its own `before` list into the dotfile.
    for (const auto& c : cases) {
        auto project = open(settings(c.before));
        EXPECT_TRUE(project->include_resource(c.include)) << c.name;
        EXPECT_EQ(texts(project->excluded_paths), c.after) << c.name;
        EXPECT_EQ(stored(), settings(c.after)) << c.name;
    }
}

TEST_F(Settings, IncludeRefusals) {
    auto project = open(settings({(proj / "rtl").string()}));
    const std::string before = read_file(dotfile);
    {
        LogCapture log;
        EXPECT_FALSE(project->include_resource(tmp.path() / "outside"));
        EXPECT_TRUE(
            log.has("warning", "Unit not found for path: " + (tmp.path() / "outside").string()));
    }
    {
        LogCapture log;
        EXPECT_FALSE(project->include_resource(proj / "rtl" / "gone.sv"));
        EXPECT_TRUE(
            log.has("warning", "Path does not exist: " + (proj / "rtl" / "gone.sv").string()));
    }
    EXPECT_EQ(read_file(dotfile), before);
    // The single exclusion of rtl is kept, since both refusals come before any change.
    EXPECT_EQ(project->excluded_paths.size(), 1u);
}

TEST_F(Settings, IncludeThatCannotListAFolderLeavesSettingsAsBefore) {
    auto project = open(settings({(proj / "rtl").string()}));
    // A hand edit that the failed request must neither adopt nor overwrite.
    const json hand =
        settings({(proj / "rtl").string()}, {}, json::array({{{"name", "HAND"}, {"value", "1"}}}));
    tmp.write("proj/.hdl-project", hand.dump());
    const std::string before = read_file(dotfile);

    for (const fs::path& folder : {tmp.path(), proj, proj / "rtl", proj / "doc"})
        fs::permissions(folder, fs::perms::all, fs::perm_options::add);
    // "nobody" can pass through sub but not list it, so splitting rtl's exclusion into the entries
    // around c.sv fails at sub.
    fs::permissions(proj / "rtl" / "sub", fs::perms::owner_all | fs::perms::others_exec);
    bool included = true;
    LogCapture log;
    if (!testing::as_unprivileged([&] {
            included = static_cast<bool>(project->include_resource(proj / "rtl" / "sub" / "c.sv"));
        }))
        GTEST_SKIP() << "cannot drop to an unprivileged user to make a folder unreadable";
    EXPECT_FALSE(included);
    EXPECT_TRUE(log.has_part("error", "Cannot list folder: " + (proj / "rtl" / "sub").string()))
        << log.text();
    EXPECT_EQ(texts(project->excluded_paths), std::vector<std::string>{(proj / "rtl").string()});
    // The HAND macro read from the file during the failed request did not reach memory, and the
    // file keeps the hand edit too.
    EXPECT_TRUE(project->macros.empty());
    EXPECT_EQ(read_file(dotfile), before);
}

TEST_F(Settings, IncludeThatCannotListAFolderKeepsTheFilesSpellingOfItsEntries) {
    // The project file names the exclusion relative to the project; a hand edit spells it
    // absolute. After the failed request the project is as before it, spelling included.
    auto project = open(settings({"rtl"}));
    tmp.write("proj/.hdl-project", settings({(proj / "rtl").string()}).dump());
    for (const fs::path& folder : {tmp.path(), proj, proj / "rtl", proj / "doc"})
        fs::permissions(folder, fs::perms::all, fs::perm_options::add);
    fs::permissions(proj / "rtl" / "sub", fs::perms::owner_all | fs::perms::others_exec);
    bool included = true;
    if (!testing::as_unprivileged([&] {
            included = static_cast<bool>(project->include_resource(proj / "rtl" / "sub" / "c.sv"));
        }))
        GTEST_SKIP() << "cannot drop to an unprivileged user to make a folder unreadable";
    ASSERT_FALSE(included);

    // Adding a root unit writes the model without reading the file first.
    EXPECT_EQ(project->add_root_unit(dep), std::nullopt);
    // The write shows "rtl", so memory kept its own relative spelling and discarded the absolute
    // one that the failed include had read.
    EXPECT_EQ(stored()["excludePaths"], json::array({"rtl"}));
}

// --- macros ---

TEST_F(Settings, SetMacrosStoresNamesAloneForEmptyValuesAndWritesThemBackWithOne) {
    auto project = open();
    // Picked up and kept: a hand edit of the file.
    tmp.write("proj/.hdl-project", settings({(proj / "doc").string()}).dump());

    // An empty value is kept in memory as the bare name and written back with the value "1"; an
    // empty name gives "=x", and a value containing '=' is kept whole.
    EXPECT_TRUE(project->set_macros({{"WIDTH", "8"}, {"FLAG", ""}, {"", "x"}, {"EQ", "a=b"}}));

    EXPECT_EQ(project->macros, (std::vector<std::string>{"WIDTH=8", "FLAG", "=x", "EQ=a=b"}));
    EXPECT_EQ(stored(), settings({(proj / "doc").string()}, {},
                                 json::array({{{"name", "WIDTH"}, {"value", "8"}},
                                              {{"name", "FLAG"}, {"value", "1"}},
                                              {{"name", ""}, {"value", "x"}},
                                              {{"name", "EQ"}, {"value", "a=b"}}})));

    // An empty list clears the macros both in memory and in the file.
    EXPECT_TRUE(project->set_macros({}));
    EXPECT_TRUE(project->macros.empty());
    EXPECT_EQ(stored()["macros"], json::array());
}

// set_macros rereads the file before changing it; with the file gone it fails and memory keeps the
// last macros that were saved.
TEST_F(Settings, SetMacrosNeedsTheFile) {
    auto project = open();
    ASSERT_TRUE(project->set_macros({{"A", "1"}}));
    fs::remove(dotfile);
    LogCapture log;
    EXPECT_FALSE(project->set_macros({{"B", "2"}}));
    EXPECT_TRUE(log.has("error", "Failed to load dotfile"));
    EXPECT_EQ(project->macros, std::vector<std::string>{"A=1"});
}

// --- a read-only ".hdl-project" ---

// A change that cannot be saved is not made: memory keeps what the file holds, so a later
// reading of the file loses nothing, and the editor is told the file and the reason.
TEST_F(Settings, AChangeThatCannotBeSavedIsNotMadeAndSaysWhy) {
    auto project = open(settings({}, {dep.string()}));
    const fs::path other = tmp.mkdir("other");
    make_dotfile_read_only();
    const std::string before = read_file(dotfile);
    const std::string warning =
        "Settings not changed: cannot write " + dotfile.string() + ": Permission denied";
    LogCapture log;
    const bool enforced = testing::as_unprivileged([&] {
        EXPECT_EQ(project->add_root_unit(other), warning);
        EXPECT_FALSE(project->root_units.contains(other));
        EXPECT_EQ(project->remove_root_unit(dep), warning);
        EXPECT_TRUE(project->root_units.contains(dep));

        for (const SettingsOutcome& outcome :
             {project->exclude_path(proj / "rtl"), project->include_resource(proj / "rtl"),
              project->set_macros({{"A", "1"}})}) {
            EXPECT_FALSE(outcome);
            EXPECT_EQ(outcome.warning, warning);
        }
    });
    if (!enforced)
        GTEST_SKIP() << "cannot drop to an unprivileged user to make the file read-only";
    // One error line per request: add, remove, exclude, include and set macros.
    EXPECT_EQ(log.count("error", "Failed to write dotfile: cannot write " + dotfile.string() +
                                     ": Permission denied"),
              5u);
    // Memory is as before the requests: no exclusion, rtl's files still targets, no macros, both
    // units kept.
    EXPECT_TRUE(project->excluded_paths.empty());
    EXPECT_TRUE(has_target(*project->principal_unit, proj / "rtl" / "a.sv"));
    EXPECT_TRUE(project->macros.empty());
    EXPECT_EQ(project->root_units.size(), 2u);
    EXPECT_EQ(read_file(dotfile), before);
}

// While ".hdl-project" cannot be read the settings in memory are not the file's: every
// change is refused, naming the file and the parser's message, and the file stays as the
// user left it. A reading of the mended file lifts the refusal.
TEST_F(Settings, AFileThatCannotBeReadRefusesEveryChangeUntilItIsReadAgain) {
    // The JSON ends inside the macros array, so parsing fails; creation still succeeds and records
    // the parser's message in dotfile_problem.
    const std::string broken = "{\"excludePaths\": [\"doc\"], \"macros\": [";
    tmp.write("proj/.hdl-project", broken);
    auto created = Project::create(proj);
    ASSERT_TRUE(created);
    auto project = *created;
    ASSERT_TRUE(project->dotfile_problem);
    const std::string warning = "Settings not changed: " + dotfile.string() + " cannot be read (" +
                                *project->dotfile_problem + "); mend it, then reload it";
    EXPECT_NE(warning.find("syntax error"), std::string::npos) << warning;
    LogCapture log;
    EXPECT_EQ(project->add_root_unit(dep), warning);
    // remove_root_unit's own check fails before the dotfile is considered, so only four errors
    // carry the warning.
    EXPECT_EQ(project->remove_root_unit(dep), "Path is not a compilation root");
    for (const SettingsOutcome& outcome :
         {project->exclude_path(proj / "rtl"), project->include_resource(proj / "rtl"),
          project->set_macros({{"A", "1"}})}) {
        EXPECT_FALSE(outcome);
        EXPECT_EQ(outcome.warning, warning);
    }
    EXPECT_EQ(log.count("error", warning), 4u);
    EXPECT_EQ(read_file(dotfile), broken);
    EXPECT_EQ(project->root_units.size(), 1u);

    // Mended, the file is read again before a change to it, or by a reload.
    tmp.write("proj/.hdl-project", settings({"doc"}).dump());
    // set_macros rereads the mended file first, which lifts the refusal, and the write keeps the
    // file's "doc".
    EXPECT_TRUE(project->set_macros({{"A", "1"}}));
    EXPECT_EQ(stored(), settings({"doc"}, {}, json::array({{{"name", "A"}, {"value", "1"}}})));
    tmp.write("proj/.hdl-project", broken);
    // load_dotfile returns true even for a broken file; the new parser message is stored, and
    // changes are refused again.
    EXPECT_TRUE(project->load_dotfile(false));
    EXPECT_EQ(project->add_root_unit(dep), "Settings not changed: " + dotfile.string() +
                                               " cannot be read (" + *project->dotfile_problem +
                                               "); mend it, then reload it");
    tmp.write("proj/.hdl-project", settings({"doc"}).dump());
    EXPECT_TRUE(project->load_dotfile(false));
    EXPECT_EQ(project->add_root_unit(dep), std::nullopt);
    EXPECT_EQ(stored(), settings({"doc"}, {dep.string()}));
}

// A file broken by hand since it was read is not written over by the requests that do not
// read it first.
TEST_F(Settings, AFileBrokenSinceItWasReadIsNotWrittenOver) {
    auto project = open();
    const std::string broken = "{\"macros\": [";
    tmp.write("proj/.hdl-project", broken);
    // add_root_unit does not read the file first, but the write is refused because the file on
    // disk no longer parses; memory gains no dep.
    const auto error = project->add_root_unit(dep);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->starts_with("Settings not changed: cannot write " + dotfile.string() +
                                   ": it cannot be read ("))
        << *error;
    EXPECT_FALSE(project->root_units.contains(dep));
    EXPECT_EQ(read_file(dotfile), broken);
}

// Reading the file makes the dependent units afresh; their files must still be there for
// the next compilation.
TEST_F(Settings, SettingsThatReadTheFileKeepTheDependentUnitsFiles) {
    // set_macros and exclude_path reread the file, which rebuilds the dependent units; dep's
    // lib.sv must remain a target after each of them.
    auto project = open(settings({(proj / "doc").string()}, {dep.string()}));
    ASSERT_TRUE(has_target(*project->root_units.at(dep), dep / "lib.sv"));

    EXPECT_TRUE(project->set_macros({{"A", "1"}}));
    EXPECT_TRUE(has_target(*project->root_units.at(dep), dep / "lib.sv"));

    EXPECT_TRUE(project->exclude_path(proj / "doc")); // already excluded: no rescan of its own
    EXPECT_TRUE(has_target(*project->root_units.at(dep), dep / "lib.sv"));
}

} // namespace
} // namespace brevant
