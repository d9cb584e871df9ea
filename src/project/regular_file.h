// Reading a whole file from disk without ever blocking or reading without end: only regular
// files are read (a FIFO named like an HDL file would wait for a writer forever, a link to a
// device such as /dev/zero would never end).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace brevant {

/// What tells one version of a file on disk from the next: its identity, size and time of
/// last change (links followed).
struct FileStamp {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modified_ns = 0;

    bool operator==(const FileStamp&) const = default;
};

/// The stamp of the file at `path` now; empty when nothing can be found there.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

/// Reads the regular file at `path` (links followed) into `text`, at most the size it had
/// when opened. Anything else is refused without being read: a folder with "is a
/// directory", a FIFO, socket or device with "operation not supported". On an error `text`
/// is empty.
std::error_code read_regular_file(const std::filesystem::path& path, std::string& text);

} // namespace brevant
