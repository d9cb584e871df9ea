// Path containment and the conversions between document URIs and file paths.
#include "project/paths.h"

#include <algorithm>
#include <system_error>

namespace brevant {

namespace {
constexpr std::string_view FILE_SCHEME = "file://";
constexpr size_t MIN_URI_LENGTH = 9; // "file:///" alone names nothing
} // namespace

bool is_within(const std::filesystem::path& path, const std::filesystem::path& base) {
    auto p = path.begin();
    for (auto b = base.begin(); b != base.end(); ++b, ++p) {
        if (p == path.end() || p->native() != b->native())
            return false;
    }
    return true;
}

std::filesystem::path normal_path(const std::filesystem::path& path) {
    std::filesystem::path normal = path.lexically_normal();
    // A trailing separator stays as an empty last component; the root alone keeps it.
    if (!normal.has_filename() && normal.has_relative_path())
        normal = normal.parent_path();
    return normal;
}

std::filesystem::path normal_path_from(const std::filesystem::path& base,
                                       const std::filesystem::path& path) {
    if (path.empty())
        return {};
    return normal_path(base / path); // an absolute path replaces the base
}

std::filesystem::path working_folder() {
    std::error_code error;
    std::filesystem::path folder = std::filesystem::current_path(error);
    return error ? std::filesystem::path() : folder;
}

bool path_exists(const std::filesystem::path& path) {
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}

bool is_within_any(const std::filesystem::path& path,
                   const std::vector<std::filesystem::path>& bases) {
    return std::any_of(bases.begin(), bases.end(),
                       [&](const std::filesystem::path& base) { return is_within(path, base); });
}

std::filesystem::path uri_to_path(std::string_view uri) {
    if (uri.size() < MIN_URI_LENGTH || !uri.starts_with(FILE_SCHEME))
        return {};
    return std::filesystem::path(uri.substr(FILE_SCHEME.size()));
}

std::string path_to_uri(const std::filesystem::path& path) {
    return std::string(FILE_SCHEME) + path.native();
}

} // namespace brevant
