// Documents: opening, changing and closing them, and reading a line of unsaved text.
#include <fmt/format.h>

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

class Documents : public testing::CacheReset {
protected:
    void SetUp() override {
        CacheReset::SetUp();
        dir.write("top.sv");
        dir.write(".hdl-project", "{}");
        auto created = Project::create(dir.path());
        ASSERT_TRUE(created);
        project = *created;
    }
    fs::path file(std::string_view name) const {
        return dir.path() / name;
    }

    TempDir dir;
    std::shared_ptr<Project> project;
};

TEST_F(Documents, OutsideEveryRootUnit) {
    LogCapture log;
    EXPECT_FALSE(project->open_file("/elsewhere/x.sv"));
    project->change_file("/elsewhere/x.sv", "text");
    project->close_file("/elsewhere/x.sv");
    std::string text = "kept";
    EXPECT_FALSE(project->get_line_text("/elsewhere/x.sv", 0, text));
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(log.count("error", "Unit not found for path: /elsewhere/x.sv"), 4u);
    EXPECT_TRUE(project->principal_unit->buffers.empty());
    EXPECT_FALSE(project->principal_unit->stale);
}

TEST_F(Documents, OpenTellsWhetherTheFileIsNewToTheScan) {
    EXPECT_FALSE(project->open_file(file("top.sv"))) << "already scanned";
    EXPECT_TRUE(project->principal_unit->stale);
    EXPECT_TRUE(project->open_file(file("new.sv")));
    EXPECT_FALSE(project->open_file(file("new.sv")));
    project->close_file(file("new.sv"));
    EXPECT_TRUE(project->open_file(file("new.sv")));
    EXPECT_TRUE(project->principal_unit->buffers.empty()) << "opening stores no text";
}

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

TEST_F(Documents, NonHdlFileIsStoredButNeverScanned) {
    LogCapture log;
    EXPECT_FALSE(project->open_file(file("notes.txt")));
    project->change_file(file("notes.txt"), "hello");
    EXPECT_FALSE(log.has_part("info", "All units time"));
    EXPECT_EQ(project->principal_unit->buffers.at(file("notes.txt")), "hello");
    project->close_file(file("notes.txt"));
    EXPECT_TRUE(
        log.has("error", "Failed to remove file from cache: " + file("notes.txt").native()));
}

TEST_F(Documents, CloseKeepsTheBufferAndDropsTheFileFromTheNextScan) {
    project->change_file(file("top.sv"), "module top; endmodule");
    project->close_file(file("top.sv"));
    EXPECT_EQ(project->principal_unit->buffers.at(file("top.sv")), "module top; endmodule");
    project->scan_root_units();
    EXPECT_TRUE(project->principal_unit->target_files.empty());
}

TEST_F(Documents, DocumentsReachTheirOwnRootUnit) {
    TempDir lib;
    lib.write("lib.sv");
    dir.write(".hdl-project", fmt::format(R"({{"imports": ["{}"]}})", lib.path().native()));
    auto created = Project::create(dir.path());
    ASSERT_TRUE(created);
    auto two_roots = *created;
    EXPECT_TRUE(two_roots->open_file(lib.path() / "extra.sv"));
    two_roots->scan_root_units();
    EXPECT_EQ(names(two_roots->root_units.at(lib.path())->target_files),
              (Names{"extra.sv", "lib.sv"}));
    EXPECT_EQ(names(two_roots->principal_unit->target_files), Names{"top.sv"});
}

TEST_F(Documents, LineTextNeedsABuffer) {
    EXPECT_TRUE(project->open_file(file("x.sv")));
    LogCapture log;
    std::string text = "kept";
    EXPECT_FALSE(project->get_line_text(file("x.sv"), 0, text));
    EXPECT_EQ(text, "kept");
    EXPECT_TRUE(log.has("error", "File buffer not found in project: " + file("x.sv").native()));
}

struct LineCase {
    const char* text;
    int32_t index;
    const char* line;
};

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
