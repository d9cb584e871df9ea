// Placeholder until this group of handlers is built.
#include <spdlog/spdlog.h>

#include "server/packet_handler.h"

namespace brevant {

bool PacketHandler::handle_set_project_path(const nlohmann::json&) const {
    spdlog::error("Unhandled method: {}", "setProjectPath");
    return true;
}

bool PacketHandler::handle_reload_dot_file() const {
    spdlog::error("Unhandled method: {}", "reloadDotFile");
    return true;
}

bool PacketHandler::handle_did_open(const nlohmann::json&) const {
    spdlog::error("Unhandled method: {}", "textDocument/didOpen");
    return true;
}

bool PacketHandler::handle_did_change(const nlohmann::json&) const {
    spdlog::error("Unhandled method: {}", "textDocument/didChange");
    return true;
}

bool PacketHandler::handle_did_close(const nlohmann::json&) const {
    spdlog::error("Unhandled method: {}", "textDocument/didClose");
    return true;
}

} // namespace brevant
