// Files as the project spells them. The compiler names every file it reads by its resolved
// path (absolute, symbolic links followed); the editor knows a file by the path it opened,
// which is the project's spelling: a root unit's folder, as the project was given it, and
// the names below it.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace brevant {

class Project;

/// The path as the compiler names a file: absolute, "." and ".." resolved and symbolic
/// links followed as far as the path exists; the path itself when that cannot be found.
std::filesystem::path resolved_path(const std::filesystem::path& path);

/// What the project's spelling of a file follows from, made from the project's root units
/// and lists as they are; any thread may read it.
class SpellingRules {
public:
    explicit SpellingRules(const Project& project);

    /// Each root unit's folder: resolved, and as the project spells it (made absolute,
    /// since editors name files by absolute paths); the deepest first.
    const std::vector<std::pair<std::filesystem::path, std::filesystem::path>>& roots() const {
        return root_folders;
    }
    /// The project's files that are symbolic links, by the resolved path of what they lead
    /// to: found at the first ask, since that reads the status of every file of the project,
    /// and only a file outside every root needs them.
    const std::unordered_map<std::filesystem::path, std::filesystem::path>& linked_files() const;

private:
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> root_folders;
    /// The project's files, scanned or held by the editor.
    std::vector<std::filesystem::path> files;
    mutable std::once_flag links_found;
    mutable std::unordered_map<std::filesystem::path, std::filesystem::path> links;
};

/// Maps the compiler's names of files back to the project's spelling. Made for one use
/// (one collection of diagnostics, one definition request), with the project's rules of the
/// moment.
class PathSpellings {
public:
    explicit PathSpellings(const Project& project);
    explicit PathSpellings(std::shared_ptr<const SpellingRules> rules);

    /// The project's spelling of the file that the compiler names `resolved`; `resolved`
    /// itself when the project knows the file by no other name.
    std::filesystem::path spelled(const std::filesystem::path& resolved);

private:
    std::filesystem::path spelling_of(const std::filesystem::path& resolved) const;

    std::shared_ptr<const SpellingRules> rules;
    /// What spelled() answered, by the compiler's name.
    std::unordered_map<std::filesystem::path, std::filesystem::path> spellings;
};

} // namespace brevant
