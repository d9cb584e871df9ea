// The dispatcher, "shutdown" and "exit", and the sending convention shared by every handler.
#include "server/packet_handler.h"

#include <array>
#include <cstdint>

#include <spdlog/spdlog.h>

#include "llm/llm_client.h"
#include "project/bounded_json.h"
#include "project/project.h"
#include "server/early_answers.h"
#include "server/language_client.h"
#include "server/message.h"

namespace brevant {

using nlohmann::json;

std::atomic<bool> shutdown_requested{false};

namespace {

using Handler = bool (*)(const PacketHandler&, const json&, Reply&);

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

/// Whether a method may change what a compile reads or how its answers are found.
enum class ProjectChange : uint8_t { None, Possible };

struct Route {
    std::string_view method;
    Handler handler;
    WithoutProject without_project;
    ProjectChange change = ProjectChange::None;
};

bool accept(const PacketHandler&, const json&, Reply&) {
    return true;
}

/// A handler that takes the message and its reply.
template <bool (PacketHandler::*handler)(const json&, Reply&) const>
bool message_handler(const PacketHandler& packet_handler, const json& message, Reply& reply) {
    return (packet_handler.*handler)(message, reply);
}

/// A handler that takes nothing: what the request gets is settled by the dispatcher.
template <bool (PacketHandler::*handler)() const>
bool plain_handler(const PacketHandler& packet_handler, const json&, Reply&) {
    return (packet_handler.*handler)();
}

// Compared in this order, whole text, case-sensitive.
constexpr std::array ROUTES = {
    Route{"initialize", message_handler<&PacketHandler::handle_initialize>, WithoutProject::Served},
    Route{"initialized", plain_handler<&PacketHandler::find_and_report>, WithoutProject::Refused},
    Route{"textDocument/completion", message_handler<&PacketHandler::handle_completion>,
          WithoutProject::Refused},
    Route{"textDocument/didChange", message_handler<&PacketHandler::handle_did_change>,
          WithoutProject::Refused},
    Route{"textDocument/didOpen", message_handler<&PacketHandler::handle_did_open>,
          WithoutProject::Refused},
    Route{"textDocument/definition", message_handler<&PacketHandler::handle_definition>,
          WithoutProject::Refused},
    Route{"includeResource", message_handler<&PacketHandler::handle_include_resource>,
          WithoutProject::Refused, ProjectChange::Possible},
    Route{"excludeResource", message_handler<&PacketHandler::handle_exclude_resource>,
          WithoutProject::Refused, ProjectChange::Possible},
    Route{"setMacros", message_handler<&PacketHandler::handle_set_macros>, WithoutProject::Refused,
          ProjectChange::Possible},
    Route{"recompile", plain_handler<&PacketHandler::handle_recompile>, WithoutProject::Refused,
          ProjectChange::Possible},
    Route{"textDocument/didClose", message_handler<&PacketHandler::handle_did_close>,
          WithoutProject::Refused},
    Route{"textDocument/didSave", accept, WithoutProject::Served},
    Route{"shutdown", plain_handler<&PacketHandler::handle_shutdown>, WithoutProject::Served,
          ProjectChange::Possible},
    Route{"exit", plain_handler<&PacketHandler::handle_exit>, WithoutProject::Served},
    Route{"$/setTrace", accept, WithoutProject::Served},
    Route{"setProjectPath", message_handler<&PacketHandler::handle_set_project_path>,
          WithoutProject::Served, ProjectChange::Possible},
    Route{"reloadDotFile", plain_handler<&PacketHandler::handle_reload_dot_file>,
          WithoutProject::Refused, ProjectChange::Possible},
    Route{"getDiagnosticStringsForLine",
          message_handler<&PacketHandler::handle_get_diagnostic_strings_for_line>,
          WithoutProject::Refused},
    Route{"compiler/addRootUnit", message_handler<&PacketHandler::handle_add_root_unit>,
          WithoutProject::Refused, ProjectChange::Possible},
    Route{"compiler/removeRootUnit", message_handler<&PacketHandler::handle_remove_root_unit>,
          WithoutProject::Refused, ProjectChange::Possible},
    Route{"llmRequest", message_handler<&PacketHandler::handle_llm_request>,
          WithoutProject::RefusedAndTold},
    Route{"textDocument/diagnostic", message_handler<&PacketHandler::handle_document_diagnostic>,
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

bool changes_the_project(std::string_view method) {
    const Route* route = find_route(method);
    return route && route->change == ProjectChange::Possible;
}

namespace {

/// Answers what the handler has left unanswered: null for a handled request, the reason
/// for a declined one.
void answer_outcome(const PacketHandler& handler, const Route& route, Reply& reply, bool handled,
                    bool project_missing) {
    if (handled) {
        reply.result(nullptr);
    }
    else if (project_missing) {
        // An empty answer would look like a success: the editor is told what is missing.
        if (reply.is_request())
            reply.error(REQUEST_FAILED, NO_PROJECT_OPEN);
        else if (route.without_project == WithoutProject::RefusedAndTold)
            handler.send_warning(NO_PROJECT_OPEN);
    }
    else {
        reply.error(REQUEST_FAILED, "Request failed");
    }
}

} // namespace

PacketHandler::PacketHandler(std::weak_ptr<LanguageClient> client)
    : client(client), llm_client(make_llm_client()),
      early_answers(std::make_unique<EarlyAnswers>()) {
    llm_client->start();
    if (client.expired())
        spdlog::error("Language client in init is expired");
}

PacketHandler::~PacketHandler() = default;

bool PacketHandler::handle(const json& message, uint64_t seq) const {
    if (!message.is_object())
        return false;
    auto method_member = message.find("method");
    if (method_member == message.end())
        return false;
    Reply reply(*this, message);
    if (!method_member->is_string()) {
        spdlog::error("Method is not a text: {}", LogJson{*method_member});
        reply.error(INVALID_REQUEST, "Invalid request");
        return false;
    }
    const auto& method = method_member->get_ref<const std::string&>();
    spdlog::info("Received JSON message: {}", clip_text(method));
    // A compile the message waits for sees the messages before it; one its handler starts
    // sees the message too.
    if (seq > 0)
        applied_seq = seq - 1;
    settle_before(message, method);
    if (seq > 0)
        applied_seq = seq;

    const Route* route = find_route(method);
    if (!route) {
        spdlog::error("Unhandled method: {}", clip_text(method));
        reply.error(METHOD_NOT_FOUND, "Method not found");
        return true;
    }

    const bool project_missing =
        route->without_project != WithoutProject::Served && !current_project;
    bool handled = false;
    try {
        handled = route->handler(*this, message, reply);
    }
    catch (...) {
        // The transport logs the failure; the editor must not wait for an answer.
        reply.error(INTERNAL_ERROR, "Internal error");
        throw;
    }
    answer_outcome(*this, *route, reply, handled, project_missing);
    return handled;
}

std::optional<int> PacketHandler::exit_status() const {
    return exit_requested;
}

bool PacketHandler::handle_shutdown() const {
    current_project.reset();
    early_answers->withdraw();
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

} // namespace brevant
