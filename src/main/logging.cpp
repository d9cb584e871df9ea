// The process-wide file logger.
#include "main/logging.h"

#include <cstdio>

#include <fmt/format.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

namespace brevant {

std::string log_file_path(int pid) {
    return fmt::format("/tmp/tessiva-{}.log", pid);
}

bool create_file_logger(const std::string& path) {
    try {
        auto logger = spdlog::basic_logger_mt("file_logger", path, /*truncate=*/false);
        spdlog::set_default_logger(logger);
        spdlog::set_level(spdlog::level::info);
        return true;
    }
    catch (const spdlog::spdlog_ex& e) {
        // Without a log there is nowhere else to say why the server cannot run: standard
        // output belongs to the protocol, so the one line goes to standard error.
        std::fprintf(stderr, "tessiva: cannot open log file %s: %s\n", path.c_str(), e.what());
        return false;
    }
}

} // namespace brevant
