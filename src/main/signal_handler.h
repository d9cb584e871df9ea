// The handler that ends the process on SIGSEGV, SIGABRT, SIGTERM and SIGPIPE.
#pragma once

#include <string>

namespace brevant {

/// Opens a second descriptor on the log file for the handler and installs it for
/// SIGSEGV, SIGABRT, SIGTERM and SIGPIPE, in that order.
void install_signal_handlers(const std::string& log_path);

/// Writes "Received <signal>" as an error line to the log and exits with status 1.
/// Async-signal-safe: it never takes the log sink's lock, which the interrupted thread
/// may hold.
[[noreturn]] void handle_signal(int signal);

} // namespace brevant
