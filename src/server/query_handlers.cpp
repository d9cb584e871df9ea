// Placeholder until this group of handlers is built.
#include <spdlog/spdlog.h>

#include "server/packet_handler.h"

namespace brevant {

bool PacketHandler::handle_definition(const nlohmann::json&) const {
    spdlog::error("Unhandled method: {}", "textDocument/definition");
    return true;
}

bool PacketHandler::handle_get_diagnostic_strings_for_line(const nlohmann::json&) const {
    spdlog::error("Unhandled method: {}", "getDiagnosticStringsForLine");
    return true;
}

} // namespace brevant
