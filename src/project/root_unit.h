// One compilation root: a folder whose HDL files are scanned and compiled.
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "project/file_scanner.h"

namespace brevant {

struct RootUnit {
    std::filesystem::path root;
    /// The editor's unsaved whole texts of this unit's files, used in place of the disk.
    std::unordered_map<std::filesystem::path, std::string> buffers;
    /// Source files that no scanned file includes, outside the excluded paths.
    std::vector<std::filesystem::path> target_files;
    /// Files named by an include line of the unit's files, outside the excluded paths.
    std::vector<std::filesystem::path> included_files;
    /// Header files outside the excluded paths; their folders become include directories.
    std::vector<std::filesystem::path> header_files;
    /// Replaced whole by each scan, never changed in place, so that what answers requests on
    /// another thread may hold the one it was given.
    std::shared_ptr<const IncludeNameIndex> include_names =
        std::make_shared<const IncludeNameIndex>();
    /// The lists must be rebuilt by the next rescan.
    bool stale = true;
    /// This is the project directory's unit.
    bool principal = false;

    /// The lists that a scan fills: targets, included files and headers.
    std::array<const std::vector<std::filesystem::path>*, 3> scanned_lists() const {
        return {&target_files, &included_files, &header_files};
    }
};

/// A new unit for `root`: stale, with empty lists and no unsaved texts.
inline std::shared_ptr<RootUnit> make_root_unit(const std::filesystem::path& root, bool principal) {
    auto unit = std::make_shared<RootUnit>();
    unit->root = root;
    unit->principal = principal;
    return unit;
}

} // namespace brevant
