// The members of a JSON object's text as they were written.
#include "project/written_members.h"

#include <exception>

#include <nlohmann/json.hpp>

namespace brevant {

namespace {

constexpr size_t NONE = std::string_view::npos;

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

size_t skip_blanks(std::string_view text, size_t at) {
    while (at < text.size() && is_blank(text[at]))
        ++at;
    return at;
}

/// The end of the string whose opening quote is at `at`.
size_t string_end(std::string_view text, size_t at) {
    for (++at; at < text.size(); ++at) {
        if (text[at] == '\\')
            ++at;
        else if (text[at] == '"')
            return at + 1;
    }
    return NONE;
}

/// The end of the value that starts at `at`.
size_t value_end(std::string_view text, size_t at) {
    const char first = text[at];
    if (first == '"')
        return string_end(text, at);
    if (first == '{' || first == '[') {
        // Brackets inside strings do not count; the parse has matched the others.
        size_t depth = 0;
        while (at < text.size()) {
            const char c = text[at];
            if (c == '"') {
                at = string_end(text, at);
                if (at == NONE)
                    return NONE;
                continue;
            }
            if (c == '{' || c == '[')
                ++depth;
            else if ((c == '}' || c == ']') && --depth == 0)
                return at + 1;
            ++at;
        }
        return NONE;
    }
    while (at < text.size() && !is_blank(text[at]) && text[at] != ',' && text[at] != '}' &&
           text[at] != ']')
        ++at;
    return at;
}

/// The text of a key without quotes and escapes; empty when it is not a JSON string.
std::string unescaped(std::string_view key_text) {
    try {
        const nlohmann::json key = nlohmann::json::parse(key_text);
        return key.is_string() ? key.get<std::string>() : std::string();
    }
    catch (const std::exception&) {
        return {};
    }
}

} // namespace

std::vector<WrittenMember> written_members(std::string_view text) {
    size_t at = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    at = skip_blanks(text, at);
    if (at >= text.size() || text[at] != '{')
        return {};
    std::vector<WrittenMember> members;
    at = skip_blanks(text, at + 1);
    while (at < text.size() && text[at] == '"') {
        const size_t key_end = string_end(text, at);
        if (key_end == NONE)
            return {};
        const size_t colon = skip_blanks(text, key_end);
        if (colon >= text.size() || text[colon] != ':')
            return {};
        const size_t value = skip_blanks(text, colon + 1);
        if (value >= text.size())
            return {};
        const size_t end = value_end(text, value);
        if (end == NONE)
            return {};
        const std::string_view key_text = text.substr(at, key_end - at);
        members.push_back({unescaped(key_text), key_text, text.substr(value, end - value)});
        at = skip_blanks(text, end);
        if (at >= text.size() || text[at] != ',')
            break;
        at = skip_blanks(text, at + 1);
    }
    return members;
}

} // namespace brevant
