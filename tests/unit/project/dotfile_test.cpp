// The project file: reading ".hdl-project" with its checks, and writing it byte for byte.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "project/created_project.h"
#include "project/project.h"
#include "scan_test_support.h"

namespace brevant {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::read_file;
using testing::TempDir;
using Strings = std::vector<std::string>;

// Each test starts from a project opened on a temporary folder whose ".hdl-project" holds "{}".
// The tests then rewrite that file and load or write it through the project.
class Dotfile : public testing::CacheReset {
protected:
    void SetUp() override {
        CacheReset::SetUp();
        project = testing::create_project(dir);
        ASSERT_TRUE(project);
    }
    /// Writes the project file and loads it without a rescan.
    bool load(std::string_view text) {
        dir.write(".hdl-project", text);
        return project->load_dotfile(false);
    }
    fs::path dotfile() const {
        return dir.path() / ".hdl-project";
    }
    // Returns only the codes of the project's suppression records, in their stored order, so they
    // can be compared with a plain list of strings.
    Strings suppression_codes() const {
        Strings codes;
        for (const auto& record : project->project_suppressions)
            codes.push_back(record.code);
        return codes;
    }

    TempDir dir;
    std::shared_ptr<Project> project;
};

// "{}" sets no member, so the macros set before the load are kept. Passing true makes load_dotfile
// rescan, which clears the stale flag and logs the scan time.
TEST_F(Dotfile, EmptyObjectChangesNothingAndRescans) {
    project->macros = {"A=1"};
    project->principal_unit->stale = true;
    LogCapture log;
    dir.write(".hdl-project", "{}");
    EXPECT_TRUE(project->load_dotfile(true));
    EXPECT_EQ(project->macros, Strings{"A=1"});
    EXPECT_FALSE(project->principal_unit->stale);
    EXPECT_TRUE(log.has_part("info", "All units time to detect scan files"));
}

// The texts are empty, cut short, not JSON, JSON with a comment, an array and a number. For each,
// the load still returns true but applies nothing. It warns, leaves the file as written, and
// records a reason in dotfile_problem, which unreadable_dotfile_text quotes. A later valid load
// clears the reason.
TEST_F(Dotfile, UnparsableFilesLoadNothingButSucceedAndAreRemembered) {
    project->macros = {"A=1"};
    for (const char* text : {"", "{\"macros\": [", "not json", "// comment\n{}", "[]", "7"}) {
        LogCapture log;
        EXPECT_TRUE(load(text)) << text;
        EXPECT_TRUE(log.has_part("warning", "Failed to parse dotfile: ")) << text;
        EXPECT_TRUE(log.has_part("warning", ". Settings changes are refused until it is mended"))
            << text;
        EXPECT_EQ(project->macros, Strings{"A=1"});
        EXPECT_EQ(read_file(dotfile()), text) << "the file itself is left alone";
        // ASSERT rather than EXPECT, because the next check dereferences dotfile_problem.
        ASSERT_TRUE(project->dotfile_problem) << text;
        EXPECT_EQ(project->unreadable_dotfile_text(),
                  fmt::format("{} cannot be read ({}); mend it, then reload it", dotfile().native(),
                              *project->dotfile_problem));
        // Read once mended.
        EXPECT_TRUE(load("{}"));
        EXPECT_FALSE(project->dotfile_problem);
    }
    EXPECT_TRUE(load("[]"));
    EXPECT_EQ(project->dotfile_problem, "it holds no JSON object");
}

// A folder in the file's place cannot be read as text. This is treated like bad JSON: a warning
// and a successful load.
TEST_F(Dotfile, UnreadableFileLoadsNothingButSucceeds) {
    fs::remove(dotfile());
    fs::create_directory(dotfile());
    LogCapture log;
    EXPECT_TRUE(project->load_dotfile(false));
    EXPECT_TRUE(log.has_part("warning", "Failed to parse dotfile: "));
}

// One hundred thousand nested arrays go past the parse depth bound. The reason logged names 256
// levels, and the macros from before are kept.
TEST_F(Dotfile, DeeplyNestedFileLoadsNothingButSucceeds) {
    project->macros = {"A=1"};
    LogCapture log(spdlog::level::info);
    EXPECT_TRUE(load(R"({"macros": )" + std::string(100000, '[') + std::string(100000, ']') + "}"));
    EXPECT_TRUE(log.has("warning", "Failed to parse dotfile: nested deeper than 256 levels. "
                                   "Settings changes are refused until it is mended"));
    EXPECT_EQ(project->macros, Strings{"A=1"});
}

// Only the first JSON value is read. Text after it causes neither a warning nor an error, so the
// macro still loads as "A=2".
TEST_F(Dotfile, TextAfterTheFirstValueIsIgnored) {
    LogCapture log;
    EXPECT_TRUE(load(R"({"macros": [{"name": "A", "value": "2"}]} trailing {garbage)"));
    EXPECT_EQ(project->macros, Strings{"A=2"});
    EXPECT_FALSE(log.has_part("warning", "Failed to parse"));
}

// Unlike an unreadable file, a missing one makes load_dotfile return false, with an error naming
// the path.
TEST_F(Dotfile, MissingFileFails) {
    fs::remove(dotfile());
    LogCapture log;
    EXPECT_FALSE(project->load_dotfile(true));
    EXPECT_TRUE(log.has("error", "Dotfile does not exist: " + dotfile().native()));
}

// A Project built without create has no principal unit, and loading fails with an error that says
// so.
TEST_F(Dotfile, NoPrincipalUnitFails) {
    Project bare;
    LogCapture log;
    EXPECT_FALSE(bare.load_dotfile(false));
    EXPECT_TRUE(log.has("error", "Base root unit not set"));
}

// Each macro object becomes "name=value", and an empty value becomes "1". An entry lacking a name
// or a value is skipped, and so is a bare string; these are the two "does not contain" warnings. A
// non-string name is skipped with its own warning. An '=' inside the value is kept, as in
// "EQ=a=b".
TEST_F(Dotfile, Macros) {
    LogCapture log;
    EXPECT_TRUE(load(R"({"macros": [
        {"name": "WIDTH", "value": ""},
        {"name": "DEPTH", "value": "4"},
        {"name": "NOVALUE"},
        "just a string",
        {"name": 5, "value": "x"},
        {"name": "EQ", "value": "a=b"}
    ]})"));
    EXPECT_EQ(project->macros, (Strings{"WIDTH=1", "DEPTH=4", "EQ=a=b"}));
    EXPECT_EQ(log.count("warning", "Skipping macro as it does not contain name or value"), 2u);
    EXPECT_TRUE(log.has_part("warning", "Skipping macro as its name or value is not a string"));
}

// Among the imports, the library and the sibling folder become root units, and the duplicate of
// {0} adds nothing. The absent path only warns. The project folder itself, a folder inside it and
// its parent are refused as overlapping. The number is skipped. root_units is compared with a
// sorted list, so it iterates in path order.
TEST_F(Dotfile, Imports) {
    TempDir lib;
    TempDir lib2;
    const fs::path project_dir = dir.path();
    // Its text begins with the project folder's text. Accepting it shows the overlap check does
    // not compare plain string prefixes.
    const fs::path sibling = project_dir.native() + "2"; // /p/proj2 beside /p/proj
    fs::create_directory(sibling);
    const fs::path inside = dir.mkdir("sub");
    LogCapture log;
    EXPECT_TRUE(load(
        fmt::format(R"({{"imports": ["{0}", "{1}", "{2}", "{3}", "{4}", "{5}", "{0}", 7]}})",
                    lib.path().native(), (lib.path() / "absent").native(), project_dir.native(),
                    inside.native(), project_dir.parent_path().native(), sibling.native())));
    Strings roots;
    for (const auto& [root, unit] : project->root_units)
        roots.push_back(root.native());
    Strings expected = {project_dir.native(), lib.path().native(), sibling.native()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(roots, expected);
    EXPECT_TRUE(
        log.has("warning", "Root unit path does not exist: " + (lib.path() / "absent").native()));
    for (const fs::path& refused : {project_dir, inside, project_dir.parent_path()}) {
        EXPECT_TRUE(log.has("warning", "Skipping root unit path as it either includes or is "
                                       "included by project dir: " +
                                           refused.native()));
    }
    EXPECT_TRUE(log.has_part("warning", "Skipping root unit path as it is not a string: 7"));
    // The sibling lives outside any TempDir, so it is removed by hand.
    fs::remove_all(sibling);

    // Listing replaces every dependent unit with a fresh, stale one.
    auto old_unit = project->root_units.at(lib.path());
    // Both units get a buffer before the reload. Afterwards only the principal unit and the new
    // library remain, so the old library unit and its unsaved buffer are gone. The principal unit
    // is the same object, with its buffer kept.
    old_unit->buffers["x"] = "unsaved";
    project->principal_unit->buffers["y"] = "kept";
    // "imports" given as a lone string, not an array, is still taken as one path.
    EXPECT_TRUE(load(fmt::format(R"({{"imports": "{}"}})", lib2.path().native())));
    EXPECT_EQ(project->root_units.size(), 2u);
    EXPECT_TRUE(project->root_units.at(lib2.path())->stale);
    EXPECT_EQ(project->principal_unit->buffers.at("y"), "kept");
    EXPECT_EQ(project->root_units.at(project_dir), project->principal_unit);

    // A file without "imports" leaves the dependent units in place. An explicit null removes every
    // dependent unit, leaving only the principal one.
    EXPECT_TRUE(load("{}"));
    EXPECT_EQ(project->root_units.size(), 2u) << "no \"imports\" leaves the units alone";
    EXPECT_TRUE(load(R"({"imports": null})"));
    EXPECT_EQ(project->root_units.size(), 1u) << "null removes every dependent unit";
}

// Suppression strings become records with information severity and no file, and non-strings are
// skipped. Relative exclude paths are taken from the project folder and absolute ones kept, in the
// order given. A missing path warns and is dropped, a non-string is skipped, and a path naming a
// file is accepted like a folder.
TEST_F(Dotfile, SuppressionsAndExcludePaths) {
    dir.mkdir("build");
    dir.write("gen/x.sv");
    TempDir outside;
    LogCapture log;
    EXPECT_TRUE(load(fmt::format(R"({{
        "projectSuppressions": ["UnusedSignal", 3, "WidthTrunc"],
        "excludePaths": ["build", "{}", "missing", 4, "gen/x.sv"]
    }})",
                                 outside.path().native())));
    EXPECT_EQ(suppression_codes(), (Strings{"UnusedSignal", "WidthTrunc"}));
    EXPECT_EQ(project->project_suppressions[0].severity, SEVERITY_INFORMATION);
    EXPECT_TRUE(project->project_suppressions[0].file.empty());
    EXPECT_EQ(project->excluded_paths, (std::vector<fs::path>{dir.path() / "build", outside.path(),
                                                              dir.path() / "gen/x.sv"}));
    EXPECT_TRUE(
        log.has("warning", "Excluded path does not exist: " + (dir.path() / "missing").native()));
    EXPECT_TRUE(log.has_part("warning", "Skipping project suppression as it is not a string: 3"));
    EXPECT_TRUE(log.has_part("warning", "Skipping excluded path as it is not a string: 4"));

    // A member of the wrong type is skipped as a whole and the rest still loads.
    EXPECT_TRUE(load(R"({"excludePaths": "build", "projectSuppressions": ["Other"]})"));
    // "excludePaths" as a string is skipped whole, so the three paths from the previous load stay.
    // "projectSuppressions" is still replaced by the new list.
    EXPECT_EQ(project->excluded_paths.size(), 3u);
    EXPECT_EQ(suppression_codes(), Strings{"Other"});
    EXPECT_TRUE(log.has_part("warning", "Skipping excludePaths as it is not an array"));
}

TEST_F(Dotfile, RelativeEntriesAreTakenFromTheProjectFolderAndWrittenAsTheyWere) {
    // A dependent folder beside the project, named relative to it, while the process runs
    // in another folder.
    TempDir elsewhere;
    // The process now runs in an unrelated folder, so a relative entry resolved against it would
    // miss the sibling folder.
    testing::WorkingFolder working(elsewhere.path());
    const fs::path beside = dir.path().native() + "_dep";
    fs::create_directory(beside);
    const std::string import = "../" + beside.filename().native() + "/";
    dir.mkdir("gen");
    LogCapture log;
    EXPECT_TRUE(
        load(fmt::format(R"({{"imports": ["{}"], "excludePaths": ["", "gen/"]}})", import)));
    // "../<name>_dep/" names the same folder as `beside`. It yields one unit, keyed by the plain
    // path without ".." or the trailing slash. "gen/" likewise becomes the project's gen folder.
    EXPECT_EQ(project->root_units.size(), 2u);
    EXPECT_TRUE(project->root_units.contains(beside)) << "one unit, under its normal path";
    EXPECT_EQ(project->excluded_paths, std::vector<fs::path>{dir.path() / "gen"});
    EXPECT_TRUE(log.has("warning", "Skipping excluded path as it is empty"));

    // The file keeps the user's spelling; the empty entry, which named nothing, is gone.
    EXPECT_TRUE(project->write_dotfile());
    const auto written = nlohmann::json::parse(read_file(dotfile()));
    EXPECT_EQ(written["imports"], nlohmann::json::array({import}));
    EXPECT_EQ(written["excludePaths"], nlohmann::json::array({"gen/"}));
    // `beside` sits outside every TempDir and must be removed by hand.
    fs::remove_all(beside);
}

TEST_F(Dotfile, WritesTheEmptyProjectAsSixLines) {
    // The old text is far longer than the new. An exact match below shows the file is replaced
    // whole, with no tail of the old bytes left.
    dir.write(".hdl-project", std::string(500, ' ') + "{}"); // a longer file is replaced whole
    LogCapture log;
    EXPECT_TRUE(project->write_dotfile());
    // The four members are written in name order with a two-space indent. Each empty list is
    // written as [], and the file has no final newline.
    EXPECT_EQ(read_file(dotfile()), "{\n"
                                    "  \"excludePaths\": [],\n"
                                    "  \"imports\": [],\n"
                                    "  \"macros\": [],\n"
                                    "  \"projectSuppressions\": []\n"
                                    "}");
    EXPECT_TRUE(log.has("info", "Writing dotfile for project: " + dir.path().native()));
}

TEST_F(Dotfile, WritesEveryMemberByteForByte) {
    TempDir lib;
    dir.mkdir("build");
    EXPECT_TRUE(load(fmt::format(R"({{
        "imports": ["{}"],
        "excludePaths": ["build"],
        "macros": [{{"name": "WIDTH", "value": ""}}, {{"value": "lost"}}],
        "projectSuppressions": ["UnusedSignal"]
    }})",
                                 lib.path().native())));
    // These bypass the loader. "BARE" has no '=', "K=v=w" has two, and "QUOTE" holds quotes and a
    // non-ASCII letter.
    project->macros.push_back("BARE");
    project->macros.push_back("K=v=w");
    project->macros.push_back("QUOTE=\"é\"");
    EXPECT_TRUE(project->write_dotfile());
    // Each macro is split at its first '=' only, and one without '=' or with an empty value gets
    // "1". Quotes are escaped, and "é" stays as its UTF-8 bytes. The macro with no name was
    // dropped at load and is not written.
    const std::string expected = fmt::format(R"({{
  "excludePaths": [
    "build"
  ],
  "imports": [
    "{}"
  ],
  "macros": [
    {{
      "name": "WIDTH",
      "value": "1"
    }},
    {{
      "name": "BARE",
      "value": "1"
    }},
    {{
      "name": "K",
      "value": "v=w"
    }},
    {{
      "name": "QUOTE",
      "value": "\"é\""
    }}
  ],
  "projectSuppressions": [
    "UnusedSignal"
  ]
}})",
                                             lib.path().native());
    EXPECT_EQ(read_file(dotfile()), expected);

    // What was written reads back to the same model.
    EXPECT_TRUE(project->load_dotfile(false));
    EXPECT_EQ(project->macros, (Strings{"WIDTH=1", "BARE=1", "K=v=w", "QUOTE=\"é\""}));
}

TEST_F(Dotfile, InvalidUtf8FailsTheWriteAndKeepsTheOldFile) {
    EXPECT_TRUE(project->write_dotfile());
    const std::string before = read_file(dotfile());
    // These bytes are not valid UTF-8, so the text cannot be written as JSON. The write returns
    // false, logs an error and keeps the earlier file byte for byte.
    project->macros.push_back("BAD=\xff\xfe");
    LogCapture log;
    EXPECT_FALSE(project->write_dotfile());
    EXPECT_EQ(read_file(dotfile()), before);
    EXPECT_TRUE(log.has_part("error", "Cannot write dotfile for project"));
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename(), ".hdl-project") << "no temporary file is left";
}

// A ".hdl-project" shared through a symbolic link stays shared: the link is kept and the
// file it leads to is replaced, with its permissions.
TEST_F(Dotfile, SymbolicLinkIsKeptAndItsTargetReplaced) {
    // Each case makes ".hdl-project" a link of a different kind. The write must leave the link and
    // its text unchanged and put the new text, with the old permissions, into the file the link
    // finally leads to.
    TempDir shared;
    struct Case {
        const char* name;
        fs::path link;   // what .hdl-project holds
        fs::path target; // the file that must receive the text
        fs::perms perms;
    } cases[] = {
        {"absolute", shared.path() / "a.json", shared.path() / "a.json",
         fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read},
        {"relative", fs::relative(shared.path() / "b.json", dir.path()), shared.path() / "b.json",
         fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read},
        {"chain", shared.path() / "link-to-c", shared.path() / "c.json",
         fs::perms::owner_read | fs::perms::owner_write},
        {"dangling", shared.path() / "new.json", shared.path() / "new.json", fs::perms::none},
    };
    // The link's relative text "c.json" resolves inside `shared`, so the "chain" case ends at
    // c.json. That file is created in the chain case's own pass, before the write.
    fs::create_symlink("c.json", shared.path() / "link-to-c");
    for (const Case& c : cases) {
        // The dangling case creates no target beforehand, so the write itself must create
        // new.json.
        if (c.perms != fs::perms::none) {
            shared.write(c.target.filename().native(), "{}");
            fs::permissions(c.target, c.perms);
        }
        fs::remove(dotfile());
        fs::create_symlink(c.link, dotfile());
        // The macro is named after the case. Finding that name in the target proves this write,
        // and not an earlier one, reached that file.
        project->macros = {c.name};
        EXPECT_TRUE(project->write_dotfile()) << c.name;
        EXPECT_TRUE(fs::is_symlink(dotfile())) << c.name;
        EXPECT_EQ(fs::read_symlink(dotfile()), c.link) << c.name;
        EXPECT_NE(read_file(c.target).find(fmt::format("\"name\": \"{}\"", c.name)),
                  std::string::npos)
            << c.name;
        if (c.perms != fs::perms::none) {
            EXPECT_EQ(fs::status(c.target).permissions(), c.perms) << c.name;
        }
    }
    // Only the four target files and the one inner link may remain in `shared`; any other name
    // would be a leftover temporary file.
    Strings left;
    for (const auto& entry : fs::directory_iterator(shared.path()))
        left.push_back(entry.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (Strings{"a.json", "b.json", "c.json", "link-to-c", "new.json"}))
        << "no temporary file is left";
}

// The temporary file's name cannot be foreseen: a link planted under the name an earlier
// version used leads nowhere.
TEST_F(Dotfile, PlantedTemporaryNameIsNotFollowed) {
    TempDir elsewhere;
    const fs::path victim = elsewhere.write("victim", "untouched");
    // A link under a name built from the process id points at the victim file. Because the write
    // does not use that name, the victim keeps "untouched" and the new text still reaches
    // ".hdl-project".
    fs::create_symlink(victim, dir.path() / fmt::format(".hdl-project.{}.tmp", ::getpid()));
    project->macros = {"NEW=1"};
    EXPECT_TRUE(project->write_dotfile());
    EXPECT_EQ(read_file(victim), "untouched");
    EXPECT_NE(read_file(dotfile()).find("\"NEW\""), std::string::npos);
}

// Where the text cannot be renamed into place it is not written at all: written in place, a
// kill or a full disk could leave the file cut. A file that may not be written is not
// replaced, even though its folder would allow the rename.
TEST_F(Dotfile, UnwritableFileOrFolderIsRefusedWithTheReason) {
    // A first write gives a known good file. Each refused write must leave it unchanged.
    EXPECT_TRUE(project->write_dotfile());
    const std::string before = read_file(dotfile());
    testing::open_to_others(dir.path());
    const auto read_only_folder =
        fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec;
    struct Case {
        const char* name;
        fs::perms folder;
        fs::perms file;
        std::string reason;
    } cases[] = {
        {"folder read-only, file writable", read_only_folder,
         fs::perms::owner_all | fs::perms::others_read | fs::perms::others_write,
         fmt::format("no temporary file can be made in {} (Permission denied), and written in "
                     "place the file could be left cut",
                     dir.path().native())},
        {"folder writable, file read-only", read_only_folder | fs::perms::others_write,
         fs::perms::owner_read | fs::perms::others_read, "Permission denied"},
    };
    project->macros = {"NEW=1"};
    for (const Case& c : cases) {
        fs::permissions(dir.path(), c.folder);
        fs::permissions(dotfile(), c.file);
        nonstd::expected<void, std::string> written;
        // as_unprivileged returns false when it cannot drop root's powers. The test is then
        // skipped, since file permissions would not stop the write.
        if (!testing::as_unprivileged([&] { written = project->write_dotfile(); }))
            GTEST_SKIP() << "cannot drop root's powers, so permissions are not enforced";
        ASSERT_FALSE(written) << c.name;
        EXPECT_EQ(written.error(), fmt::format("cannot write {}: {}", dotfile().native(), c.reason))
            << c.name;
        EXPECT_EQ(read_file(dotfile()), before) << c.name;
    }
    // Owner access is restored so the folder can be listed here and removed when the test ends.
    fs::permissions(dir.path(), fs::perms::owner_all);
    Strings left;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        left.push_back(entry.path().filename());
    EXPECT_EQ(left, Strings{".hdl-project"}) << "no temporary file is left";
}

// An immutable file (chattr +i) stops root too.
TEST_F(Dotfile, ImmutableFileIsRefused) {
    EXPECT_TRUE(project->write_dotfile());
    const std::string before = read_file(dotfile());
    const std::string quoted = "'" + dotfile().native() + "'";
    // The test needs the chattr tool and the right to set the flag, and is skipped when the
    // command fails.
    if (std::system(("chattr +i " + quoted + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "chattr +i is not possible here";
    project->macros = {"NEW=1"};
    const auto written = project->write_dotfile();
    // The flag is cleared before any ASSERT can end the test. Otherwise a failure would leave a
    // file that the temporary folder's cleanup cannot remove.
    EXPECT_EQ(std::system(("chattr -i " + quoted).c_str()), 0);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(),
              fmt::format("cannot write {}: Operation not permitted", dotfile().native()));
    EXPECT_EQ(read_file(dotfile()), before);
}

// Renaming over a FIFO, a folder or a device would replace it; as root, a link to a disk's
// device node would put a JSON file in the disk's place.
TEST_F(Dotfile, OnlyARegularFileIsReplaced) {
    // In each case the write is refused with a reason. The reason names the link's target when
    // there is a link, and says "it" when ".hdl-project" is the FIFO itself. Afterwards the target
    // still has its old type, so nothing was renamed over it.
    TempDir elsewhere;
    const fs::path fifo = elsewhere.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    const fs::path folder = elsewhere.mkdir("folder");
    struct Case {
        const char* name;
        fs::path link; // what .hdl-project is a link to; none: it is the FIFO itself
        fs::path target;
    } cases[] = {
        {"a FIFO", {}, dotfile()},
        {"a link to a FIFO", fifo, fifo},
        {"a link to a folder", folder, folder},
    };
    project->macros = {"NEW=1"};
    for (const Case& c : cases) {
        fs::remove(dotfile());
        if (c.link.empty())
            ASSERT_EQ(::mkfifo(dotfile().c_str(), 0666), 0);
        else
            fs::create_symlink(c.link, dotfile());
        const auto written = project->write_dotfile();
        ASSERT_FALSE(written) << c.name;
        const std::string reason = c.link.empty() ? "it is not a regular file"
                                                  : c.target.native() + " is not a regular file";
        EXPECT_EQ(written.error(), fmt::format("cannot write {}: {}", dotfile().native(), reason))
            << c.name;
        EXPECT_EQ(fs::symlink_status(c.target).type(),
                  c.target == folder ? fs::file_type::directory : fs::file_type::fifo)
            << c.name;
    }
}

// The user's own members stay, after the four, as the user wrote them; the file's own four
// are replaced.
TEST_F(Dotfile, UsersOwnMembersAreKeptAsWritten) {
    // Members other than the four follow them in the user's order, each on its own line. Values
    // keep their spacing, number spelling and escapes. A key spelled with an escape that names one
    // of the four counts as that member and is replaced. The bytes before the object and the
    // trailing text are dropped, and both duplicate keys are kept.
    struct Case {
        const char* name;
        std::string file;
        std::string own; // what follows the four members in the written file
    } cases[] = {
        {"none", "{}", ""},
        {"before and after the four",
         "{\n  \"comment\": \"keep me\",\n  \"macros\": [],\n  \"version\": 3\n}",
         ",\n  \"comment\": \"keep me\",\n  \"version\": 3"},
        {"nested, spelled oddly, in the user's order",
         "{\"zeta\" :{ \"a\" : [1,  2.50, \"}]\\\"\"],\n      \"b\": null },\"alpha\":\"\\u00e9\"}",
         ",\n  \"zeta\": { \"a\" : [1,  2.50, \"}]\\\"\"],\n      \"b\": null },\n  \"alpha\": "
         "\"\\u00e9\""},
        {"a settings member spelled with an escape is a settings member",
         "{\"\\u0069mports\": [], \"version\": true}", ",\n  \"version\": true"},
        {"duplicates and trailing text", "\xEF\xBB\xBF {\"a\": 1, \"a\": 2} trailing",
         ",\n  \"a\": 1,\n  \"a\": 2"},
    };
    project->macros = {"M=1"};
    for (const Case& c : cases) {
        dir.write(".hdl-project", c.file);
        ASSERT_TRUE(project->write_dotfile()) << c.name;
        EXPECT_EQ(read_file(dotfile()), "{\n"
                                        "  \"excludePaths\": [],\n"
                                        "  \"imports\": [],\n"
                                        "  \"macros\": [\n"
                                        "    {\n"
                                        "      \"name\": \"M\",\n"
                                        "      \"value\": \"1\"\n"
                                        "    }\n"
                                        "  ],\n"
                                        "  \"projectSuppressions\": []" +
                                            c.own + "\n}")
            << c.name;
        // Read back whole, and written again the same.
        const std::string written = read_file(dotfile());
        // The written file loads with no recorded problem, and writing it again yields the same
        // bytes.
        EXPECT_TRUE(project->load_dotfile(false)) << c.name;
        EXPECT_FALSE(project->dotfile_problem) << c.name;
        EXPECT_TRUE(project->write_dotfile()) << c.name;
        EXPECT_EQ(read_file(dotfile()), written) << c.name;
    }
}

// A hand edit half done since the file was read is not written over.
TEST_F(Dotfile, FileThatNoLongerParsesIsNotWrittenOver) {
    // The file is read again when writing. A half-typed edit, or a valid array that is not an
    // object, fails the write with a "cannot write" error and is left exactly as typed.
    for (const char* text : {"{\"macros\": [", "[1, 2]"}) {
        dir.write(".hdl-project", text);
        const auto written = project->write_dotfile();
        ASSERT_FALSE(written) << text;
        EXPECT_TRUE(written.error().starts_with("cannot write " + dotfile().native() + ": "))
            << written.error();
        EXPECT_EQ(read_file(dotfile()), text);
    }
}

} // namespace
} // namespace brevant
