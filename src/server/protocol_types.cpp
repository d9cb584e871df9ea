// JSON writers of the plain protocol values.
#include "server/protocol_types.h"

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
        {"kind", item.kind},
        {"insertTextFormat", item.insert_text_format},
        {"textEdit", {{"range", to_json(item.range)}, {"newText", valid_utf8(item.new_text)}}},
        {"labelDetails", {{"detail", valid_utf8(item.detail)}, {"description", item.description}}},
    };
}

} // namespace brevant
