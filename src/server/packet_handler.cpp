// The dispatcher and the sending convention shared by every handler.
#include "server/packet_handler.h"

#include <array>
#include <cstdint>

#include <spdlog/spdlog.h>

#include "llm/llm_client.h"
#include "project/bounded_json.h"
#include "project/project.h"
#include "server/completion_items.h"
#include "server/language_client.h"
#include "server/message.h"

namespace brevant {

using nlohmann::json;

namespace {

using Handler = bool (*)(const PacketHandler&, const json&);

/// Whether a method needs an open project and, when it does, what a request gets while
/// none is open: the method's usual empty answer.
enum class WithoutProject : uint8_t { NotNeeded, Null, EmptyList, NoCompletions, NoNames };

struct Route {
    std::string_view method;
    Handler handler;
    WithoutProject without_project;
};

json empty_answer(WithoutProject kind) {
    switch (kind) {
        case WithoutProject::EmptyList: return json::array();
        case WithoutProject::NoCompletions: return completion_list();
        case WithoutProject::NoNames: return json{{"names", json::array()}};
        case WithoutProject::NotNeeded:
        case WithoutProject::Null: break;
    }
    return nullptr;
}

bool accept(const PacketHandler&, const json&) {
    return true;
}

// Compared in this order, whole text, case-sensitive.
constexpr std::array ROUTES = {
    Route{"initialize",
          [](const PacketHandler& h, const json& m) { return h.handle_initialize(m); },
          WithoutProject::NotNeeded},
    Route{"initialized", [](const PacketHandler& h, const json&) { return h.find_and_report(); },
          WithoutProject::Null},
    Route{"textDocument/completion",
          [](const PacketHandler& h, const json& m) { return h.handle_completion(m); },
          WithoutProject::NoCompletions},
    Route{"textDocument/didChange",
          [](const PacketHandler& h, const json& m) { return h.handle_did_change(m); },
          WithoutProject::Null},
    Route{"textDocument/didOpen",
          [](const PacketHandler& h, const json& m) { return h.handle_did_open(m); },
          WithoutProject::Null},
    Route{"textDocument/definition",
          [](const PacketHandler& h, const json& m) { return h.handle_definition(m); },
          WithoutProject::EmptyList},
    Route{"includeResource",
          [](const PacketHandler& h, const json& m) { return h.handle_include_resource(m); },
          WithoutProject::Null},
    Route{"excludeResource",
          [](const PacketHandler& h, const json& m) { return h.handle_exclude_resource(m); },
          WithoutProject::Null},
    Route{"setMacros", [](const PacketHandler& h, const json& m) { return h.handle_set_macros(m); },
          WithoutProject::Null},
    Route{"recompile", [](const PacketHandler& h, const json&) { return h.handle_recompile(); },
          WithoutProject::Null},
    Route{"textDocument/didClose",
          [](const PacketHandler& h, const json& m) { return h.handle_did_close(m); },
          WithoutProject::Null},
    Route{"textDocument/didSave", accept, WithoutProject::NotNeeded},
    Route{"shutdown", [](const PacketHandler& h, const json&) { return h.handle_shutdown(); },
          WithoutProject::NotNeeded},
    Route{"exit", [](const PacketHandler& h, const json&) { return h.handle_exit(); },
          WithoutProject::NotNeeded},
    Route{"$/setTrace", accept, WithoutProject::NotNeeded},
    Route{"setProjectPath",
          [](const PacketHandler& h, const json& m) { return h.handle_set_project_path(m); },
          WithoutProject::NotNeeded},
    Route{"reloadDotFile",
          [](const PacketHandler& h, const json&) { return h.handle_reload_dot_file(); },
          WithoutProject::Null},
    Route{"getDiagnosticStringsForLine",
          [](const PacketHandler& h, const json& m) {
              return h.handle_get_diagnostic_strings_for_line(m);
          },
          WithoutProject::NoNames},
    Route{"compiler/addRootUnit",
          [](const PacketHandler& h, const json& m) { return h.handle_add_root_unit(m); },
          WithoutProject::Null},
    Route{"compiler/removeRootUnit",
          [](const PacketHandler& h, const json& m) { return h.handle_remove_root_unit(m); },
          WithoutProject::Null},
    Route{"llmRequest",
          [](const PacketHandler& h, const json& m) { return h.handle_llm_request(m); },
          WithoutProject::Null},
    Route{"textDocument/diagnostic",
          [](const PacketHandler& h, const json& m) { return h.handle_document_diagnostic(m); },
          WithoutProject::NotNeeded},
};

const Route* find_route(std::string_view method) {
    for (const Route& route : ROUTES) {
        if (route.method == method)
            return &route;
    }
    return nullptr;
}

} // namespace

PacketHandler::PacketHandler(std::weak_ptr<LanguageClient> client)
    : client(client), llm_client(make_llm_client()) {
    llm_client->start();
    if (client.expired())
        spdlog::error("Language client in init is expired");
}

PacketHandler::~PacketHandler() = default;

bool PacketHandler::handle(const json& message) const {
    answered = false;
    if (!message.is_object())
        return false;
    auto method_member = message.find("method");
    if (method_member == message.end())
        return false;
    if (!method_member->is_string()) {
        spdlog::error("Method is not a text: {}", LogJson{*method_member});
        send_error(message, INVALID_REQUEST, "Invalid request");
        return false;
    }
    const auto& method = method_member->get_ref<const std::string&>();
    spdlog::info("Received JSON message: {}", clip_text(method));
    settle_before(message, method);

    const Route* route = find_route(method);
    if (!route) {
        spdlog::error("Unhandled method: {}", clip_text(method));
        send_error(message, METHOD_NOT_FOUND, "Method not found");
        return true;
    }

    const bool project_missing =
        route->without_project != WithoutProject::NotNeeded && !current_project;
    bool handled = false;
    try {
        handled = route->handler(*this, message);
    }
    catch (...) {
        // The transport logs the failure; the editor must not wait for an answer.
        send_error(message, INTERNAL_ERROR, "Internal error");
        throw;
    }
    // Handlers that answer with a result send it themselves; everything else a request
    // can get is settled here.
    if (handled)
        send_reply(message, nullptr);
    else if (project_missing)
        send_reply(message, empty_answer(route->without_project));
    else
        send_error(message, REQUEST_FAILED, "Request failed");
    return handled;
}

std::optional<int> PacketHandler::exit_status() const {
    return exit_requested;
}

bool PacketHandler::handle_shutdown() const {
    current_project.reset();
    shutdown_received = true;
    return true;
}

bool PacketHandler::handle_exit() const {
    exit_requested = shutdown_received ? 0 : 1;
    spdlog::info("Exiting with status {}", *exit_requested);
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

bool PacketHandler::owes_response(const json& request) const {
    return request.is_object() && request.contains("id") && !answered;
}

bool PacketHandler::send_reply(const json& request, json result) const {
    if (!owes_response(request))
        return true;
    answered = true;
    return send(make_reply(request, std::move(result)));
}

bool PacketHandler::send_error(const json& request, int code, std::string_view text) const {
    if (!owes_response(request))
        return true;
    answered = true;
    return send(make_error(request, code, text));
}

bool PacketHandler::decline_invalid(const json& message, std::string_view word) const {
    if (!word.empty())
        log_invalid_request(word, message);
    send_error(message, INVALID_PARAMS, "Invalid params");
    return false;
}

} // namespace brevant
