// The process-wide record of the HDL files that the scanner knows. While it holds a
// root's files, scans of that root are served from it instead of the disk.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>

namespace brevant {

struct ScannedFiles {
    std::set<std::filesystem::path> headers;
    std::set<std::filesystem::path> sources;
};

/// Empties the cache and disengages it.
void reset_scanned_files();
/// Adds a source or header file to the engaged cache; true when it was added.
bool add_scanned_file(const std::filesystem::path& path);
/// Removes a file from the engaged cache; true when it was there.
bool remove_scanned_file(const std::filesystem::path& path);

} // namespace brevant
