// Reply times of completion and go-to-definition on a large design with a cached
// compilation (the first requests on it, which make its indexes, and later ones), what the
// indexes keep allocated, and how much memory repeated completion requests add.
//
// Usage: completion_bench FOLDER [requests]   (default: 200)
// FOLDER holds a design written by tests/fixtures/generate_design.py; the log goes to
// /tmp/completion_bench.log, as the server's does, so log formatting is in the figures.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#ifdef TESSIVA_USE_MIMALLOC
#include <mimalloc.h>
#endif

#include "project/paths.h"
#include "project/project.h"
#include "server/packet_handler.h"

namespace {

using brevant::current_project;
using nlohmann::json;

constexpr int SAMPLES = 20;

/// Bytes of the blocks allocated now (mimalloc's default heap: the only thread's); 0 when
/// the benchmark is built without mimalloc.
size_t heap_bytes_in_use() {
    size_t bytes = 0;
#ifdef TESSIVA_USE_MIMALLOC
    mi_heap_visit_blocks(
        mi_heap_get_default(), false,
        [](const mi_heap_t*, const mi_heap_area_t* area, void*, size_t, void* total) {
            *static_cast<size_t*>(total) += area->used * area->block_size;
            return true;
        },
        &bytes);
#endif
    return bytes;
}

long resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

template <typename Action> double milliseconds_of(Action action) {
    auto start = std::chrono::steady_clock::now();
    action();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

template <typename Action> double median_ms(Action action) {
    std::vector<double> times;
    for (int i = 0; i < SAMPLES; ++i)
        times.push_back(milliseconds_of(action));
    std::ranges::sort(times);
    return (times[SAMPLES / 2 - 1] + times[SAMPLES / 2]) / 2;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// The 0-based line of the first instantiation of a child module in `text`.
int first_instantiation_line(const std::string& text) {
    static const std::regex INSTANTIATION(R"(^  blk_\d+ #\()");
    int line = 0;
    for (size_t start = 0; start < text.size(); ++line) {
        size_t end = text.find('\n', start);
        std::string current = text.substr(start, end - start);
        if (std::regex_search(current, INSTANTIATION))
            return line;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return -1;
}

json position_request(const char* method, const std::filesystem::path& file, int line,
                      int character) {
    return json{{"jsonrpc", "2.0"},
                {"id", 1},
                {"method", method},
                {"params",
                 {{"textDocument", {{"uri", brevant::path_to_uri(file)}}},
                  {"position", {{"line", line}, {"character", character}}}}}};
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER [requests]\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = std::filesystem::absolute(argv[1]);
    const int requests = argc > 2 ? std::atoi(argv[2]) : 200;
    auto logger = spdlog::basic_logger_mt("file_logger", "/tmp/completion_bench.log");
    spdlog::set_default_logger(logger);
    spdlog::set_level(spdlog::level::info);

    auto created = brevant::Project::create(folder);
    if (!created) {
        std::fprintf(stderr, "cannot open %s: %s\n", folder.c_str(), created.error().c_str());
        return 1;
    }
    current_project = *created;

    // The first file of the design: an empty last line to complete on (every row and every
    // module match) and an instantiation to go to the definition from.
    const std::filesystem::path file = folder / "rtl" / "blk_file_000.sv";
    std::string text = read_file(file);
    const int instantiation = first_instantiation_line(text);
    const int last_line = static_cast<int>(std::ranges::count(text, '\n'));
    current_project->change_file(file, text);

    auto compile_start = std::chrono::steady_clock::now();
    auto diagnostics = current_project->collect_diagnostics();
    double compile_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - compile_start)
            .count();
    if (!current_project->cached_compilation) {
        std::fprintf(stderr, "the design did not compile\n");
        return 1;
    }
    std::printf("design %s: compiled in %.0f ms, %zu diagnostics\n", folder.c_str(), compile_ms,
                diagnostics.size());

    // No client: replies are built in full and then dropped, not written.
    brevant::PacketHandler handler{std::weak_ptr<brevant::LanguageClient>()};
    const json completion = position_request("textDocument/completion", file, last_line, 0);
    const json definition = position_request("textDocument/definition", file, instantiation, 3);
    const auto complete = [&] {
        brevant::Reply reply(handler, completion);
        handler.handle_completion(completion, reply);
    };
    const auto define = [&] {
        brevant::Reply reply(handler, definition);
        handler.handle_definition(definition, reply);
    };

    // The first requests on a compilation make its indexes: the module list, the construct
    // index and the constructs of the asked file. What stays allocated after them is what
    // the compilation carries beyond itself (their replies are freed again).
    const size_t compiled = heap_bytes_in_use();
    const double first_completion_ms = milliseconds_of(complete);
    const size_t with_modules = heap_bytes_in_use();
    const double first_definition_ms = milliseconds_of(define);
    const size_t with_constructs = heap_bytes_in_use();
    const size_t modules = current_project->list_modules().size();
    std::printf("first on the compilation: completion %.2f ms, definition %.2f ms\n",
                first_completion_ms, first_definition_ms);
    std::printf("allocated: compilation and project %.1f MiB, module list %+.0f KiB, construct "
                "index %+.0f KiB\n",
                static_cast<double>(compiled) / (1 << 20),
                (static_cast<double>(with_modules) - static_cast<double>(compiled)) / 1024,
                (static_cast<double>(with_constructs) - static_cast<double>(with_modules)) / 1024);

    const long before = resident_kib();
    double completion_ms = median_ms(complete);
    double definition_ms = median_ms(define);
    std::printf("completion (31 rows + %zu modules): median of %d = %.2f ms\n", modules, SAMPLES,
                completion_ms);
    std::printf("definition (line %d): median of %d = %.2f ms\n", instantiation, SAMPLES,
                definition_ms);

    const long after_samples = resident_kib();
    for (int i = 0; i < requests; ++i)
        complete();
    const long after = resident_kib();
    std::printf("resident memory: %ld KiB before, %ld KiB after %d completions and %d "
                "definitions, %ld KiB after %d more completions (+%ld KiB, %.1f KiB per "
                "request)\n",
                before, after_samples, SAMPLES, SAMPLES, after, requests, after - before,
                static_cast<double>(after - after_samples) / requests);
    current_project.reset();
    return 0;
}
