// The handler conventions that every request handler shares: parameter lookup, the
// message's text in log lines, and the shapes of replies and notifications.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "project/bounded_json.h"

namespace brevant {

/// The member at `path` inside `message`, tested from the outside in: each level must be
/// an object holding the next name. Null when a level is missing or not an object.
const nlohmann::json* find_member(const nlohmann::json& message,
                                  std::initializer_list<std::string_view> path);

/// The string member at `path`, or null when it is missing or not a string.
const std::string* find_string(const nlohmann::json& message,
                               std::initializer_list<std::string_view> path);

/// The whole new text of a full-document change: "contentChanges"[0]."text"; null when the
/// message does not carry it in that shape.
const std::string* full_document_text(const nlohmann::json& message);

/// True when the value is a line or character: a JSON integer that is not negative.
bool is_index(const nlohmann::json* value);

/// The place a text-document request points at: "params"."textDocument"."uri" and
/// "params"."position"."line" / "character".
struct DocumentPosition {
    std::filesystem::path path;
    uint64_t line = 0;
    uint64_t character = 0;
};

/// The request's document position; empty when the URI is not a text or the line or
/// character is not a non-negative integer.
std::optional<DocumentPosition> find_document_position(const nlohmann::json& message);

/// The message indented by four blanks per level, for log lines, within the log's bounds.
/// Built only when the line is written.
LogJson indented(const nlohmann::json& message);

/// {"jsonrpc":"2.0","id":<the request's id>,"result":result}; the request must have an "id".
nlohmann::json make_reply(const nlohmann::json& request, nlohmann::json result);
/// The compact text of make_reply(request, result) for a result already written as compact
/// JSON text.
std::string make_reply_text(const nlohmann::json& request, std::string_view result_text);

/// JSON-RPC error codes of the responses the server sends.
constexpr int INVALID_REQUEST = -32600;
constexpr int METHOD_NOT_FOUND = -32601;
constexpr int INVALID_PARAMS = -32602;
constexpr int INTERNAL_ERROR = -32603;
/// The protocol's code for a request that was understood but could not be carried out.
constexpr int REQUEST_FAILED = -32803;

/// {"jsonrpc":"2.0","id":<the request's id>,"error":{"code":code,"message":text}}; the
/// request must have an "id".
nlohmann::json make_error(const nlohmann::json& request, int code, std::string_view text);

/// {"jsonrpc":"2.0","method":method}
nlohmann::json make_notification(std::string_view method);
/// {"jsonrpc":"2.0","method":method,"params":params}
nlohmann::json make_notification(std::string_view method, nlohmann::json params);

} // namespace brevant
