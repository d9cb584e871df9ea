// Captures what the code under test logs through the default logger.
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/spdlog.h>

namespace brevant::testing {

/// While alive, the default logger writes "[level] text" lines into memory. Debug lines
/// are kept too, so tests can see them.
class LogCapture {
public:
    explicit LogCapture(spdlog::level::level_enum level = spdlog::level::debug);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    /// Every line so far, each "[level] text" (multi-line messages stay one entry).
    std::vector<std::string> lines() const;
    std::string text() const;
    /// True when some line is exactly "[level] text".
    bool has(std::string_view level, std::string_view text) const;
    /// True when some line of that level contains `part`.
    bool has_part(std::string_view level, std::string_view part) const;
    /// Number of lines that are exactly "[level] text".
    size_t count(std::string_view level, std::string_view text) const;
    void clear();

private:
    std::shared_ptr<std::ostringstream> stream;
    std::shared_ptr<spdlog::logger> previous;
};

} // namespace brevant::testing
