// White space as the C locale knows it, trimming a text of it, spelling one character of a
// text at length, and one line of a document's text.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace brevant {

constexpr std::string_view WHITE_SPACE = " \t\n\v\f\r";

/// The text without its leading white space.
constexpr std::string_view trim_start(std::string_view text) {
    size_t first = text.find_first_not_of(WHITE_SPACE);
    return first == std::string_view::npos ? std::string_view{} : text.substr(first);
}

/// The text without leading and trailing white space.
constexpr std::string_view trim(std::string_view text) {
    text = trim_start(text);
    return text.substr(0, text.find_last_not_of(WHITE_SPACE) + 1);
}

/// The text with each `from` replaced by `to`.
inline std::string replace_each(std::string_view text, char from, std::string_view to) {
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        if (c == from)
            result += to;
        else
            result += c;
    }
    return result;
}

/// The line at `index` of a text split at line feeds (a carriage return stays in its line).
/// Past the end it is the last line, or the empty text when the text ends with a line feed;
/// a negative index gives the empty text.
inline std::string line_at(std::string_view text, int32_t index) {
    if (index < 0)
        return {};
    std::string_view line;
    bool ended_by_feed = true; // of the line read last; true before the first read
    for (int32_t i = 0; i <= index; ++i) {
        if (text.empty())
            return ended_by_feed ? std::string() : std::string(line);
        size_t end = text.find('\n');
        ended_by_feed = end != std::string_view::npos;
        line = text.substr(0, end);
        text = ended_by_feed ? text.substr(end + 1) : std::string_view{};
    }
    return std::string(line);
}

/// The 0-based `line` of a request as line_at takes it: a line beyond the 32-bit index lies
/// past the end of any text held in memory.
constexpr int32_t line_index(uint64_t line) {
    return static_cast<int32_t>(std::min<uint64_t>(line, std::numeric_limits<int32_t>::max()));
}

} // namespace brevant
