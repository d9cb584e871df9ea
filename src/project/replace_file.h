// Replacing the whole text of a file so that it is never left empty or half-written, for
// the files the server rewrites (the project file).
#pragma once

#include <filesystem>
#include <string_view>

namespace brevant {

/// Writes `text` to a temporary file beside `file` and renames it over `file`. The
/// temporary file is made by mkstemp: a predictable name could have been planted as a link
/// to some other file. A `file` that is a symbolic link keeps its link; the file it leads
/// to is replaced, with its permissions. Where no file can be created beside it (a
/// read-only folder), the file is written in place. False, without a log line, when the
/// file may not or cannot be opened for writing; false with an error line when writing or
/// renaming fails.
bool replace_file(const std::filesystem::path& file, std::string_view text);

} // namespace brevant
