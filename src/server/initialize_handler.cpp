// "initialize": the server's fixed capabilities, name and version.
#include <cstdio>

#include <spdlog/spdlog.h>

#include "server/version.h"
#include "server/message.h"
#include "server/packet_handler.h"

namespace brevant {

using nlohmann::json;

namespace {

json capabilities() {
    return json{
        {"completionProvider", {{"resolveProvider", false}, {"triggerCharacters", {"m", "p"}}}},
        {"codeActionProvider", false},
        {"definitionProvider", true},
        {"diagnosticProvider", {{"interFileDependencies", false}, {"workspaceDiagnostics", false}}},
        {"documentFormattingProvider", false},
        {"documentHighlightProvider", false},
        {"documentSymbolProvider", false},
        {"textDocumentSync", {{"change", 1}, {"openClose", true}}},
    };
}

/// The version in "%f" form (six decimals), unlike the start-up line.
std::string version_text() {
    char text[32];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(server_version));
    return text;
}

} // namespace

bool PacketHandler::handle_initialize(const json& message) const {
    spdlog::info("Received initialize request");
    if (!message.is_object() || !message.contains("id")) {
        return decline_invalid(message, "initialize");
    }
    json result{{"capabilities", capabilities()},
                {"serverInfo", {{"name", "HDL Corvella Server"}, {"version", version_text()}}}};
    if (client.expired()) {
        spdlog::error("Get socket client failed");
        return false;
    }
    return send_reply(message, std::move(result));
}

} // namespace brevant
