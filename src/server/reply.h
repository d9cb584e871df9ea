// What a message gets back: the one response of a request, made by the dispatcher for each
// message and handed to its handler.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace brevant {

class PacketHandler;

/// The response a message is owed. Whatever is sent through it first is the response;
/// anything sent after that, and anything for a notification (no "id"), is dropped. So a
/// request is answered once whichever way its handler ends, and the dispatcher can answer
/// for the handler (null for a handled request, an error for a declined one) without
/// knowing what the handler sent.
class Reply {
public:
    /// `message` must outlive the reply.
    Reply(const PacketHandler& handler, const nlohmann::json& message);
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;

    /// The message is a request: it carries an "id" and is owed a response.
    bool is_request() const;

    /// Sends {"jsonrpc":"2.0","id":<the request's id>,"result":value}. True when it was
    /// written or none is owed; false when the client is gone.
    bool result(nlohmann::json value);
    /// The same for a result already written as compact JSON text.
    bool result_text(std::string_view compact_json);
    /// Sends {"jsonrpc":"2.0","id":<the request's id>,"error":{"code":code,"message":text}},
    /// under the same rules.
    bool error(int code, std::string_view text);

    /// Declines a message whose parameters are unusable: logs "Invalid <word> request: {}"
    /// at error with the message indented (nothing when `word` is empty), answers a request
    /// with INVALID_PARAMS, and returns false, the handler's result.
    bool decline_invalid(std::string_view word = {});

private:
    /// True when a response is owed, and from then on none is.
    bool take_turn();

    const PacketHandler& handler;
    const nlohmann::json& message;
    bool answered = false;
};

} // namespace brevant
