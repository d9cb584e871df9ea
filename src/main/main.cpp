// The process entry point: the log, the signal handler, then the transport's run loop.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include <spdlog/spdlog.h>

#include "main/logging.h"
#include "main/signal_handler.h"
#include "server/language_client.h"
#include "server/packet_handler.h"
#include "server/version.h"

namespace {

/// Room for a burst of edits in the pipe the editor writes to.
constexpr int INPUT_PIPE_BYTES = 1024 * 1024;

/// The editor writes whole documents and blocks when the pipe is full, which it is after a
/// few edits while a compile runs (64 KiB by default). A larger pipe keeps the editor
/// writing and lets the edits queued meanwhile be compiled together once the compile ends.
/// Beyond the system's limit for unprivileged processes the pipe keeps its size.
void enlarge_input_pipe() {
    struct stat status {};
    if (::fstat(STDIN_FILENO, &status) != 0 || !S_ISFIFO(status.st_mode))
        return;
    if (::fcntl(STDIN_FILENO, F_SETPIPE_SZ, INPUT_PIPE_BYTES) < 0)
        spdlog::debug("Input pipe keeps its size");
}

} // namespace

int main(int, char**) {
    using namespace brevant;

    // The log never stops the server: without a file the signal handler writes nowhere.
    const int log_fd = create_file_logger(log_file_path(static_cast<int>(getpid())));
    install_signal_handlers(log_fd, &shutdown_requested);
    spdlog::flush_on(spdlog::level::info);
    spdlog::info("Starting tessiva version: {}", server_version);

    // Standard output carries only protocol frames; its own buffer (not stdio's) is used.
    // Untied from stdio, standard input can also tell how much input is already waiting,
    // which lets queued edits be compiled together.
    std::ios::sync_with_stdio(false);
    enlarge_input_pipe();

    auto client = std::make_shared<LanguageClient>();
    client->init();
    const int status = client->run();

    // Standard input has ended for good, or the editor sent "exit": stop the assistant's
    // worker and leave.
    client.reset();
    spdlog::shutdown();
    return status;
}
