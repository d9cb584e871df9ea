// The process-wide record of the HDL files that the scanner knows, kept per root folder.
// While it holds a root's files, scans of that root are served from it instead of the disk.
//
// A project may have several root units; each root's files are kept apart so that a unit
// never receives another unit's files. A root is "engaged" once a walk of it has filled its
// entry, until the next reset. Main thread only; nothing is locked.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace brevant {

struct ScannedFiles {
    std::set<std::filesystem::path> headers;
    std::set<std::filesystem::path> sources;
};

/// The cache: one entry per walked root, keyed by the root exactly as it was scanned.
/// Empty at start and after every reset.
const std::map<std::filesystem::path, ScannedFiles>& scanned_files();

/// The entry of a root, or null when the root has not been walked since the last reset.
const ScannedFiles* cached_files(const std::filesystem::path& root);

/// Empties the cache and disengages every root.
void reset_scanned_files();

/// Replaces a root's entry with the files of a walk and engages the root.
void fill_scanned_files(const std::filesystem::path& root,
                        const std::vector<std::filesystem::path>& headers,
                        const std::vector<std::filesystem::path>& sources);

/// Adds a source or header file to the engaged entry of `root`; true when it was added.
bool add_scanned_file(const std::filesystem::path& root, const std::filesystem::path& path);
/// Removes a file from the engaged entry of `root`; true when it was there.
bool remove_scanned_file(const std::filesystem::path& root, const std::filesystem::path& path);

} // namespace brevant
