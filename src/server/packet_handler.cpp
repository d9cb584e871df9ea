// The dispatcher and the sending convention shared by every handler.
#include "server/packet_handler.h"

#include <array>
#include <cstdint>

#include <spdlog/spdlog.h>

#include "llm/llm_client.h"
#include "project/bounded_json.h"
#include "project/project.h"
#include "server/language_client.h"
#include "server/message.h"

namespace brevant {

using nlohmann::json;

std::atomic<bool> shutdown_requested{false};

namespace {

using Handler = bool (*)(const PacketHandler&, const json&);

/// What a method gets while no project is open.
enum class WithoutProject : uint8_t {
    Served,  // the method needs no project
    Refused, // a request gets the error NO_PROJECT_OPEN; a notification nothing
    // A notification is also told, by a "backend/warning": the editor waits for what it
    // asked for (the assistant's answer) and would wait forever.
    RefusedAndTold,
};

/// What a request refused for want of a project is told.
constexpr std::string_view NO_PROJECT_OPEN = "No project is open: send setProjectPath first";

struct Route {
    std::string_view method;
    Handler handler;
    WithoutProject without_project;
};

bool accept(const PacketHandler&, const json&) {
    return true;
}

// Compared in this order, whole text, case-sensitive.
constexpr std::array ROUTES = {
    Route{"initialize",
          [](const PacketHandler& h, const json& m) { return h.handle_initialize(m); },
          WithoutProject::Served},
    Route{"initialized", [](const PacketHandler& h, const json&) { return h.find_and_report(); },
          WithoutProject::Refused},
    Route{"textDocument/completion",
          [](const PacketHandler& h, const json& m) { return h.handle_completion(m); },
          WithoutProject::Refused},
    Route{"textDocument/didChange",
          [](const PacketHandler& h, const json& m) { return h.handle_did_change(m); },
          WithoutProject::Refused},
    Route{"textDocument/didOpen",
          [](const PacketHandler& h, const json& m) { return h.handle_did_open(m); },
          WithoutProject::Refused},
    Route{"textDocument/definition",
          [](const PacketHandler& h, const json& m) { return h.handle_definition(m); },
          WithoutProject::Refused},
    Route{"includeResource",
          [](const PacketHandler& h, const json& m) { return h.handle_include_resource(m); },
          WithoutProject::Refused},
    Route{"excludeResource",
          [](const PacketHandler& h, const json& m) { return h.handle_exclude_resource(m); },
          WithoutProject::Refused},
    Route{"setMacros", [](const PacketHandler& h, const json& m) { return h.handle_set_macros(m); },
          WithoutProject::Refused},
    Route{"recompile", [](const PacketHandler& h, const json&) { return h.handle_recompile(); },
          WithoutProject::Refused},
    Route{"textDocument/didClose",
          [](const PacketHandler& h, const json& m) { return h.handle_did_close(m); },
          WithoutProject::Refused},
    Route{"textDocument/didSave", accept, WithoutProject::Served},
    Route{"shutdown", [](const PacketHandler& h, const json&) { return h.handle_shutdown(); },
          WithoutProject::Served},
    Route{"exit", [](const PacketHandler& h, const json&) { return h.handle_exit(); },
          WithoutProject::Served},
    Route{"$/setTrace", accept, WithoutProject::Served},
    Route{"setProjectPath",
          [](const PacketHandler& h, const json& m) { return h.handle_set_project_path(m); },
          WithoutProject::Served},
    Route{"reloadDotFile",
          [](const PacketHandler& h, const json&) { return h.handle_reload_dot_file(); },
          WithoutProject::Refused},
    Route{"getDiagnosticStringsForLine",
          [](const PacketHandler& h, const json& m) {
              return h.handle_get_diagnostic_strings_for_line(m);
          },
          WithoutProject::Refused},
    Route{"compiler/addRootUnit",
          [](const PacketHandler& h, const json& m) { return h.handle_add_root_unit(m); },
          WithoutProject::Refused},
    Route{"compiler/removeRootUnit",
          [](const PacketHandler& h, const json& m) { return h.handle_remove_root_unit(m); },
          WithoutProject::Refused},
    Route{"llmRequest",
          [](const PacketHandler& h, const json& m) { return h.handle_llm_request(m); },
          WithoutProject::RefusedAndTold},
    Route{"textDocument/diagnostic",
          [](const PacketHandler& h, const json& m) { return h.handle_document_diagnostic(m); },
          WithoutProject::Served},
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
        route->without_project != WithoutProject::Served && !current_project;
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
    if (handled) {
        send_reply(message, nullptr);
    }
    else if (project_missing) {
        // An empty answer would look like a success: the editor is told what is missing.
        if (message.contains("id"))
            send_error(message, REQUEST_FAILED, NO_PROJECT_OPEN);
        else if (route->without_project == WithoutProject::RefusedAndTold)
            send_warning(NO_PROJECT_OPEN);
    }
    else {
        send_error(message, REQUEST_FAILED, "Request failed");
    }
    return handled;
}

std::optional<int> PacketHandler::exit_status() const {
    return exit_requested;
}

bool PacketHandler::handle_shutdown() const {
    current_project.reset();
    // Before the answer is written: an editor may close its end without reading it.
    shutdown_requested = true;
    return true;
}

bool PacketHandler::handle_exit() const {
    exit_requested = shutdown_requested ? 0 : 1;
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

bool PacketHandler::send_reply_text(const json& request, std::string_view result_text) const {
    if (!owes_response(request))
        return true;
    answered = true;
    return send_framed(frame_text(make_reply_text(request, result_text)));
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
