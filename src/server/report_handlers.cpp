// Placeholder until this group of handlers is built.
#include <spdlog/spdlog.h>

#include "server/packet_handler.h"

namespace brevant {

bool PacketHandler::find_and_report() const {
    spdlog::error("Unhandled method: {}", "recompile");
    return true;
}

bool PacketHandler::publish_diagnostics(const std::vector<DiagnosticRecord>&) const {
    spdlog::error("Unhandled method: {}", "publish");
    return true;
}

bool PacketHandler::send_warning(std::string_view) const {
    spdlog::error("Unhandled method: {}", "warning");
    return true;
}

} // namespace brevant
