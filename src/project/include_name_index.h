// The include-name index: which scanned files an include line's name names.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace brevant {

/// Include name -> every file that the name names. A file is named by every trailing part
/// of its path: /a/b/c.svh by c.svh, b/c.svh, a/b/c.svh and /a/b/c.svh.
///
/// Each file is kept once, under its file name, with its path's text; a lookup tests the
/// files of the name's last component. Entering every trailing part as a key of its own
/// costs memory with the square of a path's depth: a few files two thousand folders deep
/// took gigabytes.
class IncludeNameIndex {
public:
    /// Enters the file; a file entered before stays once.
    void add(const std::filesystem::path& file);
    /// The files that `name` names, in path order; empty when it names none.
    std::set<std::filesystem::path> files_named(std::string_view name) const;

    bool empty() const {
        return by_file_name.empty();
    }
    void clear() {
        by_file_name.clear();
    }
    bool operator==(const IncludeNameIndex&) const = default;

private:
    /// The files of one file name, in path order, each with the text whose trailing parts
    /// name it (its components joined by single slashes).
    using Files = std::map<std::filesystem::path, std::string>;
    std::map<std::string, Files, std::less<>> by_file_name;
};

} // namespace brevant
