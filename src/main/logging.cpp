// The process-wide file logger.
#include "main/logging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include <expected.hpp>
#include <fmt/format.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/null_sink.h>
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

/// A log open for appending, for the life of the process, and its file's name.
struct LogStream {
    FILE* file;
    std::string name;
};

/// The open log file `fd` as a stream for appending, or why it cannot be one (the
/// descriptor is then closed).
nonstd::expected<LogStream, std::string> stream_of(int fd, std::string name) {
    FILE* file = ::fdopen(fd, "a");
    if (!file) {
        const int reason = errno;
        ::close(fd);
        return nonstd::make_unexpected(std::string(std::strerror(reason)));
    }
    return LogStream{file, std::move(name)};
}

/// The log as a stream for appending, open for the life of the process like the log
/// itself; or why the file cannot be used.
nonstd::expected<LogStream, std::string> open_log_stream(const std::string& path) {
    const nonstd::expected<int, std::string> fd = open_log_file(path);
    if (!fd)
        return nonstd::make_unexpected(fd.error());
    return stream_of(*fd, path);
}

/// A log file of a new name in the log's folder: the log's name with "-" and six random
/// characters before its extension ("/tmp/tessiva-4711-a8Xk2Q.log"). It is created afresh
/// (never a file that exists), readable by its owner alone.
nonstd::expected<LogStream, std::string> open_fresh_log_stream(const std::string& path) {
    const std::filesystem::path wanted(path);
    const std::string extension = wanted.extension().native();
    std::string name = (wanted.parent_path() / wanted.stem()).native() + "-XXXXXX" + extension;
    const int fd =
        ::mkostemps(name.data(), static_cast<int>(extension.size()), O_APPEND | O_CLOEXEC);
    if (fd < 0)
        return nonstd::make_unexpected(std::string(std::strerror(errno)));
    auto log = stream_of(fd, name);
    if (!log)
        ::unlink(name.c_str()); // made here for nothing
    return log;
}

} // namespace

std::string log_file_path(int pid) {
    return fmt::format("/tmp/tessiva-{}.log", pid);
}

int create_file_logger(const std::string& path) {
    std::shared_ptr<spdlog::sinks::sink> sink;
    int fd = -1;
    std::string unusable; // why the log could not be opened at `path`
    nonstd::expected<LogStream, std::string> log = open_log_stream(path);
    if (!log) {
        // The server runs all the same (nothing else depends on the log): with a log of
        // another name, or none. Standard output belongs to the protocol, so what became of
        // the log is said on standard error.
        unusable = log.error();
        std::fprintf(stderr, "tessiva: cannot open log file %s: %s\n", path.c_str(),
                     unusable.c_str());
        log = open_fresh_log_stream(path);
        if (log)
            std::fprintf(stderr, "tessiva: logging to %s instead\n", log->name.c_str());
        else
            std::fprintf(stderr,
                         "tessiva: cannot create another log file beside it: %s; "
                         "running without a log file\n",
                         log.error().c_str());
    }
    if (log) {
        // spdlog's file sink opens the file by its name, following links. Its console sink
        // takes a FILE that is already open, and flushes each line as it writes it.
        sink = std::make_shared<spdlog::sinks::stdout_sink_base<spdlog::details::console_mutex>>(
            log->file);
        fd = ::fileno(log->file);
    }
    else {
        sink = std::make_shared<spdlog::sinks::null_sink_mt>();
    }
    auto logger = std::make_shared<spdlog::logger>("file_logger", std::move(sink));
    // spdlog's default line, with the message cut where it is too long.
    auto formatter = std::make_unique<spdlog::pattern_formatter>();
    formatter->add_flag<ClippedMessage>('*').set_pattern("[%Y-%m-%d %H:%M:%S.%e] [%n] [%l] %*");
    logger->set_formatter(std::move(formatter));
    spdlog::set_default_logger(logger);
    spdlog::set_level(spdlog::level::info);
    if (log && !unusable.empty())
        spdlog::warn("Log file {} cannot be used ({}): logging here instead", path, unusable);
    return fd;
}

} // namespace brevant
