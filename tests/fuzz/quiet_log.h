// The fuzz programs' log: every line, debug ones included, is formatted and then dropped.
#pragma once

#include <memory>

#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

namespace brevant::fuzz {

inline void use_quiet_log() {
    auto logger = std::make_shared<spdlog::logger>("file_logger",
                                                   std::make_shared<spdlog::sinks::null_sink_mt>());
    logger->set_level(spdlog::level::debug);
    spdlog::set_default_logger(logger);
}

} // namespace brevant::fuzz
