// Documents: opening, changing and closing them, and reading a line of unsaved text.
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
using testing::TempDir;
using Names = std::vector<std::string>;

// Each test starts from CacheReset's set-up, then a temporary folder holding only "top.sv" and a
// project opened on it. The principal unit therefore begins with "top.sv" as its one target file
// and no buffers.
class Documents : public testing::CacheReset {
protected:
    void SetUp() override {
        CacheReset::SetUp();
        dir.write("top.sv");
        project = testing::create_project(dir);
        // create_project returns null, with a failed expectation, when the project does not open.
        // Stopping here keeps every test body from dereferencing a null `project`.
        ASSERT_TRUE(project);
    }
    // This is the absolute path inside the temporary folder. Buffers and root units are looked up
    // by exactly these paths.
    fs::path file(std::string_view name) const {
        return dir.path() / name;
    }

    TempDir dir;
    std::shared_ptr<Project> project;
};

// A path under no root unit makes each of the four calls log the same "Unit not found" error, four
// in all. The calls store nothing and leave the unit unmarked. get_line_text fails without
// touching its output string.
TEST_F(Documents, OutsideEveryRootUnit) {
    LogCapture log;
    EXPECT_FALSE(project->open_file("/elsewhere/x.sv", "text"));
    project->change_file("/elsewhere/x.sv", "text");
    project->close_file("/elsewhere/x.sv");
    std::string text = "kept";
    EXPECT_FALSE(project->get_line_text("/elsewhere/x.sv", 0, text));
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(log.count("error", "Unit not found for path: /elsewhere/x.sv"), 4u);
    EXPECT_TRUE(project->principal_unit->buffers.empty());
    EXPECT_FALSE(project->principal_unit->stale);
}

// open_file returns true only for a file the unit did not already list. Opening a scanned file
// returns false but marks the unit stale, and the text given, even when empty, becomes its buffer.
TEST_F(Documents, OpenKeepsTheTextAndTellsWhetherTheFileIsNew) {
    EXPECT_FALSE(project->open_file(file("top.sv"), "")) << "scanned";
    EXPECT_TRUE(project->principal_unit->stale);
    EXPECT_FALSE(project->open_file(file("top.sv"), "module top; endmodule")) << "unsaved text";
    EXPECT_EQ(project->principal_unit->buffers.at(file("top.sv")), "module top; endmodule");

    EXPECT_TRUE(project->open_file(file("new.sv"), "")) << "new to the project";
    EXPECT_EQ(names(project->principal_unit->target_files), (Names{"new.sv", "top.sv"}));
    EXPECT_FALSE(project->open_file(file("new.sv"), ""));
    // "new.sv" exists only as a document, so closing it drops it from the target files. Opening it
    // again then reports it as new once more.
    project->close_file(file("new.sv"));
    EXPECT_EQ(names(project->principal_unit->target_files), Names{"top.sv"});
    EXPECT_TRUE(project->open_file(file("new.sv"), ""));
}

// A change to an unknown file adds it and rescans at once, so the unit is not stale afterwards. A
// second change to the now known file only replaces the buffer and marks the unit stale, with no
// scan logged.
TEST_F(Documents, ChangeOfANewFileRescansAtOnce) {
    LogCapture log;
    project->change_file(file("new.sv"), "module n; endmodule\n");
    EXPECT_EQ(names(project->principal_unit->target_files), (Names{"new.sv", "top.sv"}));
    EXPECT_FALSE(project->principal_unit->stale);
    EXPECT_EQ(project->principal_unit->buffers.at(file("new.sv")), "module n; endmodule\n");

    log.clear();
    project->change_file(file("new.sv"), "second");
    EXPECT_FALSE(log.has_part("info", "All units time"));
    EXPECT_TRUE(project->principal_unit->stale);
    EXPECT_EQ(project->principal_unit->buffers.at(file("new.sv")), "second");
}

// reset_scanned_files empties the cache between the calls. New files are still told from known
// ones: one written to disk after the project opened, and one that exists only as unsaved text.
TEST_F(Documents, AfterTheCacheIsEmptiedANewFileIsStillNoticed) {
    dir.write("on_disk.sv");
    reset_scanned_files();
    EXPECT_TRUE(project->open_file(file("on_disk.sv"), "")) << "created on disk since";
    reset_scanned_files();
    EXPECT_FALSE(project->open_file(file("top.sv"), "")) << "known before";
    reset_scanned_files();
    project->change_file(file("unsaved.sv"), "module u; endmodule\n");
    EXPECT_EQ(names(project->principal_unit->target_files),
              (Names{"on_disk.sv", "top.sv", "unsaved.sv"}));
}

// The unsaved file has no copy on disk. After the cache is emptied and the unit is marked stale,
// scan_root_units walks the folder again, and the document stays among the target files.
TEST_F(Documents, AnUnsavedDocumentSurvivesAWalkOfItsFolder) {
    project->change_file(file("unsaved.sv"), "module u; endmodule\n");
    reset_scanned_files();
    project->principal_unit->stale = true;
    project->scan_root_units();
    EXPECT_EQ(names(project->principal_unit->target_files), (Names{"top.sv", "unsaved.sv"}));
}

// A ".txt" file is kept as a buffer, but opening it does not count as new and changing it starts
// no scan. Closing it logs an error, because it never entered the cache.
TEST_F(Documents, NonHdlFileIsStoredButNeverScanned) {
    LogCapture log;
    EXPECT_FALSE(project->open_file(file("notes.txt"), ""));
    project->change_file(file("notes.txt"), "hello");
    EXPECT_FALSE(log.has_part("info", "All units time"));
    EXPECT_EQ(project->principal_unit->buffers.at(file("notes.txt")), "hello");
    project->close_file(file("notes.txt"));
    EXPECT_TRUE(
        log.has("error", "Failed to remove file from cache: " + file("notes.txt").native()));
}

// Closing drops the unsaved text only. The rescan still lists "top.sv" because the file is on
// disk.
TEST_F(Documents, CloseDropsTheTextAndKeepsTheFileOnDisk) {
    project->change_file(file("top.sv"), "module top; endmodule");
    project->close_file(file("top.sv"));
    EXPECT_TRUE(project->principal_unit->buffers.empty());
    project->scan_root_units();
    EXPECT_EQ(names(project->principal_unit->target_files), Names{"top.sv"});
}

// A second project is created over the same folder, with the library folder listed under
// "imports". A document below the library goes to the unit keyed by that folder's path and leaves
// the principal unit's files unchanged.
TEST_F(Documents, DocumentsReachTheirOwnRootUnit) {
    TempDir lib;
    lib.write("lib.sv");
    auto two_roots =
        testing::create_project(dir, fmt::format(R"({{"imports": ["{}"]}})", lib.path().native()));
    ASSERT_TRUE(two_roots);
    EXPECT_TRUE(two_roots->open_file(lib.path() / "extra.sv", ""));
    EXPECT_EQ(names(two_roots->root_units.at(lib.path())->target_files),
              (Names{"extra.sv", "lib.sv"}));
    EXPECT_EQ(names(two_roots->principal_unit->target_files), Names{"top.sv"});
}

// Line text comes only from an open document's buffer. A file that exists on disk but was never
// opened fails with an error, and `text` keeps its old value.
TEST_F(Documents, LineTextNeedsTheDocument) {
    LogCapture log;
    std::string text = "kept";
    EXPECT_FALSE(project->get_line_text(file("top.sv"), 0, text)) << "never opened";
    EXPECT_EQ(text, "kept");
    EXPECT_TRUE(log.has("error", "File buffer not found in project: " + file("top.sv").native()));

    project->open_file(file("top.sv"), "first\nsecond\n");
    EXPECT_TRUE(project->get_line_text(file("top.sv"), 1, text));
    EXPECT_EQ(text, "second");
}

struct LineCase {
    const char* text;
    int32_t index;
    const char* line;
};

// Lines split at '\n' only, so a '\r' stays at the end of "a". An index past the end gives the
// last line: "first\nsecond" at 1000 gives "second", and "first\nsecond\n" at 7 gives its empty
// last line. A negative index gives "", and INT32_MAX causes no overflow.
constexpr LineCase LINE_CASES[] = {
    {"first\nsecond", 0, "first"},
    {"first\nsecond", 1, "second"},
    {"first\nsecond", 2, "second"},
    {"first\nsecond", 1000, "second"},
    {"first\nsecond\n", 1, "second"},
    {"first\nsecond\n", 2, ""},
    {"first\nsecond\n", 7, ""},
    {"first\nsecond", -1, ""},
    {"a\r\nb\r\nc", 0, "a\r"},
    {"a\r\nb\r\nc", 2, "c"},
    {"", 0, ""},
    {"", 3, ""},
    {"a\n\n", 1, ""},
    {"only", 2147483647, "only"},
};

// Each case replaces the text of the one buffer "buf.sv". Because that buffer exists,
// get_line_text succeeds for every index, including negative and far-out ones; only the text it
// returns differs.
TEST_F(Documents, LineTextIndexRules) {
    for (const auto& c : LINE_CASES) {
        project->change_file(file("buf.sv"), c.text);
        std::string text = "unset";
        EXPECT_TRUE(project->get_line_text(file("buf.sv"), c.index, text));
        EXPECT_EQ(text, c.line) << ::testing::PrintToString(c.text) << " at " << c.index;
    }
}

} // namespace
} // namespace brevant
