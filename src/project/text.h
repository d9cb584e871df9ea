// White space as the C locale knows it, trimming a text of it, and spelling one character
// of a text at length.
#pragma once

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

} // namespace brevant
