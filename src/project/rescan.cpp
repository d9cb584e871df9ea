// Rescanning the stale root units: each one's targets, included files, headers and
// include-name index are rebuilt from a scan of its own folder.
#include <chrono>

#include <spdlog/spdlog.h>

#include "project/elapsed.h"
#include "project/file_scanner.h"
#include "project/paths.h"
#include "project/project.h"

namespace brevant {

namespace {

using Clock = std::chrono::system_clock;

void rescan_unit(Project& project, const std::filesystem::path& root, RootUnit& unit) {
    unit.stale = false;
    const auto start = Clock::now();
    unit.target_files.clear();
    unit.included_files.clear();
    unit.header_files.clear();
    unit.include_names.clear();

    ScanResult scan = scan_project_files(root, project.excluded_paths);
    if (scan.limit_reached)
        project.register_warning(FILE_LIMIT_WARNING);
    spdlog::info("Found {} non-inlined files (path: {})", scan.non_inlined_files.size(),
                 root.native());

    const auto& excluded = project.excluded_paths;
    for (auto& file : scan.non_inlined_files) {
        if (!is_within_any(file, excluded))
            unit.target_files.push_back(std::move(file));
    }
    for (const auto& file : scan.included_files) {
        if (!is_within_any(file, excluded))
            unit.included_files.push_back(file);
    }
    for (auto& file : scan.header_files) {
        if (!is_within_any(file, excluded))
            unit.header_files.push_back(std::move(file));
    }
    // The index is deliberately not filtered: go-to-definition still finds excluded files.
    unit.include_names = std::move(scan.include_names);
    spdlog::debug("Unit time to detect scan files (path: {}): {}ms", root.native(),
                  milliseconds_since(start));
}

} // namespace

void Project::scan_root_units() {
    const auto start = Clock::now();
    for (const auto& [root, unit] : root_units) {
        if (!unit->stale) {
            spdlog::info("Skipping non-stale root unit: {}", root.native());
            continue;
        }
        rescan_unit(*this, root, *unit);
    }
    spdlog::info("All units time to detect scan files: {}ms", milliseconds_since(start));
}

} // namespace brevant
