// The handler that ends the process on SIGSEGV, SIGABRT, SIGTERM and SIGPIPE.
#pragma once

#include <atomic>

namespace brevant {

/// Installs the handler for SIGSEGV, SIGABRT, SIGTERM and SIGPIPE, in that order, writing
/// to the log's descriptor (nothing is opened on the signal's path), on an alternate
/// signal stack of the calling thread. Once `*editor_may_leave` is true (it must be
/// lock-free and live as long as the process), a SIGPIPE ends the process normally.
void install_signal_handlers(int log_descriptor,
                             const std::atomic<bool>* editor_may_leave = nullptr);

/// Writes "Received <signal>" as an error line to the log and exits with status 1; a
/// SIGPIPE once the editor may leave writes "The editor closed its end after shutdown"
/// as an info line and exits with status 0. Async-signal-safe: it never takes the log
/// sink's lock, which the interrupted thread may hold.
[[noreturn]] void handle_signal(int signal);

} // namespace brevant
