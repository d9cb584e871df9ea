// The scanned-file cache: per root, the HDL files of its last walk plus the documents
// opened or changed since, minus those closed since.
#include "project/scanned_files.h"

#include "project/file_scanner.h"

namespace brevant {

namespace {

// Keyed by the root exactly as passed, so two spellings of one folder make two separate entries.
std::map<std::filesystem::path, ScannedFiles> cache;

// Null for a root without an entry; the add and remove helpers then change nothing, so they never
// create an entry.
ScannedFiles* entry_of(const std::filesystem::path& root) {
    auto found = cache.find(root);
    return found == cache.end() ? nullptr : &found->second;
}

bool add_to(ScannedFiles* files, const std::filesystem::path& path) {
    // A path already in either set is refused, so an added file never sits in both sets.
    if (!files || files->sources.contains(path) || files->headers.contains(path))
        return false;
    auto* kind_files = files_of_kind(hdl_kind(path), files->sources, files->headers);
    // When files_of_kind gives null for the path's kind, nothing is added.
    return kind_files && kind_files->insert(path).second;
}

bool remove_from(ScannedFiles* files, const std::filesystem::path& path) {
    if (!files)
        return false;
    // Headers are tried only when the sources held nothing.
    if (files->sources.erase(path) > 0)
        return true;
    return files->headers.erase(path) > 0;
}

} // namespace

const std::map<std::filesystem::path, ScannedFiles>& scanned_files() {
    return cache;
}

const ScannedFiles* cached_files(const std::filesystem::path& root) {
    return entry_of(root);
}

void reset_scanned_files() {
    cache.clear();
}

void fill_scanned_files(const std::filesystem::path& root,
                        const std::vector<std::filesystem::path>& headers,
                        const std::vector<std::filesystem::path>& sources) {
    // operator[] creates the entry of a new root; both sets are then replaced whole, dropping
    // earlier adds and removes, and duplicates in the vectors collapse.
    ScannedFiles& files = cache[root];
    files.headers = {headers.begin(), headers.end()};
    files.sources = {sources.begin(), sources.end()};
}

bool add_scanned_file(const std::filesystem::path& root, const std::filesystem::path& path) {
    return add_to(entry_of(root), path);
}

bool remove_scanned_file(const std::filesystem::path& root, const std::filesystem::path& path) {
    return remove_from(entry_of(root), path);
}

} // namespace brevant
