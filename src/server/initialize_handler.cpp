// "initialize": the server's fixed capabilities, name and version, and what the editor says
// it can take.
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

/// "textDocument.completion.completionItem.snippetSupport" of the editor's capabilities:
/// false only when the editor says so.
bool client_takes_snippets(const json& message) {
    const json* support = find_member(message, {"params", "capabilities", "textDocument",
                                                "completion", "completionItem", "snippetSupport"});
    return !(support && support->is_boolean() && !support->get<bool>());
}

/// The version in "%f" form (six decimals), unlike the start-up line.
std::string version_text() {
    char text[32];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(server_version));
    return text;
}

} // namespace

bool PacketHandler::handle_initialize(const json& message, Reply& reply) const {
    spdlog::info("Received initialize request");
    if (!reply.is_request())
        return reply.decline_invalid("initialize");
    // The editor describes itself once; later "initialize" requests change nothing.
    if (!client_described) {
        client_described = true;
        takes_snippets = client_takes_snippets(message);
        if (!takes_snippets)
            spdlog::info("The client takes no snippets: completion items carry plain text");
    }
    json result{{"capabilities", capabilities()},
                {"serverInfo", {{"name", "HDL Corvella Server"}, {"version", version_text()}}}};
    if (client.expired()) {
        spdlog::error("Get socket client failed");
        return false;
    }
    return reply.result(std::move(result));
}

} // namespace brevant
