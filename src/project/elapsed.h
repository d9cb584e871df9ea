// Whole milliseconds since a moment, for the timing lines of the log.
#pragma once

#include <chrono>
#include <cstdint>

namespace brevant {

/// Whole milliseconds of wall-clock time since `start`, rounded down.
inline int64_t milliseconds_since(std::chrono::system_clock::time_point start) {
    auto elapsed = std::chrono::system_clock::now() - start;
    return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

} // namespace brevant
