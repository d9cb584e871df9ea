// What a message gets back: the one response of a request.
#include "server/reply.h"

#include <spdlog/spdlog.h>

#include "server/language_client.h"
#include "server/message.h"
#include "server/packet_handler.h"

namespace brevant {

using nlohmann::json;

Reply::Reply(const PacketHandler& handler, const json& message)
    : handler(handler), message(message) {}

bool Reply::is_request() const {
    return message.contains("id");
}

// This returns false for a notification and for any call after the first, and marks the reply as
// answered, so later sends are dropped.
bool Reply::take_turn() {
    if (answered || !is_request())
        return false;
    answered = true;
    return true;
}

bool Reply::result(json value) {
    // A dropped send counts as success: true means nothing more is owed.
    if (!take_turn())
        return true;
    return handler.send(make_reply(message, std::move(value)));
}

bool Reply::result_text(std::string_view compact_json) {
    if (!take_turn())
        return true;
    return handler.send_framed(frame_text(make_reply_text(message, compact_json)));
}

bool Reply::error(int code, std::string_view text) {
    if (!take_turn())
        return true;
    return handler.send(make_error(message, code, text));
}

bool Reply::decline_invalid(std::string_view word) {
    if (!word.empty())
        spdlog::error("Invalid {} request: {}", word, indented(message));
    // The result of error() is ignored. The call returns false whether or not the error was
    // written, so that false can stand as the handler's "declined".
    error(INVALID_PARAMS, "Invalid params");
    return false;
}

} // namespace brevant
