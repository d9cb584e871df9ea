// Rescanning root units, the stale ones or, when the editor asks, all of them from the disk:
// each one's targets, included files, headers and include-name index are rebuilt from a
// scan of its own folder.
#include <algorithm>
#include <chrono>
#include <iterator>

#include <spdlog/spdlog.h>

#include "project/elapsed.h"
#include "project/file_scanner.h"
#include "project/paths.h"
#include "project/project.h"
#include "project/scanned_files.h"

namespace brevant {

namespace {

using Clock = std::chrono::system_clock;

/// A document that the editor holds but the disk does not is no file for a walk to find;
/// it is entered into the root's cache entry again. True when one was missing there.
bool enter_unsaved_documents(const std::filesystem::path& root, const RootUnit& unit) {
    bool entered = false;
    for (const auto& [path, text] : unit.buffers) {
        if (!path_exists(path))
            entered |= add_scanned_file(root, path);
    }
    return entered;
}

void rescan_unit(Project& project, const std::filesystem::path& root, RootUnit& unit) {
    unit.stale = false;
    ++project.layout_version;
    const auto start = Clock::now();
    unit.target_files.clear();
    unit.included_files.clear();
    unit.header_files.clear();
    unit.include_names = std::make_shared<const IncludeNameIndex>();

    // The include lines of the files open in the editor are read from the editor's text.
    ScanResult scan = scan_project_files(root, project.excluded_paths, &unit.buffers);
    if (enter_unsaved_documents(root, unit))
        scan = scan_project_files(root, project.excluded_paths, &unit.buffers); // from the cache
    if (scan.limit_reached)
        project.register_warning(FILE_LIMIT_WARNING);
    spdlog::info("Found {} non-inlined files (path: {})", scan.non_inlined_files.size(),
                 root.native());

    auto outside_exclusions = [&](const std::filesystem::path& file) {
        return !is_within_any(file, project.excluded_paths);
    };
    std::ranges::copy_if(scan.non_inlined_files, std::back_inserter(unit.target_files),
                         outside_exclusions);
    std::ranges::copy_if(scan.included_files, std::back_inserter(unit.included_files),
                         outside_exclusions);
    std::ranges::copy_if(scan.header_files, std::back_inserter(unit.header_files),
                         outside_exclusions);
    // The index is deliberately not filtered: go-to-definition still finds excluded files.
    unit.include_names = std::make_shared<const IncludeNameIndex>(std::move(scan.include_names));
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

void Project::rescan_from_disk() {
    spdlog::info("Rescanning every root unit from the disk");
    reset_scanned_files();
    for (const auto& [root, unit] : root_units)
        unit->stale = true;
    scan_root_units();
}

} // namespace brevant
