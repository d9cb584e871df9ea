// The signal handler: one error line in the log and exit status 1, also when the signal is a
// SIGSEGV raised because the stack has overflowed.
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>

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

TEST(SignalHandler, LogsOneLineAndExitsWithStatusOne) {
    struct Case {
        const char* line;
        void (*send)();
    } cases[] = {
        // Only an alternate signal stack leaves the handler room to run.
        {"Received SIGSEGV", [] { overflow_stack(0); }},
        {"Received SIGABRT", [] { std::abort(); }},
        {"Received SIGTERM", [] { std::raise(SIGTERM); }},
        {"Received SIGPIPE", [] { std::raise(SIGPIPE); }},
    };
    for (const Case& c : cases) {
        testing::TempDir dir;
        const std::string log = (dir.path() / "log").native();
        EXPECT_EXIT(
            {
                install_signal_handlers(::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600));
                c.send();
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(1), "")
            << c.line;
        std::stringstream text;
        text << std::ifstream(log).rdbuf();
        EXPECT_TRUE(text.str().starts_with("[20")) << text.str();
        EXPECT_TRUE(text.str().ends_with(std::string("] [file_logger] [error] ") + c.line + "\n"))
            << text.str();
    }
}

} // namespace
} // namespace brevant
