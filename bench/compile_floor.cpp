// slang's own work on a design, without the server: read every source file, parse them as
// one syntax tree and elaborate (all diagnostics). The time is the floor that a recompile
// of the same design in the server is measured against.
//
// Usage: compile_floor FOLDER [RUNS]   (every .sv/.v file is a target; header folders and
// their parents are include directories, as in the server)
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <slang/ast/Compilation.h>
#include <slang/syntax/SyntaxTree.h>
#include <slang/text/SourceManager.h>
#include <slang/util/Bag.h>

#include "compile/compile.h"
#include "project/file_scanner.h"

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

namespace {

struct Design {
    std::vector<fs::path> sources;
    std::vector<fs::path> include_dirs;
};

Design find_design(const fs::path& folder) {
    Design design;
    std::vector<fs::path> headers;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file())
            brevant::classify_file(design.sources, headers, entry.path());
    }
    std::sort(design.sources.begin(), design.sources.end());
    brevant::add_include_dirs(headers, design.include_dirs);
    return design;
}

/// One full pass; returns the milliseconds and the number of diagnostics.
std::pair<double, size_t> compile_once(const Design& design) {
    auto start = Clock::now();
    slang::SourceManager sources;
    slang::SourceLibrary library;
    library.isDefault = true;
    library.includeDirs = design.include_dirs;
    slang::ast::Compilation compilation(slang::Bag(), &library);

    std::vector<slang::SourceBuffer> buffers;
    for (const auto& path : design.sources) {
        auto buffer = sources.readSource(path, &library);
        if (!buffer) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            std::exit(1);
        }
        buffers.push_back(*buffer);
    }
    compilation.addSyntaxTree(slang::syntax::SyntaxTree::fromBuffers(buffers, sources));
    size_t count = compilation.getAllDiagnostics().size();
    std::chrono::duration<double, std::milli> elapsed = Clock::now() - start;
    return {elapsed.count(), count};
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER [RUNS]\n", argv[0]);
        return 2;
    }
    int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    Design design = find_design(argv[1]);
    if (design.sources.empty()) {
        std::fprintf(stderr, "no source files below %s\n", argv[1]);
        return 1;
    }
    std::printf("%zu source files, %zu include directories\n", design.sources.size(),
                design.include_dirs.size());

    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        auto [ms, diagnostics] = compile_once(design);
        times.push_back(ms);
        std::printf("run %d: %.1f ms (%zu diagnostics)\n", run + 1, ms, diagnostics);
    }
    std::sort(times.begin(), times.end());
    std::printf("floor median: %.1f ms, min: %.1f ms\n", times[times.size() / 2], times.front());
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak RSS: %ld kB\n", usage.ru_maxrss);
    return 0;
}
