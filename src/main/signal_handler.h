// The handler that ends the process on SIGSEGV, SIGABRT, SIGTERM and SIGPIPE.
#pragma once

namespace brevant {

/// Installs the handler for SIGSEGV, SIGABRT, SIGTERM and SIGPIPE, in that order, writing
/// to the log's descriptor (nothing is opened on the signal's path), on an alternate
/// signal stack of the calling thread.
void install_signal_handlers(int log_descriptor);

/// Writes "Received <signal>" as an error line to the log and exits with status 1.
/// Async-signal-safe: it never takes the log sink's lock, which the interrupted thread
/// may hold.
[[noreturn]] void handle_signal(int signal);

} // namespace brevant
