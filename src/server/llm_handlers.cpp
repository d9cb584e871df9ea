// Placeholder until this group of handlers is built.
#include <spdlog/spdlog.h>

#include "server/packet_handler.h"

namespace brevant {

bool PacketHandler::handle_llm_request(const nlohmann::json&) const {
    spdlog::error("Unhandled method: {}", "llmRequest");
    return true;
}

bool PacketHandler::send_llm_chunk(std::string_view) const {
    spdlog::error("Unhandled method: {}", "chunk");
    return true;
}

bool PacketHandler::send_llm_eof(std::string_view, std::string_view) const {
    spdlog::error("Unhandled method: {}", "eof");
    return true;
}

} // namespace brevant
