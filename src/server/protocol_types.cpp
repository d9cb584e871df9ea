// JSON writers of the plain protocol values.
#include "server/protocol_types.h"

#include <iterator>

#include <fmt/format.h>

#include "project/json_string.h"
#include "project/paths.h"
#include "project/utf8.h"

namespace brevant {

using nlohmann::json;

json to_json(const Position& position) {
    return json{{"line", position.line}, {"character", position.character}};
}

json to_json(const Range& range) {
    return json{{"start", to_json(range.start)}, {"end", to_json(range.end)}};
}

json to_json(const Location& location) {
    return json{{"uri", path_to_uri(location.path)}, {"range", to_json(location.range)}};
}

// Labels and texts come from the project's files, which may hold bytes that are not UTF-8
// (a Latin-1 default value); a message must be UTF-8 to be sent at all.
json to_json(const CompletionItem& item) {
    return json{
        {"label", valid_utf8(item.label)},
        {"kind", static_cast<uint32_t>(item.kind)},
        {"insertTextFormat", item.insert_text_format},
        {"textEdit", {{"range", to_json(item.range)}, {"newText", valid_utf8(item.new_text)}}},
        {"labelDetails", {{"detail", valid_utf8(item.detail)}, {"description", item.description}}},
    };
}

namespace {

void append_json_string(std::string_view text, std::string& out) {
    write_json_string(text, [&out](std::string_view piece) { out += piece; });
}

void append_json_text(const Position& position, std::string& out) {
    fmt::format_to(std::back_inserter(out), R"({{"character":{},"line":{}}})", position.character,
                   position.line);
}

} // namespace

void append_json_text(const CompletionItem& item, std::string& out) {
    // The members in the order json::dump writes them: by key.
    fmt::format_to(std::back_inserter(out), R"({{"insertTextFormat":{},"kind":{},"label":)",
                   item.insert_text_format, static_cast<uint32_t>(item.kind));
    append_json_string(valid_utf8(item.label), out);
    out += R"(,"labelDetails":{"description":)";
    append_json_string(item.description, out);
    out += R"(,"detail":)";
    append_json_string(valid_utf8(item.detail), out);
    out += R"(},"textEdit":{"newText":)";
    append_json_string(valid_utf8(item.new_text), out);
    out += R"(,"range":{"end":)";
    append_json_text(item.range.end, out);
    out += R"(,"start":)";
    append_json_text(item.range.start, out);
    out += "}}}";
}

} // namespace brevant
