// The signal handler: one error line in the log and exit status 1, also when the signal is a
// SIGSEGV raised because the stack has overflowed; a SIGPIPE once the editor may leave is a
// normal end.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "main/signal_handler.h"
#include "support/temp_dir.h"

namespace brevant {
namespace {

/// Recurses until the stack is exhausted; the depth test only keeps the compiler from
/// calling the recursion endless.
[[gnu::noinline]] int overflow_stack(int depth) {
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    if (depth == INT_MAX)
        return 0;
    return overflow_stack(depth + 1) + frame[0];
}

TEST(SignalHandler, LogsOneLineAndExits) {
    struct Case {
        const char* line;
        void (*send)();
        bool editor_may_leave = false;
        int status = 1;
    } cases[] = {
        // Only an alternate signal stack leaves the handler room to run.
        {"[error] Received SIGSEGV", [] { overflow_stack(0); }},
        {"[error] Received SIGABRT", [] { std::abort(); }},
        {"[error] Received SIGTERM", [] { std::raise(SIGTERM); }},
        {"[error] Received SIGPIPE", [] { std::raise(SIGPIPE); }},
        // After "shutdown" the editor may close its end: a normal end.
        {"[info] The editor closed its end after shutdown", [] { std::raise(SIGPIPE); }, true, 0},
        {"[error] Received SIGTERM", [] { std::raise(SIGTERM); }, true},
    };
    for (const Case& c : cases) {
        testing::TempDir dir;
        const std::string log = (dir.path() / "log").native();
        EXPECT_EXIT(
            {
                static std::atomic<bool> may_leave;
                may_leave = c.editor_may_leave;
                install_signal_handlers(::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600),
                                        &may_leave);
                c.send();
                std::_Exit(2);
            },
            ::testing::ExitedWithCode(c.status), "")
            << c.line;
        const std::string text = testing::read_file(log);
        EXPECT_TRUE(text.starts_with("[20")) << text;
        EXPECT_TRUE(text.ends_with(std::string("] [file_logger] ") + c.line + "\n")) << text;
    }
}

} // namespace
} // namespace brevant
