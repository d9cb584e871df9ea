// The file scanner: file kinds, include names, include resolution, the walk and its limits.
#include "project/file_scanner.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "project/scanned_files.h"
#include "scan_test_support.h"

namespace brevant {
namespace {

namespace fs = std::filesystem;
using testing::CacheReset;
using testing::LogCapture;
using testing::names;
using testing::sorted_names;
using testing::TempDir;
using Names = std::vector<std::string>;

// One row of the kind table: a path and the kind that hdl_kind must give it.
struct KindCase {
    const char* name;
    HdlKind kind;
};

// Only exact all-lowercase or all-uppercase extensions count, so "a.Sv" and "a.H" are None. Only
// the last extension decides, so "a.svh.v" is a Source and "a.sv.bak" is None. ".sv" is expected
// to be None, and "dir.sv/x" is judged by its last component "x".
constexpr KindCase KIND_CASES[] = {
    {"a.sv", HdlKind::Source},       {"a.v", HdlKind::Source},       {"a.SV", HdlKind::Source},
    {"a.V", HdlKind::Source},        {"a.verilog", HdlKind::Source}, {"a.svh", HdlKind::Header},
    {"a.vh", HdlKind::Header},       {"a.SVH", HdlKind::Header},     {"a.VH", HdlKind::Header},
    {"a.verilogh", HdlKind::Header}, {"a.h", HdlKind::Header},       {"a.Sv", HdlKind::None},
    {"a.sv.bak", HdlKind::None},     {".sv", HdlKind::None},         {"README", HdlKind::None},
    {"a.H", HdlKind::None},          {"a.svh.v", HdlKind::Source},   {"dir.sv/x", HdlKind::None},
};

// classify_file must agree with hdl_kind. It returns true exactly when the kind is not None, and
// puts the path into exactly one of the two vectors. Each row gets fresh vectors, so the expected
// sizes are only 0 or 1.
TEST(FileKind, LastExtensionComparedExactly) {
    for (const auto& c : KIND_CASES) {
        EXPECT_EQ(hdl_kind(c.name), c.kind) << c.name;
        std::vector<fs::path> sources, headers;
        EXPECT_EQ(classify_file(sources, headers, c.name), c.kind != HdlKind::None) << c.name;
        EXPECT_EQ(sources.size(), c.kind == HdlKind::Source ? 1u : 0u) << c.name;
        EXPECT_EQ(headers.size(), c.kind == HdlKind::Header ? 1u : 0u) << c.name;
    }
}

// a.sv's first line varies; b.sv includes inc.svh.
struct IncludeCase {
    // The first line written to a.sv; the module declaration follows it.
    const char* a_line;
    // Sources that no include line pulls in, compared after sorting by name.
    Names non_inlined;
    // Files pulled in by some include line, sorted the same way.
    Names included;
    // Whether the scan logs the warning for exactly one name that no indexed file has.
    bool not_in_map;
};

const IncludeCase INCLUDE_CASES[] = {
    {"`include \"b.sv\"", {"a.sv"}, {"b.sv", "inc.svh"}, false},
    {"  \t`include   \"b.sv\"  \t", {"a.sv"}, {"b.sv", "inc.svh"}, false},
    {"`include \"b.sv\"\r", {"a.sv"}, {"b.sv", "inc.svh"}, false},
    // A comment after the name, and "." components, name the same file as the plain line.
    {"`include \"b.sv\" // comment", {"a.sv"}, {"b.sv", "inc.svh"}, false},
    {"`include \"b.sv\"// \"c.sv\"", {"a.sv"}, {"b.sv", "inc.svh"}, false},
    {"`include \"b.sv\" /* why */", {"a.sv"}, {"b.sv", "inc.svh"}, false},
    {"`include \"b.sv\"/* a */ /* b */ // c", {"a.sv"}, {"b.sv", "inc.svh"}, false},
    {"`include \"b.sv\" /* runs on", {"a.sv"}, {"b.sv", "inc.svh"}, false},
    {"`include \"./b.sv\"", {"a.sv"}, {"b.sv", "inc.svh"}, false},
    {"`include \"././b.sv\" // twice", {"a.sv"}, {"b.sv", "inc.svh"}, false},
    {"`include \"b.sv\" x", {"a.sv", "b.sv"}, {"inc.svh"}, false},
    {"`include \"b.sv\" /* a */ x", {"a.sv", "b.sv"}, {"inc.svh"}, false},
    {"`include \"b.sv\" / /", {"a.sv", "b.sv"}, {"inc.svh"}, false},
    {"// `include \"b.sv\"", {"a.sv", "b.sv"}, {"inc.svh"}, false},
    {"`include \"b.SV\"", {"a.sv", "b.sv"}, {"inc.svh"}, true},
    {"`include \"b.txt\"", {"a.sv", "b.sv"}, {"inc.svh"}, false},
    {"`include\"b.sv\"", {"a.sv", "b.sv"}, {"inc.svh"}, false},
    {"`include \"a.sv\"", {"b.sv"}, {"a.sv", "inc.svh"}, false}, // includes itself
};

// The fixture starts each test with a reset cache; tests that scan several folders in a loop reset
// it again themselves.
class IncludeResolution : public CacheReset {};

// inc.svh is reached through b.sv in every row, even when b.sv itself is not included. The
// self-include row moves a.sv into the included set and leaves b.sv as the only non-inlined file.
TEST_F(IncludeResolution, IncludeLinesNameFilesThroughTheIndex) {
    for (const auto& c : INCLUDE_CASES) {
        SCOPED_TRACE(c.a_line);
        // Each row scans a new folder; the reset keeps one row's cached result from reaching the
        // next.
        reset_scanned_files();
        TempDir dir;
        dir.write("a.sv", std::string(c.a_line) + "\nmodule a; endmodule\n");
        // b.sv's include of inc.svh is the same in every row, so inc.svh is always expected among
        // the included files.
        dir.write("b.sv", "`include \"inc.svh\"\nmodule b; endmodule\n");
        dir.write("inc.svh", "`define X 1\n");
        LogCapture log;
        // The second argument lists excluded paths, empty here; the Walk tests pass folders in it.
        ScanResult scan = scan_project_files(dir.path(), {});
        EXPECT_EQ(sorted_names(scan.non_inlined_files), c.non_inlined);
        EXPECT_EQ(sorted_names(scan.included_files), c.included);
        // header_files lists every header found by the walk, whether or not anything includes it.
        EXPECT_EQ(names(scan.header_files), Names{"inc.svh"});
        EXPECT_FALSE(scan.limit_reached);
        // The expected message counts the unknown names, so a row whose name resolves must log no
        // such warning.
        EXPECT_EQ(log.has("warning", "Found 1 files not in the map"), c.not_in_map);
    }
}

// Names with "." and ".." components: "." components drop out, a name that climbs out of
// its folder is taken from the includer's folder.
TEST_F(IncludeResolution, DottedNamesAreTakenAsTheCompileTakesThem) {
    TempDir dir;
    // From rtl/core.sv, "../inc/defs.svh" is expected to name inc/defs.svh and
    // "./sub/../local.svh" to name rtl/local.svh. The "../missing.svh" in rtl/other.sv names no
    // file and gives the one warning.
    dir.write("rtl/core.sv", "`include \"../inc/defs.svh\"\n`include \"./sub/../local.svh\"\n");
    dir.write("inc/defs.svh");
    dir.write("rtl/local.svh");
    dir.write("rtl/other.sv", "`include \"../missing.svh\"\n");
    LogCapture log;
    ScanResult scan = scan_project_files(dir.path(), {});
    EXPECT_EQ(scan.included_files,
              (std::set<fs::path>{dir.path() / "inc/defs.svh", dir.path() / "rtl/local.svh"}));
    EXPECT_TRUE(log.has("warning", "Found 1 files not in the map"));
}

// The editor's text of a file stands for the disk's.
TEST_F(IncludeResolution, UnsavedTextsAreReadInPlaceOfTheDisk) {
    TempDir dir;
    const fs::path a = dir.write("a.sv", "`include \"b.sv\"\n");
    dir.write("b.sv");
    dir.write("c.sv");
    // The map from path to editor text goes in as the optional third argument. Here a's text names
    // c.sv instead of the b.sv on disk.
    const UnsavedFileTexts unsaved{{a, "module a;\n`include \"c.sv\" // now c\nendmodule\n"}};
    ScanResult scan = scan_project_files(dir.path(), {}, &unsaved);
    // Because a.sv is read from the editor text, b.sv loses its includer and becomes non-inlined,
    // while c.sv is included.
    EXPECT_EQ(sorted_names(scan.non_inlined_files), (Names{"a.sv", "b.sv"}));
    EXPECT_EQ(include_line_names(unsaved.at(a)), Names{"c.sv"});
    // include_line_names returns names as spelled, "./" kept, in line order; a CRLF ending and a
    // trailing block comment still count, and the plain line "z" gives nothing.
    EXPECT_EQ(include_line_names("`include \"x.svh\"\r\n  `include \"./y.vh\" /**/\nz\n"),
              (Names{"x.svh", "./y.vh"}));
}

// A bare file name matches both copies of pkg.svh, so both go into included_files. A name with a
// folder picks only the copy under that folder.
TEST_F(IncludeResolution, ShortNameIncludesEveryFileOfThatName) {
    TempDir dir;
    dir.write("lib1/pkg.svh");
    dir.write("lib2/pkg.svh");
    dir.write("top.sv", "`include \"pkg.svh\"\n");
    dir.write("other.sv", "`include \"lib1/pkg.svh\"\n");
    ScanResult scan = scan_project_files(dir.path(), {});
    EXPECT_EQ(scan.included_files,
              (std::set<fs::path>{dir.path() / "lib1/pkg.svh", dir.path() / "lib2/pkg.svh"}));
    EXPECT_EQ(sorted_names(scan.non_inlined_files), (Names{"other.sv", "top.sv"}));

    // The index from the scan is copied and used to resolve other.sv's includes alone, showing
    // that "lib1/pkg.svh" reaches just one file.
    IncludeNameIndex index = scan.include_names;
    std::set<fs::path> included;
    // find_included_files adds to the set passed in; here the set starts empty.
    find_included_files({dir.path() / "other.sv"}, index, included);
    EXPECT_EQ(included, std::set<fs::path>{dir.path() / "lib1/pkg.svh"});
}

// a.sv's two unknown names are reported together as 2, and h.svh's one as a separate warning of 1.
// h.svh lacks a final newline, yet its last line is still read as an include.
TEST_F(IncludeResolution, MissingNamesWarnedOncePerList) {
    TempDir dir;
    dir.write("a.sv", "`include \"x.svh\"\n`include \"y.svh\"\n");
    dir.write("h.svh", "`include \"z.svh\"");
    LogCapture log;
    scan_project_files(dir.path(), {});
    EXPECT_TRUE(log.has("warning", "Found 2 files not in the map"));
    EXPECT_TRUE(log.has("warning", "Found 1 files not in the map"));
}

// A 200,000-character name must neither crash the scan nor count as an include. The scan therefore
// logs no unknown-name warning, and a.sv stays non-inlined.
TEST_F(IncludeResolution, OverlongLineIsNoIncludeAndDoesNotCrash) {
    TempDir dir;
    // Long enough to overflow the stack of a recursive regular-expression match.
    dir.write("a.sv", "`include \"" + std::string(200000, 'x') + ".sv\"\n");
    LogCapture log;
    ScanResult scan = scan_project_files(dir.path(), {});
    EXPECT_EQ(names(scan.non_inlined_files), Names{"a.sv"});
    EXPECT_FALSE(log.has_part("warning", "files not in the map"));
}

class Walk : public CacheReset {};

// Seven files are written: five non-HDL names, x.SV and sub/y.vh. The folder named folder.sv is no
// file and is not counted, so the log reads 2 HDL files, 7 in total and 5 skipped.
TEST_F(Walk, CountsKindsAndSkipsNonHdlFiles) {
    TempDir dir;
    for (const char* name : {"x.Sv", "x.sv.bak", ".sv", "README", "x.H"})
        dir.write(name);
    dir.write("x.SV");
    dir.write("sub/y.vh");
    dir.mkdir("folder.sv");
    LogCapture log;
    ScanResult scan = scan_project_files(dir.path(), {});
    EXPECT_EQ(names(scan.non_inlined_files), Names{"x.SV"});
    EXPECT_EQ(names(scan.header_files), Names{"y.vh"});
    EXPECT_TRUE(log.has("info", "Found 2 hdl files 7 total files, skipped 5 files"));
}

// The two files under build are not counted; the excluded folder itself is the one skipped entry,
// and top.sv is the one counted file.
TEST_F(Walk, ExcludedFolderIsNotEntered) {
    TempDir dir;
    dir.write("top.sv");
    dir.write("build/gen.sv");
    dir.write("build/deep/more.sv");
    LogCapture log;
    ScanResult scan = scan_project_files(dir.path(), {dir.path() / "build"});
    EXPECT_EQ(names(scan.non_inlined_files), Names{"top.sv"});
    EXPECT_TRUE(log.has("info", "Found 1 hdl files 1 total files, skipped 1 files"));
}

// When the root is itself excluded, both top-level entries, a.sv and the folder sub, count as
// skipped. Still, the cache gets an entry for the root, with no sources.
TEST_F(Walk, RootInsideExcludedPathSkipsEveryTopLevelEntry) {
    TempDir dir;
    dir.write("a.sv");
    dir.write("sub/b.sv");
    LogCapture log;
    ScanResult scan = scan_project_files(dir.path(), {dir.path()});
    EXPECT_TRUE(scan.non_inlined_files.empty());
    EXPECT_TRUE(log.has("info", "Found 0 hdl files 0 total files, skipped 2 files"));
    ASSERT_NE(cached_files(dir.path()), nullptr);
    EXPECT_TRUE(cached_files(dir.path())->sources.empty());
}

// Through the folder link nothing is listed, so real/a.sv is counted once. The file link is listed
// under its own name, alias.sv, giving two files in total.
TEST_F(Walk, SymbolicLinksToFoldersAreNotEntered) {
    TempDir dir;
    dir.write("real/a.sv");
    fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
    fs::create_symlink(dir.path() / "real/a.sv", dir.path() / "alias.sv");
    LogCapture log;
    ScanResult scan = scan_project_files(dir.path(), {});
    EXPECT_EQ(sorted_names(scan.non_inlined_files), (Names{"a.sv", "alias.sv"}));
    EXPECT_TRUE(log.has("info", "Found 2 hdl files 2 total files, skipped 0 files"));
}

// Entries named like HDL files that are no regular files once links are followed. Reading
// any of them would block the server (a FIFO) or never end (a device).
struct NotRegularCase {
    // The file's name inside the test folder.
    const char* name;
    // The reason text that the debug message is expected to carry.
    const char* why;
};

// Five entries, each of which must be skipped with its own reason.
const NotRegularCase NOT_REGULAR_CASES[] = {
    {"pipe.sv", "a FIFO"},
    {"link_to_pipe.svh", "a FIFO"},
    {"sock.sv", "a socket"},
    {"zz.sv", "a device"},
    {".#top.sv", "a link that points nowhere"}, // an editor's lock file
};

TEST_F(Walk, OnlyRegularFilesAreListed) {
    TempDir dir;
    dir.write("top.sv", "`include \"pipe.sv\"\n`include \"zz.sv\"\n");
    // A FIFO named like a source file; it would block anything that opens it for reading.
    ASSERT_EQ(mkfifo((dir.path() / "pipe.sv").c_str(), 0600), 0);
    fs::create_symlink(dir.path() / "pipe.sv", dir.path() / "link_to_pipe.svh");
    // Reading /dev/zero never reaches an end of file.
    fs::create_symlink("/dev/zero", dir.path() / "zz.sv");
    // The target does not exist, so the link dangles.
    fs::create_symlink("user@host.1234", dir.path() / ".#top.sv");
    // Binding a Unix socket to a path makes a socket file named sock.sv.
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string sock_path = (dir.path() / "sock.sv").native();
    // sun_path has a fixed size, and the copy leaves its last byte zero from the value-initialized
    // address, so the path must fit with room to spare.
    ASSERT_LT(sock_path.size(), sizeof address.sun_path);
    sock_path.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    LogCapture log;
    ScanResult scan = scan_project_files(dir.path(), {});
    ::close(sock);
    // top.sv includes pipe.sv and zz.sv, but neither is listed, so nothing is included.
    EXPECT_EQ(names(scan.non_inlined_files), Names{"top.sv"});
    EXPECT_TRUE(scan.header_files.empty());
    EXPECT_TRUE(scan.included_files.empty());
    EXPECT_EQ(cached_files(dir.path())->sources, std::set<fs::path>{dir.path() / "top.sv"});
    for (const auto& c : NOT_REGULAR_CASES) {
        EXPECT_TRUE(log.has("debug", fmt::format("Not a regular file, skipped: {} ({})",
                                                 (dir.path() / c.name).native(), c.why)))
            << c.name;
    }
    // Six entries are counted in total: top.sv and the five non-regular ones, all five skipped.
    EXPECT_TRUE(log.has("info", "Found 1 hdl files 6 total files, skipped 5 files"));
    // Skipping these is not a failure of the walk, so no traversal warning may appear.
    EXPECT_FALSE(log.has_part("warning", "Error while traversing"));
}

// A single file is scanned but not cached. A missing root gives an empty result with no index. A
// FIFO root is refused with a warning, and neither of these is cached.
TEST_F(Walk, RootKinds) {
    TempDir dir;
    fs::path file = dir.write("only.sv", "`include \"missing.svh\"\n");

    ScanResult single = scan_project_files(file, {});
    EXPECT_EQ(names(single.non_inlined_files), Names{"only.sv"});
    EXPECT_TRUE(scanned_files().empty()) << "a single file leaves the cache disengaged";

    ScanResult missing = scan_project_files(dir.path() / "absent", {});
    EXPECT_TRUE(missing.non_inlined_files.empty());
    EXPECT_TRUE(missing.include_names.empty());
    EXPECT_TRUE(scanned_files().empty());

    mkfifo((dir.path() / "fifo").c_str(), 0600);
    LogCapture log;
    ScanResult other = scan_project_files(dir.path() / "fifo", {});
    EXPECT_TRUE(other.non_inlined_files.empty());
    EXPECT_TRUE(log.has("warning", fmt::format("Path {} is not a regular file or directory",
                                               (dir.path() / "fifo").native())));
    EXPECT_TRUE(scanned_files().empty());
}

// After the first scan the cache answers for the folder. A second scan lists the deleted c.sv and
// misses new.sv, sorted by path, and logs no count. Only after a reset does a fresh walk see the
// disk's changes.
TEST_F(Walk, SecondScanIsServedFromTheCacheInPathOrder) {
    TempDir dir;
    for (const char* name : {"c.sv", "a.sv", "b.sv", "z.svh", "y.svh"})
        dir.write(name);
    scan_project_files(dir.path(), {});
    ASSERT_NE(cached_files(dir.path()), nullptr);

    dir.write("new.sv"); // not seen: the disk is not walked again
    fs::remove(dir.path() / "c.sv");
    LogCapture log;
    ScanResult again = scan_project_files(dir.path(), {});
    EXPECT_EQ(names(again.non_inlined_files), (Names{"a.sv", "b.sv", "c.sv"}));
    EXPECT_EQ(names(again.header_files), (Names{"y.svh", "z.svh"}));
    // The count line is logged only by a walk, so its absence shows the disk was not read.
    EXPECT_FALSE(log.has_part("info", "hdl files"));

    reset_scanned_files();
    ScanResult walked = scan_project_files(dir.path(), {});
    EXPECT_EQ(names(walked.non_inlined_files), (Names{"a.sv", "b.sv", "new.sv"}));
}

// The targets are compiled in the order of the scan, and macros pass from each file to the
// next: a walk gives the files in the order a rescan from the cache gives them, path order
// compared component by component, whatever order the file system lists them in.
TEST_F(Walk, AWalkGivesTheFilesInTheCachesPathOrder) {
    // Mixed case and nested names test the ordering. "B.sv" comes before "a.sv" by byte value, and
    // the files inside folder "m" come before "m.sv".
    TempDir dir;
    const std::vector<std::string> created = {"m.sv",     "z.sv", "m/b.sv",    "B.sv", "a.sv",
                                              "m/a/c.sv", "m.v",  "inc/y.svh", "x.svh"};
    for (const std::string& name : created)
        dir.write(name);
    const ScanResult walked = scan_project_files(dir.path(), {});
    const auto relative = [&](const std::vector<fs::path>& files) {
        Names result;
        for (const fs::path& file : files)
            result.push_back(file.lexically_relative(dir.path()).string());
        return result;
    };
    // "m" sorts before "m.sv" as a component, though "/" sorts after ".".
    EXPECT_EQ(relative(walked.non_inlined_files),
              (Names{"B.sv", "a.sv", "m/a/c.sv", "m/b.sv", "m.sv", "m.v", "z.sv"}));
    EXPECT_EQ(relative(walked.header_files), (Names{"inc/y.svh", "x.svh"}));
    // The rescan comes from the cache and must give the same vectors element for element.
    const ScanResult rescanned = scan_project_files(dir.path(), {});
    EXPECT_EQ(rescanned.non_inlined_files, walked.non_inlined_files);
    EXPECT_EQ(rescanned.header_files, walked.header_files);
}

/// Folders named "ddd…" nested below `top` until their path is at least `length` bytes long,
/// with a source file at the bottom. Made and removed relative to each parent, since the
/// whole path is too long for the system's calls.
class DeepChain {
public:
    // Each level adds a slash and the 200-byte name, 201 bytes, until the path reaches length. For
    // a 20-byte top and a length of 4,096, 20 levels give 4,040 bytes, so 21 levels are made. Each
    // parent's descriptor is pushed before descending, so the destructor can reach every level
    // relative to it.
    DeepChain(const fs::path& top, size_t length) {
        int fd = ::open(top.c_str(), O_DIRECTORY | O_CLOEXEC);
        for (size_t size = top.native().size(); size < length; size += 1 + NAME.size()) {
            EXPECT_EQ(::mkdirat(fd, NAME.c_str(), 0755), 0);
            folders.push_back(fd);
            fd = ::openat(fd, NAME.c_str(), O_DIRECTORY | O_CLOEXEC);
        }
        ::close(::openat(fd, "bottom.sv", O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
        // The deepest folder's descriptor is kept as well, since only it can reach bottom.sv for
        // removal.
        folders.push_back(fd);
    }
    // Removal runs bottom-up: first the file in the deepest folder, then each parent removes its
    // child folder. Descriptors close in the same order, the top's last.
    ~DeepChain() {
        ::unlinkat(folders.back(), "bottom.sv", 0);
        ::close(folders.back());
        folders.pop_back();
        for (; !folders.empty(); folders.pop_back()) {
            ::unlinkat(folders.back(), NAME.c_str(), AT_REMOVEDIR);
            ::close(folders.back());
        }
    }

private:
    inline static const std::string NAME = std::string(200, 'd');
    std::vector<int> folders; // each folder of the chain, the top first, open
};

// Two hundred readable sources sit beside a self-referring link, a folder with no permissions and
// a chain deeper than PATH_MAX. Each fault must be logged as a warning and passed over, so all 200
// sources are still found and cached.
TEST_F(Walk, EntriesThatCannotBeLookedAtAreSkippedAndTheWalkGoesOn) {
    TempDir dir;
    // Others must be able to reach the folder for the unprivileged run to see the files at all.
    testing::open_to_others(dir.path());
    for (int i = 0; i < 200; ++i)
        dir.write(fmt::format("m{}.sv", i));
    // A link to itself: asking what it points to fails with "too many levels of links".
    fs::create_symlink("loop.sv", dir.path() / "loop.sv");
    dir.write("locked/inner.sv");
    fs::permissions(dir.path() / "locked", fs::perms::none);
    // Folders nested until their path is longer than the system allows.
    DeepChain deep(dir.path(), PATH_MAX);
    LogCapture log;
    ScanResult scan;
    bool scanned = false;
    auto run = [&] {
        EXPECT_NO_THROW(scan = scan_project_files(dir.path(), {}));
        scanned = true;
    };
    // as_unprivileged reports whether permissions were enforced. If the scan did not run inside
    // it, the test runs it directly, and the locked-folder warning is checked only when
    // permissions held.
    const bool enforced = testing::as_unprivileged(run);
    if (!scanned)
        run();
    EXPECT_EQ(scan.non_inlined_files.size(), 200u);
    EXPECT_EQ(cached_files(dir.path())->sources.size(), 200u);
    EXPECT_TRUE(
        log.has("warning", fmt::format("Error while traversing directory, skipped: {}: {}",
                                       (dir.path() / "loop.sv").native(), std::strerror(ELOOP))));
    EXPECT_TRUE(log.has_part("warning", std::strerror(ENAMETOOLONG)));
    if (enforced) {
        EXPECT_TRUE(log.has("warning",
                            fmt::format("Error while traversing directory, skipped: {}: {}",
                                        (dir.path() / "locked").native(), std::strerror(EACCES))));
    }
    EXPECT_TRUE(log.has("info", "Found 200 hdl files 201 total files, skipped 1 files"));
    // No fault may be escalated to an error.
    EXPECT_FALSE(log.has_part("error", ""));
}

// A walk that held one listing open per level ran out of descriptors a thousand folders deep
// (1,024 is a common limit), and every file below was left out.
TEST_F(Walk, FolderDepthIsNotBoundByTheOpenFileLimit) {
    TempDir dir;
    fs::path folder = dir.path();
    for (int level = 1; level <= 300; ++level) {
        folder /= "d";
        if (level % 100 == 0)
            dir.write((fs::relative(folder, dir.path()) / fmt::format("m{}.sv", level)).native());
    }
    auto scan_with_few_descriptors = [&] {
        const rlimit few{64, 64};
        ::setrlimit(RLIMIT_NOFILE, &few);
        const ScanResult scan = scan_project_files(dir.path(), {});
        std::_Exit(scan.non_inlined_files.size() == 3 ? 0 : 1);
    };
    EXPECT_EXIT(scan_with_few_descriptors(), ::testing::ExitedWithCode(0), "");
}

TEST_F(Walk, RootBehindUnsearchableFolderGivesErrorAndEmptyResult) {
    TempDir dir;
    testing::open_to_others(dir.path());
    dir.write("outer/root/a.sv");
    fs::permissions(dir.path() / "outer", fs::perms::owner_read);
    LogCapture log;
    ScanResult scan;
    bool enforced = testing::as_unprivileged(
        [&] { EXPECT_NO_THROW(scan = scan_project_files(dir.path() / "outer/root", {})); });
    if (!enforced)
        GTEST_SKIP() << "cannot drop root's powers, so permissions are not enforced";
    EXPECT_TRUE(log.has_part("error", "Error while traversing directory: "));
    EXPECT_TRUE(scan.non_inlined_files.empty());
    EXPECT_TRUE(scanned_files().empty()) << "a root of unknown kind is not cached";
}

/// Creates `count` empty files named by `name(i)` below `dir`, quickly.
void create_files(const fs::path& dir, size_t count, auto name) {
    for (size_t i = 0; i < count; ++i) {
        int fd = ::open((dir / name(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
}

// With 10,001 sources everything is listed and no limit is reported. With 10,002 the list still
// stops at 10,001, limit_reached is set and the warning names 10,000. The total in the info line
// keeps counting every file either way.
TEST_F(Walk, AtMostTenThousandAndOneHdlFiles) {
    for (size_t count : {size_t{10001}, size_t{10002}}) {
        SCOPED_TRACE(count);
        reset_scanned_files();
        TempDir dir;
        create_files(dir.path(), count, [](size_t i) { return fmt::format("m{}.sv", i); });
        LogCapture log;
        ScanResult scan = scan_project_files(dir.path(), {});
        EXPECT_EQ(scan.non_inlined_files.size(), 10001u);
        const bool over = count > 10001;
        EXPECT_EQ(scan.limit_reached, over);
        EXPECT_EQ(log.has("warning", "Exceeded HDL file count limit of 10000"), over);
        EXPECT_TRUE(log.has("info", fmt::format("Found 10001 hdl files {} total files, skipped 0 "
                                                "files",
                                                count)));
        EXPECT_EQ(cached_files(dir.path())->sources.size(), 10001u);
    }
}

// Builds a million files; run with --gtest_also_run_disabled_tests.
TEST_F(Walk, DISABLED_StopsBeyondAMillionCountedFiles) {
    TempDir dir;
    for (int folder = 0; folder < 1001; ++folder) {
        fs::create_directory(dir.path() / std::to_string(folder));
        size_t count = folder < 1000 ? 1000 : 1;
        create_files(dir.path() / std::to_string(folder), count,
                     [](size_t i) { return fmt::format("f{}.txt", i); });
    }
    LogCapture log;
    ScanResult scan = scan_project_files(dir.path(), {});
    EXPECT_TRUE(scan.limit_reached);
    EXPECT_TRUE(log.has("warning", "Exceeded total file count limit of 1000000"));
    EXPECT_TRUE(log.has("info", "Found 0 hdl files 1000001 total files, skipped 1000000 files"));
}

} // namespace
} // namespace brevant
