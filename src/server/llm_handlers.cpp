// "llmRequest": queues an assistant request; its answer returns from the assistant's
// worker thread as "backend/llmStreamChunk" and "backend/llmEof" notifications, a failure,
// or events lost from the answer, as a "backend/warning".
#include <array>
#include <string>

#include <spdlog/spdlog.h>

#include "llm/llm_client.h"
#include "project/bounded_json.h"
#include "project/project.h"
#include "server/language_client.h"
#include "server/message.h"
#include "server/packet_handler.h"

namespace brevant {

using nlohmann::json;

namespace {

/// The four texts of the request; empty when one is missing or is not a text.
std::optional<LLMRequest> read_llm_request(const json& message) {
    const std::array texts = {
        find_string(message, {"params", "query"}),
        find_string(message, {"params", "selection"}),
        find_string(message, {"params", "suffix"}),
        find_string(message, {"params", "prefix"}),
    };
    for (const std::string* text : texts) {
        if (!text)
            return std::nullopt;
    }
    return LLMRequest{*texts[0], *texts[1], *texts[2], *texts[3]};
}

} // namespace

bool PacketHandler::handle_llm_request(const json& message, Reply& reply) const {
    spdlog::info("Received llmRequest request");
    if (!current_project)
        return false;

    // A member that is present but not a text is refused like a missing one: the request
    // is not queued and the server serves on.
    std::optional<LLMRequest> request = read_llm_request(message);
    if (!request)
        return reply.decline_invalid("llmRequest");

    // Only the first callbacks are kept by the client; all of them point at this handler,
    // which owns the client and so outlives it.
    llm_client->set_chunk_callback([this](std::string_view chunk) {
        if (!send_llm_chunk(chunk))
            spdlog::error("Failed to send LLM response");
    });
    llm_client->set_eof_callback([this](std::string_view response, std::string_view prompt) {
        if (!send_llm_eof(response, prompt))
            spdlog::error("Failed to send LLM eof");
    });
    llm_client->set_warning_callback([this](std::string_view message) {
        if (!send_warning(message))
            spdlog::error("Failed to send warning: {}", message);
    });

    spdlog::info("Adding request: {}", clip_text(request->query));
    // Returns at once, also while the worker is serving an earlier request.
    llm_client->add_request(std::move(*request));
    return true;
}

namespace {

/// Frames, logs under `log_text` and writes one notification; false when the client is
/// gone or the text could not be framed.
bool send_logged(const PacketHandler& handler, const json& notification,
                 std::string_view log_text) {
    std::string framed = frame_message(notification);
    spdlog::info(fmt::runtime(log_text), clip_text(framed));
    return !framed.empty() && handler.send_framed(framed);
}

} // namespace

bool PacketHandler::send_llm_chunk(std::string_view chunk) const {
    return send_logged(*this, make_notification("backend/llmStreamChunk", {{"chunk", chunk}}),
                       "Sending LLM chunk: {}");
}

bool PacketHandler::send_llm_eof(std::string_view response, std::string_view prompt) const {
    return send_logged(
        *this, make_notification("backend/llmEof", {{"prompt", prompt}, {"response", response}}),
        "Sending LLM EOF: {}");
}

} // namespace brevant
