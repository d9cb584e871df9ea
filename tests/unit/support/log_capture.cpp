// Captures what the code under test logs through the default logger.
#include "support/log_capture.h"

#include <spdlog/sinks/ostream_sink.h>

namespace brevant::testing {

namespace {
// Separates entries, so that messages spanning several lines stay one entry.
constexpr char ENTRY_END = '\x1e';
} // namespace

// Installs a logger whose only sink writes into the shared stream, and keeps the old default
// logger in previous for the destructor; level filters what is recorded, so with the default debug
// every debug line and above is kept.
LogCapture::LogCapture(spdlog::level::level_enum level)
    : stream(std::make_shared<std::ostringstream>()), previous(spdlog::default_logger()) {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(*stream);
    // Ending each entry with ENTRY_END lets a message with newlines stay one entry; the sink's own
    // line end then lands at the start of the next chunk.
    sink->set_pattern(std::string("[%l] %v") + ENTRY_END);
    auto logger = std::make_shared<spdlog::logger>("file_logger", sink);
    logger->set_level(level);
    spdlog::set_default_logger(logger);
}

LogCapture::~LogCapture() {
    spdlog::set_default_logger(previous);
}

std::vector<std::string> LogCapture::lines() const {
    std::vector<std::string> result;
    std::string all = stream->str();
    size_t start = 0;
    // Splits at each separator; text after the last one is dropped, e.g. "[info] a\x1e\n[error]
    // b\x1e\n" gives "[info] a" and "[error] b".
    for (size_t end; (end = all.find(ENTRY_END, start)) != std::string::npos; start = end + 1) {
        // The pattern's line end follows the separator.
        size_t from = start;
        if (from < all.size() && all[from] == '\n')
            ++from;
        result.push_back(all.substr(from, end - from));
    }
    return result;
}

std::string LogCapture::text() const {
    std::string result;
    for (const auto& line : lines())
        result += line + "\n";
    return result;
}

bool LogCapture::has(std::string_view level, std::string_view text) const {
    return count(level, text) > 0;
}

// Compares whole entries, so a message with any extra text is not counted; has_part is the
// substring match.
size_t LogCapture::count(std::string_view level, std::string_view text) const {
    std::string wanted = "[" + std::string(level) + "] " + std::string(text);
    size_t n = 0;
    for (const auto& line : lines())
        n += line == wanted ? 1 : 0;
    return n;
}

bool LogCapture::has_part(std::string_view level, std::string_view part) const {
    std::string prefix = "[" + std::string(level) + "] ";
    for (const auto& line : lines()) {
        if (line.starts_with(prefix) && line.find(part) != std::string::npos)
            return true;
    }
    return false;
}

// Only the buffer is emptied; the installed logger keeps writing into the same stream.
void LogCapture::clear() {
    stream->str("");
}

} // namespace brevant::testing
