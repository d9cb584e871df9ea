// Placeholder until this group of handlers is built.
#include <spdlog/spdlog.h>

#include "server/packet_handler.h"

namespace brevant {

bool PacketHandler::handle_include_resource(const nlohmann::json&) const {
    spdlog::error("Unhandled method: {}", "includeResource");
    return true;
}

bool PacketHandler::handle_exclude_resource(const nlohmann::json&) const {
    spdlog::error("Unhandled method: {}", "excludeResource");
    return true;
}

bool PacketHandler::handle_set_macros(const nlohmann::json&) const {
    spdlog::error("Unhandled method: {}", "setMacros");
    return true;
}

bool PacketHandler::handle_add_root_unit(const nlohmann::json&) const {
    spdlog::error("Unhandled method: {}", "compiler/addRootUnit");
    return true;
}

bool PacketHandler::handle_remove_root_unit(const nlohmann::json&) const {
    spdlog::error("Unhandled method: {}", "compiler/removeRootUnit");
    return true;
}

bool PacketHandler::send_project_structure_changed() const {
    spdlog::error("Unhandled method: {}", "projectStructureChanged");
    return true;
}

} // namespace brevant
