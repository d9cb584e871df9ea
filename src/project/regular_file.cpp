// Reading whole regular files, refusing every other kind of file before it is opened.
#include "project/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace brevant {

namespace {

std::error_code last_error() {
    return {errno, std::generic_category()};
}

std::error_code not_regular(const struct stat& status) {
    return std::make_error_code(S_ISDIR(status.st_mode) ? std::errc::is_a_directory
                                                        : std::errc::not_supported);
}

} // namespace

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return std::nullopt;
    return FileStamp{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino),
                     static_cast<int64_t>(status.st_size),
                     static_cast<int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 +
                         status.st_mtim.tv_nsec};
}

std::error_code read_regular_file(const std::filesystem::path& path, std::string& text) {
    text.clear();
    // Look before opening: opening some devices has effects of its own.
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return last_error();
    if (!S_ISREG(status.st_mode))
        return not_regular(status);

    // The path may have been replaced since: without O_NONBLOCK a FIFO put in its place
    // would block the open until some writer came.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return last_error();
    std::error_code error;
    if (::fstat(fd, &status) != 0)
        error = last_error();
    else if (!S_ISREG(status.st_mode))
        error = not_regular(status);
    else {
        // The size when opened bounds the read, so a file that keeps growing still ends.
        text.resize(static_cast<size_t>(status.st_size));
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t got = ::read(fd, text.data() + done, text.size() - done);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                error = last_error();
                break;
            }
            if (got == 0)
                break; // truncated by someone else meanwhile
            done += static_cast<size_t>(got);
        }
        text.resize(done);
    }
    ::close(fd);
    if (error)
        text.clear();
    return error;
}

} // namespace brevant
