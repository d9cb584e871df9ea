// Placeholder until this group of handlers is built.
#include <spdlog/spdlog.h>

#include "server/packet_handler.h"

namespace brevant {

bool PacketHandler::handle_completion(const nlohmann::json&) const {
    spdlog::error("Unhandled method: {}", "textDocument/completion");
    return true;
}

} // namespace brevant
