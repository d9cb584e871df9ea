// The include-name index: each file once, found by its file name and the trailing parts of
// its path.
#include "project/include_name_index.h"

#include <spdlog/spdlog.h>

namespace brevant {

namespace fs = std::filesystem;

namespace {

/// The text whose trailing parts, taken from the start or after a slash, are the file's
/// include names: the path's components joined by single slashes, with one slash in front
/// of an absolute path. The root alone is named only by its empty file name.
std::string named_text(const fs::path& file) {
    std::string text;
    if (file.has_root_directory() && file.has_relative_path())
        text += '/';
    bool first = true;
    for (const fs::path& part : file.relative_path()) {
        if (!first)
            text += '/';
        text += part.native();
        first = false;
    }
    return text;
}

/// The last component of an include name or of a named text: what follows the last slash.
std::string_view last_component(std::string_view text) {
    const size_t slash = text.rfind('/');
    return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

/// True when `name` is one of the trailing parts of `text`.
bool is_trailing_part(std::string_view text, std::string_view name) {
    if (!text.ends_with(name))
        return false;
    return text.size() == name.size() || text[text.size() - name.size() - 1] == '/';
}

} // namespace

void IncludeNameIndex::add(const fs::path& file) {
    if (file.empty())
        return; // no trailing part names it
    std::string text = named_text(file);
    const std::string_view file_name = last_component(text);
    auto bucket = by_file_name.find(file_name);
    if (bucket == by_file_name.end())
        bucket = by_file_name.emplace(std::string(file_name), Files{}).first;
    bucket->second.try_emplace(file, std::move(text));
    if (bucket->second.size() > 1)
        spdlog::debug("Duplicate include name found: {}", bucket->first);
}

std::set<fs::path> IncludeNameIndex::files_named(std::string_view name) const {
    std::set<fs::path> files;
    auto bucket = by_file_name.find(last_component(name));
    if (bucket == by_file_name.end())
        return files;
    for (const auto& [file, text] : bucket->second) {
        if (is_trailing_part(text, name))
            files.insert(files.end(), file);
    }
    return files;
}

} // namespace brevant
