// The process-wide file logger.
#include "main/logging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <expected.hpp>
#include <fmt/format.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "project/bounded_json.h"

namespace brevant {

namespace {

/// The message of a log line, cut after MAX_LOGGED_MESSAGE bytes as `clip_text` cuts. The
/// texts that handlers quote (paths, URIs, a service's answer) come from outside and may be
/// as long as a whole frame; this bounds every line in one place.
class ClippedMessage : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& message, const std::tm&,
                spdlog::memory_buf_t& out) override {
        const std::string_view text(message.payload.data(), message.payload.size());
        if (text.size() <= MAX_LOGGED_MESSAGE) {
            out.append(text.data(), text.data() + text.size());
            return;
        }
        const std::string clipped = clip_text(text, MAX_LOGGED_MESSAGE);
        out.append(clipped.data(), clipped.data() + clipped.size());
    }

    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<ClippedMessage>();
    }
};

/// A new log in place of a file of another user's, where it can be removed (root can).
nonstd::expected<int, std::string> replace_foreign_log(const std::string& path) {
    if (::unlink(path.c_str()) != 0)
        return nonstd::make_unexpected(std::string("it belongs to another user"));
    // Whoever held the old file open keeps only the old file.
    const int fresh =
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
               S_IRUSR | S_IWUSR);
    if (fresh < 0)
        return nonstd::make_unexpected(std::string(std::strerror(errno)));
    return fresh;
}

/// Opens the log for appending, creating it readable by its owner alone. The log holds the
/// user's code and lies in a folder everybody can write to, so nothing that another user
/// may have put there is written to: a symbolic link (which could lead to any file of the
/// user's), something other than a plain file (a FIFO would block the start), or a file
/// of someone else's. The last may be a stale log of another user's process that had the
/// same id; where it can be removed (root can), a new file takes its place. The
/// descriptor, or why the file cannot be used.
nonstd::expected<int, std::string> open_log_file(const std::string& path) {
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
               S_IRUSR | S_IWUSR);
    if (fd < 0)
        return nonstd::make_unexpected(
            std::string(errno == ELOOP ? "it is a symbolic link" : std::strerror(errno)));
    // A file that cannot be used is closed; the reason is read before the close.
    auto refuse = [fd](std::string reason) {
        ::close(fd);
        return nonstd::make_unexpected(std::move(reason));
    };
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return refuse(std::strerror(errno));
    if (!S_ISREG(status.st_mode))
        return refuse("it is not a regular file");
    if (status.st_uid != ::geteuid()) {
        ::close(fd);
        return replace_foreign_log(path);
    }
    // A log left with wider permissions by an earlier process of this user is narrowed.
    if ((status.st_mode & 077) != 0 && ::fchmod(fd, S_IRUSR | S_IWUSR) != 0)
        return refuse(std::strerror(errno));
    // O_NONBLOCK only kept the open from waiting on a FIFO.
    if (::fcntl(fd, F_SETFL, O_APPEND) != 0)
        return refuse(std::strerror(errno));
    return fd;
}

/// The log as a stream for appending, open for the life of the process like the log
/// itself; or why the file cannot be used.
nonstd::expected<FILE*, std::string> open_log_stream(const std::string& path) {
    const nonstd::expected<int, std::string> fd = open_log_file(path);
    if (!fd)
        return nonstd::make_unexpected(fd.error());
    FILE* file = ::fdopen(*fd, "a");
    if (!file) {
        const int reason = errno;
        ::close(*fd);
        return nonstd::make_unexpected(std::string(std::strerror(reason)));
    }
    return file;
}

} // namespace

std::string log_file_path(int pid) {
    return fmt::format("/tmp/tessiva-{}.log", pid);
}

int create_file_logger(const std::string& path) {
    const nonstd::expected<FILE*, std::string> file = open_log_stream(path);
    if (!file) {
        // Without a log there is nowhere else to say why the server cannot run: standard
        // output belongs to the protocol, so the one line goes to standard error.
        std::fprintf(stderr, "tessiva: cannot open log file %s: %s\n", path.c_str(),
                     file.error().c_str());
        return -1;
    }
    // spdlog's file sink opens the file by its name, following links. Its console sink
    // takes a FILE that is already open, and flushes each line as it writes it.
    auto sink =
        std::make_shared<spdlog::sinks::stdout_sink_base<spdlog::details::console_mutex>>(*file);
    auto logger = std::make_shared<spdlog::logger>("file_logger", std::move(sink));
    // spdlog's default line, with the message cut where it is too long.
    auto formatter = std::make_unique<spdlog::pattern_formatter>();
    formatter->add_flag<ClippedMessage>('*').set_pattern("[%Y-%m-%d %H:%M:%S.%e] [%n] [%l] %*");
    logger->set_formatter(std::move(formatter));
    spdlog::set_default_logger(logger);
    spdlog::set_level(spdlog::level::info);
    return ::fileno(*file);
}

} // namespace brevant
