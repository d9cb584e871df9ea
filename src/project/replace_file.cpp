// Replacing a file's text through a temporary file and a rename.
#include "project/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>

#include <fmt/format.h>

namespace brevant {

namespace fs = std::filesystem;

namespace {

/// Writes the whole text to a descriptor and makes it durable; false on any failure.
bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        text.remove_prefix(static_cast<size_t>(written));
    }
    return ::fsync(fd) == 0;
}

/// The file that writing `file` replaces: `file` itself, or the end of its chain of
/// symbolic links, so that a file shared through a link stays shared. Empty when the chain
/// is longer than the system follows (a loop).
std::optional<fs::path> link_target(const fs::path& file) {
    constexpr int MAX_LINKS = 40; // the kernel's own limit on a chain of links
    fs::path current = file;
    for (int links = 0; links <= MAX_LINKS; ++links) {
        std::error_code error;
        if (!fs::is_symlink(current, error))
            return current;
        const fs::path target = fs::read_symlink(current, error);
        if (error)
            return current;
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    return std::nullopt;
}

/// The permissions a new file gets: 0666 without the process's umask.
mode_t new_file_mode() {
    // The umask can only be read by setting it; it is put back at once, and only the
    // main thread creates files.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

nonstd::unexpected_type<std::string> failure(std::string reason) {
    return nonstd::make_unexpected(std::move(reason));
}

/// Fills the temporary file `fd` (named `temporary`) and renames it over `target`, whose
/// permissions it takes.
nonstd::expected<void, std::string> rename_over(int fd, const std::string& temporary,
                                                const fs::path& target, std::string_view text) {
    // mkstemp made the file 0600.
    struct stat old_status {};
    const mode_t mode =
        ::stat(target.c_str(), &old_status) == 0 ? old_status.st_mode & 07777 : new_file_mode();
    const bool written = ::fchmod(fd, mode) == 0 && write_all(fd, text);
    const int write_error = errno;
    ::close(fd);
    if (!written) {
        ::unlink(temporary.c_str());
        return failure(fmt::format("writing {} failed: {}", temporary, std::strerror(write_error)));
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int rename_error = errno;
        ::unlink(temporary.c_str());
        return failure(
            fmt::format("renaming {} over it failed: {}", temporary, std::strerror(rename_error)));
    }
    return {};
}

} // namespace

nonstd::expected<void, std::string> replace_file(const fs::path& file, std::string_view text) {
    const std::optional<fs::path> target = link_target(file);
    if (!target)
        return failure("too many levels of symbolic links");
    // Renaming over a FIFO or a device would replace it; as root, a link to /dev/sda would
    // put a JSON file in the disk's place.
    struct stat status {};
    if (::stat(target->c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
        return failure(*target == file ? std::string("it is not a regular file")
                                       : fmt::format("{} is not a regular file", target->native()));
    }
    // A file that may not be written is not replaced behind its back: the rename needs only
    // the folder's permission. An immutable file or a read-only file system answers here too.
    if (::faccessat(AT_FDCWD, target->c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT)
        return failure(std::strerror(errno));
    std::string temporary = target->native() + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        const int create_error = errno;
        // Written in place instead, the file would be cut short by a kill or a full disk while
        // it is written, and the user's settings lost.
        return failure(fmt::format("no temporary file can be made in {} ({}), and written in "
                                   "place the file could be left cut",
                                   target->parent_path().native(), std::strerror(create_error)));
    }
    return rename_over(fd, temporary, *target, text);
}

} // namespace brevant
