// Path containment and the conversions between document URIs and file paths.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <expected.hpp>

namespace brevant {

/// True when `base`'s components are a prefix of `path`'s: the path is the base itself
/// or lies below it. Components are compared exactly; nothing is normalised.
bool is_within(const std::filesystem::path& path, const std::filesystem::path& base);

/// The one spelling of a path that the editor may write in several ways: "." and ".."
/// segments resolved and a trailing separator dropped, by the text alone (links are not
/// followed, a relative path stays relative). A path holding a NUL byte names no file (the
/// system would read it only up to the NUL): it gives the empty path, with a warning.
std::filesystem::path normal_path(const std::filesystem::path& path);

/// The one spelling of a path that the user wrote relative to `base`: joined onto `base`
/// when relative, then made normal. The empty path names nothing and stays empty.
std::filesystem::path normal_path_from(const std::filesystem::path& base,
                                       const std::filesystem::path& path);

/// The process's working folder, against which the paths of requests are taken; empty
/// when it cannot be found (it was removed), which leaves a relative path relative.
std::filesystem::path working_folder();

/// The one spelling of a path that a request names: `normal_path_from` the working folder.
std::filesystem::path requested_path(const std::filesystem::path& requested);

/// Whether something exists at the path (links followed); the error is why that cannot be
/// told (a folder on the way without search permission, for example).
nonstd::expected<bool, std::string> path_existence(const std::filesystem::path& path);

/// True when something exists at the path; a path that cannot be looked at counts as not
/// existing.
bool path_exists(const std::filesystem::path& path);

/// True when `is_within` holds for `path` and any of `bases`.
bool is_within_any(const std::filesystem::path& path,
                   const std::vector<std::filesystem::path>& bases);

/// The path that a "file://" URI names: the rest of the URI percent-decoded, then given its
/// normal spelling. The empty path for a URI of 8 bytes or fewer, one that does not start
/// with "file://", or one with an invalid escape ("%" not followed by two hex digits).
std::filesystem::path uri_to_path(std::string_view uri);

/// "file://" followed by the path's bytes, every byte but the unreserved characters
/// (letters, digits, "-", ".", "_", "~") and "/" percent-encoded.
std::string path_to_uri(const std::filesystem::path& path);

} // namespace brevant
