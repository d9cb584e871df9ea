// The process-wide file logger.
#pragma once

#include <string>

namespace brevant {

/// "/tmp/tessiva-" + pid + ".log"
std::string log_file_path(int pid);

/// Creates the appending file logger "file_logger" on `path` and makes it the default
/// logger. The file is created readable by its owner alone; a symbolic link and anything
/// but a regular file are refused, a file of another user's is replaced where it can be
/// removed and refused otherwise. The log's descriptor, or -1 (with the reason on standard
/// error) when the file cannot be used.
int create_file_logger(const std::string& path);

} // namespace brevant
