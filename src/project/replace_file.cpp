// Replacing a file's text through a temporary file and a rename, or in place where the
// folder allows no new file.
#include "project/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include <spdlog/spdlog.h>

namespace brevant {

namespace fs = std::filesystem;

namespace {

/// Writes the whole text to a file; false when it cannot be opened or written.
bool write_text(const fs::path& file, std::string_view text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    out << text;
    out.close();
    return static_cast<bool>(out);
}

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

/// Writes the file itself, where no temporary file can be made beside it.
bool write_in_place(const fs::path& target, std::string_view text) {
    // Opening a FIFO would wait for a reader.
    std::error_code error;
    const fs::file_status status = fs::status(target, error);
    if (fs::exists(status) && !fs::is_regular_file(status))
        return false;
    if (!std::ofstream(target, std::ios::binary | std::ios::app))
        return false;
    if (!write_text(target, text)) {
        spdlog::error("Failed to write {}", target.native());
        return false;
    }
    return true;
}

/// Fills the temporary file `fd` (named `temporary`) and renames it over `target`, whose
/// permissions it takes.
bool rename_over(int fd, const std::string& temporary, const fs::path& target,
                 std::string_view text) {
    // mkstemp made the file 0600.
    struct stat old_status {};
    const mode_t mode =
        ::stat(target.c_str(), &old_status) == 0 ? old_status.st_mode & 07777 : new_file_mode();
    const bool written = ::fchmod(fd, mode) == 0 && write_all(fd, text);
    ::close(fd);
    if (!written) {
        spdlog::error("Failed to write {}", temporary);
        ::unlink(temporary.c_str());
        return false;
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        spdlog::error("Failed to replace {}: {}", target.native(), std::strerror(errno));
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace

bool replace_file(const fs::path& file, std::string_view text) {
    const std::optional<fs::path> target = link_target(file);
    if (!target) {
        spdlog::error("Failed to replace {}: too many levels of symbolic links", file.native());
        return false;
    }
    // A file that may not be written is not replaced behind its back.
    if (::faccessat(AT_FDCWD, target->c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT)
        return false;
    std::string temporary = target->native() + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return write_in_place(*target, text);
    return rename_over(fd, temporary, *target, text);
}

} // namespace brevant
