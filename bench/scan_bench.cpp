// Benchmark of the file scanner: a first scan that walks a generated tree of 100,000 entries
// (10,000 HDL files with include lines), `find ROOT -type f | wc -l` on the same tree, and
// a second scan served from the scanned-file cache. Prints the median of several rounds.
//
// Usage: scan_bench [ROUNDS]   (the tree is built in a temporary folder and removed)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "project/file_scanner.h"
#include "project/scanned_files.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The tree holds 10 top folders, each with 99 subfolders, so 10 + 990 = 1,000 folders, and 7,920 +
// 100 = 8,020 sources plus 1,980 headers, which makes 10,000 HDL files.
constexpr int TOP_FOLDERS = 10;
constexpr int SUB_FOLDERS = 99;       // per top folder: 10 + 990 = 1,000 folders
constexpr int SOURCES_PER_FOLDER = 8; // 990 * 8 = 7,920 sources
constexpr int HEADERS_PER_FOLDER = 2; // 990 * 2 = 1,980 headers
constexpr int EXTRA_TOP_SOURCES = 10; // 10 * 10 = 100 more sources: 10,000 HDL files
constexpr int OTHER_PER_FOLDER = 90;  // up to 89,000 other files: 100,000 entries in all
constexpr int TOTAL_ENTRIES = 100000;

// Creates or truncates `path` with mode 0644; failing to open ends the program, while a failed
// write is only reported. Empty text skips the write, so the "other" files are empty.
void write_file(const fs::path& path, const std::string& text) {
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
    if (!text.empty() && ::write(fd, text.data(), text.size()) < 0)
        std::perror(path.c_str());
    ::close(fd);
}

// Each source has a comment, two include lines (the second indented by two spaces) and a module
// with 20 always_ff lines.
std::string source_text(int folder, int index) {
    std::string text = fmt::format("// generated source {} {}\n", folder, index);
    text += fmt::format("`include \"h{}_0.svh\"\n", folder);
    text += fmt::format("  `include \"d{}/h{}_1.svh\"\n", folder, folder);
    text +=
        fmt::format("module m{}_{} #(parameter W = 8) (input logic clk, output logic [W-1:0] q);\n",
                    folder, index);
    for (int line = 0; line < 20; ++line)
        text += fmt::format("  always_ff @(posedge clk) q <= q + {};\n", line);
    text += "endmodule\n";
    return text;
}

/// Builds the tree and returns the number of entries below the root.
size_t build_tree(const fs::path& root) {
    // Every folder and file created adds one to `entries`, so the returned count can be checked
    // against TOTAL_ENTRIES.
    size_t entries = 0;
    // The other files fill whatever the 1,000 folders and 10,000 HDL files leave: 100,000 - 1,000
    // - 10,000 = 89,000.
    int other_budget = TOTAL_ENTRIES - 1000 - 10000;
    for (int top = 0; top < TOP_FOLDERS; ++top) {
        fs::path top_dir = root / fmt::format("t{}", top);
        fs::create_directory(top_dir);
        ++entries;
        for (int i = 0; i < EXTRA_TOP_SOURCES; ++i, ++entries)
            write_file(top_dir / fmt::format("top{}.sv", i), source_text(top, i));
        for (int sub = 0; sub < SUB_FOLDERS; ++sub) {
            const int folder = top * SUB_FOLDERS + sub;
            fs::path dir = top_dir / fmt::format("d{}", folder);
            fs::create_directory(dir);
            ++entries;
            for (int i = 0; i < HEADERS_PER_FOLDER; ++i, ++entries)
                write_file(dir / fmt::format("h{}_{}.svh", folder, i),
                           fmt::format("`define H{}_{} {}\n", folder, i, i));
            for (int i = 0; i < SOURCES_PER_FOLDER; ++i, ++entries)
                write_file(dir / fmt::format("s{}.sv", i), source_text(folder, i));
            // 90 per folder across 990 folders would be 89,100, so the budget cuts in first: 988
            // folders get 90 files, the next gets 80 and the last gets none.
            for (int i = 0; i < OTHER_PER_FOLDER && other_budget > 0;
                 ++i, ++entries, --other_budget)
                write_file(dir / fmt::format("o{}.txt", i), "");
        }
    }
    return entries;
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes a copy so sorting leaves the caller's vector as it was; with an even count it returns the
// upper of the two middle values.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    // A non-numeric or non-positive argument is raised to one round by std::max.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    spdlog::set_level(spdlog::level::err); // the scanner's info lines would distort the timings

    std::string pattern = (fs::temp_directory_path() / "tessiva-scan-bench-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, so `pattern` then holds the created folder's
    // name.
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path root = pattern;
    const size_t entries = build_tree(root);
    // find's output goes to /dev/null, so only its work is timed, together with starting the
    // shell.
    const std::string find_command =
        fmt::format("find '{}' -type f | wc -l >/dev/null", root.native());

    std::vector<double> first_scans, cached_scans, finds;
    size_t hdl_files = 0, targets = 0, included = 0;
    // Round -1 runs the same steps, but its timings are dropped because it reads the tree into the
    // page cache first.
    for (int round = -1; round < rounds; ++round) { // round -1 warms the page cache
        // Emptying the scanned-file cache makes the next scan walk the whole tree; the scan right
        // after it reuses what this one cached.
        brevant::reset_scanned_files();
        auto start = Clock::now();
        brevant::scan_project_files(root, {});
        const double first = ms_since(start);

        start = Clock::now();
        brevant::ScanResult cached = brevant::scan_project_files(root, {});
        const double again = ms_since(start);

        start = Clock::now();
        if (std::system(find_command.c_str()) != 0)
            std::fprintf(stderr, "find failed\n");
        const double find = ms_since(start);

        // The counts are overwritten in every round, so the printed ones come from the last round;
        // a missing cache entry counts as zero HDL files.
        const brevant::ScannedFiles* files = brevant::cached_files(root);
        hdl_files = files ? files->sources.size() + files->headers.size() : 0;
        targets = cached.non_inlined_files.size();
        included = cached.included_files.size();
        if (round >= 0) {
            first_scans.push_back(first);
            cached_scans.push_back(again);
            finds.push_back(find);
        }
    }
    // The cache is emptied before the tree is removed, so no entries refer to deleted files.
    brevant::reset_scanned_files();
    fs::remove_all(root);

    const double first = median(first_scans);
    const double cached = median(cached_scans);
    const double find = median(finds);
    fmt::print("tree: {} entries, {} HDL files ({} targets, {} included files)\n", entries,
               hdl_files, targets, included);
    fmt::print("median of {} rounds:\n", rounds);
    fmt::print("  first scan (walk + include lines): {:8.1f} ms\n", first);
    fmt::print("  find ROOT -type f | wc -l:         {:8.1f} ms\n", find);
    fmt::print("  scan served from the cache:        {:8.1f} ms\n", cached);
    // The first scan minus the cached scan gives the cost of the walk and include-line reading.
    fmt::print("  walk alone (first - cached):       {:8.1f} ms\n", first - cached);
    fmt::print("ratios: first scan / find = {:.2f}, walk alone / find = {:.2f}, "
               "cached / first scan = {:.1f}%\n",
               first / find, (first - cached) / find, 100.0 * cached / first);
    return 0;
}
