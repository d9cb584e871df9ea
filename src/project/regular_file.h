// Reading a whole file from disk without ever blocking or reading without end: only regular
// files are read (a FIFO named like an HDL file would wait for a writer forever, a link to a
// device such as /dev/zero would never end).
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace brevant {

/// Reads the regular file at `path` (links followed) into `text`, at most the size it had
/// when opened. Anything else is refused without being read: a folder with "is a
/// directory", a FIFO, socket or device with "operation not supported". On an error `text`
/// is empty.
std::error_code read_regular_file(const std::filesystem::path& path, std::string& text);

} // namespace brevant
