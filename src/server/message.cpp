// The handler conventions that every request handler shares.
#include "server/message.h"

#include <spdlog/spdlog.h>

#include "project/paths.h"

namespace brevant {

using nlohmann::json;

// Walks `path` one name at a time, returning a pointer into `message` itself, so it stays valid
// only while `message` is alive and unchanged; an empty path returns `message`.
const json* find_member(const json& message, std::initializer_list<std::string_view> path) {
    const json* node = &message;
    for (std::string_view name : path) {
        if (!node->is_object())
            return nullptr;
        auto it = node->find(name);
        if (it == node->end())
            return nullptr;
        node = &*it;
    }
    return node;
}

const std::string* find_string(const json& message, std::initializer_list<std::string_view> path) {
    const json* member = find_member(message, path);
    return member && member->is_string() ? member->get_ptr<const std::string*>() : nullptr;
}

LogJson indented(const json& message) {
    return LogJson{message, 4};
}

const std::string* full_document_text(const json& message) {
    const json* changes = find_member(message, {"params", "contentChanges"});
    if (!changes || !changes->is_array() || changes->empty())
        return nullptr;
    return find_string(changes->front(), {"text"});
}

// Unsigned integers are accepted without a signed read; a signed one must be at least zero, so -1
// fails while 0 and 5 pass.
bool is_index(const json* value) {
    return value && value->is_number_integer() &&
           (value->is_number_unsigned() || value->get<int64_t>() >= 0);
}

std::optional<DocumentPosition> find_document_position(const json& message) {
    const json* line = find_member(message, {"params", "position", "line"});
    const json* character = find_member(message, {"params", "position", "character"});
    const std::string* uri = find_string(message, {"params", "textDocument", "uri"});
    if (!is_index(line) || !is_index(character) || !uri)
        return std::nullopt;
    // Both `get<uint64_t>` reads rely on is_index having ruled out negative values.
    return DocumentPosition{uri_to_path(*uri), line->get<uint64_t>(), character->get<uint64_t>()};
}

// `at` throws `json::out_of_range` when the request has no "id", so notifications must not reach
// this.
json make_reply(const json& request, json result) {
    return json{{"jsonrpc", "2.0"}, {"id", request.at("id")}, {"result", std::move(result)}};
}

// For id 7 and result text "[]" this builds {"id":7,"jsonrpc":"2.0","result":[]}, the same text
// make_reply gives after dump, so a frame built from either matches.
std::string make_reply_text(const json& request, std::string_view result_text) {
    // The members in the order json::dump writes them: by key.
    std::string text = R"({"id":)";
    text += request.at("id").dump();
    text += R"(,"jsonrpc":"2.0","result":)";
    text += result_text;
    text += '}';
    return text;
}

json make_error(const json& request, int code, std::string_view text) {
    return json{{"jsonrpc", "2.0"},
                {"id", request.at("id")},
                {"error", {{"code", code}, {"message", text}}}};
}

json make_notification(std::string_view method) {
    return json{{"jsonrpc", "2.0"}, {"method", method}};
}

// Starts from the two-member notification and adds "params", so `method` and "jsonrpc" are written
// the same way in both forms.
json make_notification(std::string_view method, json params) {
    json notification = make_notification(method);
    notification["params"] = std::move(params);
    return notification;
}

} // namespace brevant
