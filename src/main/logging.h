// The process-wide file logger.
#pragma once

#include <cstddef>
#include <string>

namespace brevant {

/// Bytes of a message written to the log; a longer one is cut, with "… (N bytes)" added.
constexpr size_t MAX_LOGGED_MESSAGE = 16 * 1024;

/// "/tmp/tessiva-" + pid + ".log"
std::string log_file_path(int pid);

/// Creates the appending file logger "file_logger" on `path` and makes it the default
/// logger. The file is created readable by its owner alone; a symbolic link and anything
/// but a regular file are refused, a file of another user's is replaced where it can be
/// removed and refused otherwise. Where `path` cannot be used, the log is a new file beside
/// it ("tessiva-4711.log" becomes "tessiva-4711-<six random characters>.log"), and where
/// none can be made there is no file log; standard error says which. Every message is cut
/// after MAX_LOGGED_MESSAGE bytes. The log's descriptor, or -1 without a file log.
int create_file_logger(const std::string& path);

} // namespace brevant
