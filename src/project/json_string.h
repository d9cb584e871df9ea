// A text written as a JSON string the way the JSON library writes one, for JSON text that is
// put together piece by piece instead of from a JSON value.
#pragma once

#include <string_view>

namespace brevant {

/// Hands `put` the pieces of `text` as a quoted JSON string, with the escapes json::dump
/// writes for valid UTF-8: quotes, backslashes and control characters escaped, every other
/// byte as it stands (so bytes that are not UTF-8 are passed on, not checked). Runs of plain
/// bytes go to `put` whole.
template <typename Put> void write_json_string(std::string_view text, Put&& put) {
    constexpr std::string_view HEX_DIGITS = "0123456789abcdef";
    put(std::string_view("\""));
    size_t plain = 0; // start of the run of bytes written as they are
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte != '"' && byte != '\\')
            continue;
        put(text.substr(plain, i - plain));
        plain = i + 1;
        switch (byte) {
            case '"': put(std::string_view("\\\"")); break;
            case '\\': put(std::string_view("\\\\")); break;
            case '\b': put(std::string_view("\\b")); break;
            case '\f': put(std::string_view("\\f")); break;
            case '\n': put(std::string_view("\\n")); break;
            case '\r': put(std::string_view("\\r")); break;
            case '\t': put(std::string_view("\\t")); break;
            default: {
                const char escape[] = {
                    '\\', 'u', '0', '0', HEX_DIGITS[byte >> 4], HEX_DIGITS[byte & 0xf]};
                put(std::string_view(escape, sizeof escape));
            }
        }
    }
    put(text.substr(plain));
    put(std::string_view("\""));
}

} // namespace brevant
