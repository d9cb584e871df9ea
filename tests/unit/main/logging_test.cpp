// The log file: created for its owner alone, and never written through something another
// user may have planted at its name.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include "main/logging.h"
#include "support/temp_dir.h"

namespace brevant {
namespace {

namespace fs = std::filesystem;

/// The logs made beside `log` in place of it: "<stem>-XXXXXX.log".
std::vector<fs::path> logs_beside(const fs::path& log) {
    std::vector<fs::path> found;
    // For "symbolic link.log" the prefix is "symbolic link-", so files of the "dangling symbolic
    // link" case never count for it.
    const std::string stem = log.stem().native() + "-";
    for (const auto& entry : fs::directory_iterator(log.parent_path())) {
        const std::string name = entry.path().filename().native();
        // Counts the six characters after the dash and the four of ".log". For "fresh.log", only
        // names of 6 + 6 + 4 = 16 characters that start with "fresh-" match.
        if (name.starts_with(stem) && name.size() == stem.size() + 6 + 4 && name.ends_with(".log"))
            found.push_back(entry.path());
    }
    return found;
}

// A file that cannot be the log is never written to; the server logs to a new file beside
// it instead, and says so on standard error.
TEST(LogFile, IsOwnedAndReadableByItsUserAlone) {
    // All cases share one folder and one victim file; each link case points at the victim or
    // beside it, and the victim must end unchanged.
    testing::TempDir dir;
    const fs::path victim = dir.write("victim", "untouched\n");
    // plant prepares whatever sits at the log's name before the logger runs; refusal is the reason
    // text expected both on standard error and in the fallback log.
    struct Case {
        const char* name;
        void (*plant)(const fs::path& log, const fs::path& victim);
        const char* refusal; // empty when the log is opened
    } cases[] = {
        {"fresh", [](const fs::path&, const fs::path&) {}, ""},
        {"earlier log of ours",
         [](const fs::path& log, const fs::path&) {
             std::ofstream(log) << "earlier line\n";
             // Deliberately wider than 0600: the checks below expect the reused log to end as
             // 0600, with its earlier line still first.
             fs::permissions(log, fs::perms(0644));
         },
         ""},
        {"symbolic link",
         [](const fs::path& log, const fs::path& victim) { fs::create_symlink(victim, log); },
         "it is a symbolic link"},
        {"dangling symbolic link",
         [](const fs::path& log, const fs::path& victim) {
             // Points at a name that does not exist; opening through the link could create that
             // file, which the last check rules out.
             fs::create_symlink(victim.native() + ".new", log);
         },
         "it is a symbolic link"},
        {"FIFO", [](const fs::path& log, const fs::path&) { ::mkfifo(log.c_str(), 0600); },
         "No such device or address"}, // no reader: refused at once instead of waiting
        {"folder", [](const fs::path& log, const fs::path&) { fs::create_directory(log); },
         "Is a directory"},
        // A stale log of another user's process is replaced, never written to.
        {"file of another user",
         [](const fs::path& log, const fs::path&) {
             std::ofstream(log) << "theirs\n";
             // The result of chown is kept only to silence the unused-result warning; this case
             // runs only as root.
             [[maybe_unused]] int ignored = ::chown(log.c_str(), 65534, 65534);
         },
         ""},
    };
    for (const Case& c : cases) {
        if (std::string_view(c.name) == "file of another user" && ::geteuid() != 0)
            continue; // only root can make a file of someone else's
        // Each case gets its own log name in the shared folder, so fallback files of one case are
        // not counted for another.
        const fs::path log = dir.path() / (std::string(c.name) + ".log");
        c.plant(log, victim);
        // An empty refusal marks a case in which the log itself must open.
        const bool opens = *c.refusal == '\0';
        // The block runs in a child process, and _Exit ends it without destructors or atexit
        // handlers, so the file holds "written" afterwards only if the logger already wrote it. An
        // empty pattern accepts any standard error; otherwise the whole output must match, with
        // six characters before ".log" in the fallback name.
        EXPECT_EXIT(
            {
                if (create_file_logger(log.native()) < 0)
                    std::_Exit(1);
                spdlog::info("written");
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(0),
            opens ? ""
                  : "^tessiva: cannot open log file " + log.native() + ": " + c.refusal +
                        "\ntessiva: logging to " + dir.path().native() + "/" + c.name +
                        "-......\\.log instead\n$")
            << c.name;
        const std::vector<fs::path> beside = logs_beside(log);
        // A refused log gives exactly one fallback file beside it; an opened log gives none.
        ASSERT_EQ(beside.size(), opens ? 0u : 1u) << c.name;
        const fs::path written = opens ? log : beside.front();
        struct stat status {};
        // lstat does not follow a link, so a link left at the name fails S_ISREG instead of
        // passing through its target.
        ASSERT_EQ(::lstat(written.c_str(), &status), 0);
        EXPECT_TRUE(S_ISREG(status.st_mode)) << c.name;
        // The mask 07777 keeps the set-id and sticky bits too, so any of them also fails the 0600
        // check.
        EXPECT_EQ(status.st_mode & 07777, 0600u) << c.name;
        EXPECT_EQ(status.st_uid, ::geteuid()) << c.name;
        const std::string text = testing::read_file(written);
        EXPECT_TRUE(text.ends_with("[file_logger] [info] written\n")) << c.name;
        if (!opens) {
            // The fallback log records which name was refused and why.
            EXPECT_NE(text.find("[file_logger] [warning] Log file " + log.native() +
                                " cannot be used (" + c.refusal + "): logging here instead\n"),
                      std::string::npos)
                << c.name;
        }
    }
    // The earlier log was opened without being truncated: its old line still comes first.
    EXPECT_TRUE(
        testing::read_file(dir.path() / "earlier log of ours.log").starts_with("earlier line\n"));
    if (::geteuid() == 0) {
        // The other user's file was replaced, so its first line is now a log line starting with a
        // bracket instead of "theirs".
        EXPECT_TRUE(testing::read_file(dir.path() / "file of another user.log").starts_with("["));
    }
    EXPECT_EQ(testing::read_file(victim), "untouched\n");
    // Nothing was created through the dangling link.
    EXPECT_FALSE(fs::exists(victim.native() + ".new"));
}

// Where no file at all can be made, the server runs without a file log.
TEST(LogFile, WithoutAFolderToLogInTheServerRunsWithoutALog) {
    testing::TempDir dir;
    // Neither the log nor a fallback beside it can be made, because the folder "gone" never
    // exists.
    const fs::path log = dir.path() / "gone" / "tessiva-1.log";
    // Here a negative return is the expected outcome, and the child must still exit with 0 after
    // logging with no file log.
    EXPECT_EXIT(
        {
            if (create_file_logger(log.native()) >= 0)
                std::_Exit(1);
            spdlog::info("written nowhere");
            spdlog::error("written nowhere either");
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0),
        "^tessiva: cannot open log file " + log.native() +
            ": No such file or directory\ntessiva: cannot create another log file beside it: No "
            "such file or directory; running without a log file\n$");
    // The logger must not create the missing folder.
    EXPECT_FALSE(fs::exists(dir.path() / "gone"));
}

TEST(LogFile, LinesKeepTheDefaultFormAndLongMessagesAreCut) {
    testing::TempDir dir;
    const fs::path log = dir.path() / "lines.log";
    // The largest message that is logged whole.
    const std::string longest(MAX_LOGGED_MESSAGE, 'a');
    EXPECT_EXIT(
        {
            if (create_file_logger(log.native()) < 0)
                std::_Exit(1);
            spdlog::warn("short {}", 7);
            spdlog::info("{}", longest);
            spdlog::error("{}b", longest); // one byte over
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    std::istringstream lines(testing::read_file(log));
    std::string line;
    std::vector<std::string> messages;
    while (std::getline(lines, line)) {
        // [2025-03-04 10:15:30.123] [file_logger] [info] text
        ASSERT_GE(line.size(), 26u);
        EXPECT_EQ(line[0], '[');
        EXPECT_EQ(line.substr(24, 16), "] [file_logger] ");
        messages.push_back(line.substr(40));
    }
    // The over-long message keeps MAX_LOGGED_MESSAGE bytes, then an ellipsis and its full length,
    // 16385, which is one byte more than the part kept.
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "[warning] short 7",
                            "[info] " + longest,
                            "[error] " + longest + "\u2026 (16385 bytes)",
                        }));
}

} // namespace
} // namespace brevant
