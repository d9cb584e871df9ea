// The process-wide file logger.
#pragma once

#include <string>

namespace brevant {

/// "/tmp/tessiva-" + pid + ".log"
std::string log_file_path(int pid);

/// Creates the appending file logger "file_logger" on `path` and makes it the default
/// logger; false (with the reason on standard error) when the file cannot be opened.
bool create_file_logger(const std::string& path);

} // namespace brevant
