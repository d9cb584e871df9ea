// Replacing a file's text through a temporary file and a rename, so that the file is never
// left empty or half-written, for the files the server rewrites (the project file).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <expected.hpp>

namespace brevant {

/// Writes `text` to a temporary file beside `file` and renames it over `file`. The
/// temporary file is made by mkstemp: a predictable name could have been planted as a link
/// to some other file. A `file` that is a symbolic link keeps its link; the file it leads
/// to is replaced, with its permissions.
///
/// Refused, with the reason as the error (nothing logged), when the file (or the end of its
/// links) exists but is not a regular file, when it may not be written (its permissions, an
/// immutable file, a read-only file system), when no temporary file can be made beside it,
/// and when writing or renaming the temporary file fails. A refusal leaves the file as it
/// was.
nonstd::expected<void, std::string> replace_file(const std::filesystem::path& file,
                                                 std::string_view text);

} // namespace brevant
