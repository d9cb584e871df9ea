// JSON from outside, kept within bounds: parsing refuses deep nesting, and a value written
// into a log line is cut in size and depth.
#pragma once

#include <algorithm>
#include <cstddef>
#include <istream>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace brevant {

/// Deepest nesting of arrays and objects accepted from a frame or a project file. The JSON
/// library writes and compares values recursively, one stack frame per level, so a value
/// nested deeper is refused while it is parsed, before anything walks it.
constexpr int MAX_JSON_DEPTH = 256;
/// Bytes of a text kept in one log line; a longer text is cut (see `clip_text`).
constexpr size_t LOG_TEXT_LIMIT = 4096;
/// Nesting of arrays and objects written into a log line; deeper ones are written "[…]"
/// or "{…}".
constexpr int LOG_TEXT_DEPTH = 32;

/// The one JSON value of `text` (white space may surround it, nothing else). Throws
/// nlohmann::json::parse_error as json::parse does; nothing when the value is nested deeper
/// than MAX_JSON_DEPTH.
std::optional<nlohmann::json> parse_bounded_json(std::string_view text);

/// The first JSON value read from `in`; what follows it is not read. Errors as above.
std::optional<nlohmann::json> parse_first_bounded_json(std::istream& in);

/// The text for a log line: whole when it has at most `limit` bytes, otherwise its first
/// `limit` bytes followed by "… (N bytes)" with its whole length N.
std::string clip_text(std::string_view text, size_t limit = LOG_TEXT_LIMIT);

/// The JSON text of `value` for a log line: compact when `indent` is negative, otherwise
/// the library's indented form with `indent` blanks per level; arrays and objects nested
/// deeper than LOG_TEXT_DEPTH are written "[…]" or "{…}", and the whole is cut as
/// `clip_text` cuts. The text is never built beyond `limit` bytes, so a value whose
/// indented text would grow with the square of its depth costs only the counting.
std::string log_text(const nlohmann::json& value, int indent = -1, size_t limit = LOG_TEXT_LIMIT);

/// A JSON value handed to a log call, written as `log_text` writes it. The text is built only
/// when the line is written, so a debug line costs nothing while debug is off. It holds a
/// reference: use it only as an argument of the log call.
struct LogJson {
    const nlohmann::json& value;
    int indent = -1;
};

} // namespace brevant

template <> struct fmt::formatter<brevant::LogJson> {
    constexpr auto parse(fmt::format_parse_context& context) {
        return context.begin();
    }
    template <typename Context> auto format(const brevant::LogJson& json, Context& context) const {
        const std::string text = brevant::log_text(json.value, json.indent);
        return std::copy(text.begin(), text.end(), context.out());
    }
};
