// The dispatcher and the sending convention shared by every handler.
#include "server/packet_handler.h"

#include <array>

#include <spdlog/spdlog.h>

#include "llm/llm_client.h"
#include "project/project.h"
#include "server/language_client.h"
#include "server/message.h"

namespace brevant {

using nlohmann::json;

namespace {

using Handler = bool (*)(const PacketHandler&, const json&);

struct Route {
    std::string_view method;
    Handler handler;
};

bool accept(const PacketHandler&, const json&) {
    return true;
}

bool shutdown(const PacketHandler&, const json&) {
    current_project.reset();
    return true;
}

// Compared in this order, whole text, case-sensitive.
constexpr std::array ROUTES = {
    Route{"initialize",
          [](const PacketHandler& h, const json& m) { return h.handle_initialize(m); }},
    Route{"initialized", [](const PacketHandler& h, const json&) { return h.find_and_report(); }},
    Route{"textDocument/completion",
          [](const PacketHandler& h, const json& m) { return h.handle_completion(m); }},
    Route{"textDocument/didChange",
          [](const PacketHandler& h, const json& m) { return h.handle_did_change(m); }},
    Route{"textDocument/didOpen",
          [](const PacketHandler& h, const json& m) { return h.handle_did_open(m); }},
    Route{"textDocument/definition",
          [](const PacketHandler& h, const json& m) { return h.handle_definition(m); }},
    Route{"includeResource",
          [](const PacketHandler& h, const json& m) { return h.handle_include_resource(m); }},
    Route{"excludeResource",
          [](const PacketHandler& h, const json& m) { return h.handle_exclude_resource(m); }},
    Route{"setMacros",
          [](const PacketHandler& h, const json& m) { return h.handle_set_macros(m); }},
    Route{"recompile", [](const PacketHandler& h, const json&) { return h.find_and_report(); }},
    Route{"textDocument/didClose",
          [](const PacketHandler& h, const json& m) { return h.handle_did_close(m); }},
    Route{"textDocument/didSave", accept},
    Route{"shutdown", shutdown},
    Route{"$/setTrace", accept},
    Route{"setProjectPath",
          [](const PacketHandler& h, const json& m) { return h.handle_set_project_path(m); }},
    Route{"reloadDotFile",
          [](const PacketHandler& h, const json&) { return h.handle_reload_dot_file(); }},
    Route{"getDiagnosticStringsForLine",
          [](const PacketHandler& h, const json& m) {
              return h.handle_get_diagnostic_strings_for_line(m);
          }},
    Route{"compiler/addRootUnit",
          [](const PacketHandler& h, const json& m) { return h.handle_add_root_unit(m); }},
    Route{"compiler/removeRootUnit",
          [](const PacketHandler& h, const json& m) { return h.handle_remove_root_unit(m); }},
    Route{"llmRequest",
          [](const PacketHandler& h, const json& m) { return h.handle_llm_request(m); }},
};

} // namespace

PacketHandler::PacketHandler(std::weak_ptr<LanguageClient> client)
    : client(client), llm_client(make_llm_client()) {
    llm_client->start();
    if (client.expired())
        spdlog::error("Language client in init is expired");
}

PacketHandler::~PacketHandler() = default;

bool PacketHandler::handle(const json& message) const {
    if (!message.is_object())
        return false;
    auto method_member = message.find("method");
    if (method_member == message.end())
        return false;
    if (!method_member->is_string()) {
        spdlog::error("Method is not a text: {}", method_member->dump());
        return false;
    }
    const auto& method = method_member->get_ref<const std::string&>();
    spdlog::info("Received JSON message: {}", method);

    for (const Route& route : ROUTES) {
        if (route.method == method)
            return route.handler(*this, message);
    }
    spdlog::error("Unhandled method: {}", method);
    return true;
}

bool PacketHandler::send(const json& message) const {
    return send_framed(frame_message(message));
}

bool PacketHandler::send_framed(std::string_view framed) const {
    auto strong = client.lock();
    if (!strong)
        return false;
    return strong->send(framed);
}

bool PacketHandler::send_reply(const json& request, json result) const {
    if (!request.contains("id")) {
        // A request without "id" cannot be matched by the editor; answering it would only
        // add an unsolicited message.
        spdlog::warn("Request without id, no reply sent: {}",
                     request.value("method", std::string()));
        return true;
    }
    return send(make_reply(request, std::move(result)));
}

} // namespace brevant
