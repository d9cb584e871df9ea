// Handlers of the requests that change the project's settings: included and excluded
// paths, macros and dependent root units, with the notifications that tell the editor.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "compile/macro_check.h"
#include "project/project.h"
#include "server/message.h"
#include "server/packet_handler.h"

namespace brevant {

using nlohmann::json;

namespace {

/// "params"."path" as a path; empty when it is missing or not a text. A path of another
/// JSON type is refused like a missing one rather than read as some other text.
std::optional<std::filesystem::path> path_parameter(const json& message) {
    const std::string* path = find_string(message, {"params", "path"});
    if (!path)
        return std::nullopt;
    return std::filesystem::path(*path);
}

/// The (name, value) pair of one "macros" element; empty unless it is an object with the
/// text members "name" and "value".
std::optional<std::pair<std::string, std::string>> macro_pair(const json& element) {
    const std::string* name = find_string(element, {"name"});
    const std::string* value = find_string(element, {"value"});
    if (!name || !value)
        return std::nullopt;
    return std::pair{*name, *value};
}

/// Tells the editor of a settings change refused because the settings cannot be read or
/// saved: a warning, and the error of a request. Other refusals have been logged only.
void tell_refusal(const PacketHandler& handler, const SettingsOutcome& outcome, Reply& reply) {
    if (!outcome.warning)
        return;
    handler.send_warning(*outcome.warning);
    reply.error(REQUEST_FAILED, *outcome.warning);
}

} // namespace

bool PacketHandler::handle_include_resource(const json& message, Reply& reply) const {
    if (!current_project)
        return false;
    auto path = path_parameter(message);
    if (!path)
        return reply.decline_invalid("includePath");
    const SettingsOutcome outcome = current_project->include_resource(*path);
    if (!outcome) {
        tell_refusal(*this, outcome, reply);
        return false;
    }
    return send(make_notification("backend/exclusionsChanged"));
}

bool PacketHandler::handle_exclude_resource(const json& message, Reply& reply) const {
    if (!current_project)
        return false;
    auto path = path_parameter(message);
    if (!path)
        return reply.decline_invalid("excludePath");
    // A refused exclusion has been logged by the project; the request itself was handled.
    const SettingsOutcome outcome = current_project->exclude_path(*path);
    if (!outcome) {
        tell_refusal(*this, outcome, reply);
        return true;
    }
    // Sending fails only when the client is gone, which still counts as handled here.
    send(make_notification("backend/exclusionsChanged"));
    return true;
}

bool PacketHandler::handle_set_macros(const json& message, Reply& reply) const {
    if (!current_project)
        return false;
    const json* list = find_member(message, {"params", "macros"});
    if (!list || !list->is_array())
        return reply.decline_invalid("defineMacro");
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const json& element : *list) {
        auto pair = macro_pair(element);
        if (!pair) {
            spdlog::error("Invalid macro: {}", indented(element));
            return reply.decline_invalid();
        }
        pairs.push_back(std::move(*pair));
    }
    const SettingsOutcome outcome = current_project->set_macros(pairs);
    if (!outcome) {
        tell_refusal(*this, outcome, reply);
        return true;
    }
    send(make_notification("backend/macrosChanged"));
    warn_of_rejected_macros();
    return true;
}

void PacketHandler::warn_of_loaded_settings() const {
    if (current_project->dotfile_problem)
        send_warning(fmt::format("Project settings not loaded: {}",
                                 current_project->unreadable_dotfile_text()));
    warn_of_rejected_macros();
}

void PacketHandler::warn_of_rejected_macros() const {
    for (const std::string& rejection : macro_rejections(current_project->macros)) {
        spdlog::warn("{}", rejection);
        send_warning(rejection);
    }
}

namespace {

using RootUnitChange = std::optional<std::string> (Project::*)(const std::filesystem::path&);

/// Adding and removing a root unit: the change, its warning to the editor when refused,
/// and on success the structure notification and fresh diagnostics.
bool change_root_units(const PacketHandler& handler, const json& message, Reply& reply,
                       std::string_view request_word, RootUnitChange change,
                       std::string_view failure_line) {
    // The parameters are tested before the project, so a malformed request is logged even
    // while no project is open.
    auto path = path_parameter(message);
    if (!path)
        return reply.decline_invalid(request_word);
    if (!current_project)
        return false;
    if (auto error = ((*current_project).*change)(*path)) {
        spdlog::error(fmt::runtime(failure_line), *error);
        handler.send_warning(*error);
        reply.error(REQUEST_FAILED, *error);
        return false;
    }
    if (!handler.send_project_structure_changed())
        spdlog::error("Failed to send project structure changed");
    return handler.find_and_report();
}

} // namespace

bool PacketHandler::handle_add_root_unit(const json& message, Reply& reply) const {
    return change_root_units(*this, message, reply, "addDependentFolder", &Project::add_root_unit,
                             "Failed to add root unit folder: {}");
}

bool PacketHandler::handle_remove_root_unit(const json& message, Reply& reply) const {
    return change_root_units(*this, message, reply, "removeDependentFolder",
                             &Project::remove_root_unit, "Failed to remove root unit folder: {}");
}

bool PacketHandler::send_project_structure_changed() const {
    if (!current_project)
        return false;
    return send(make_notification("backend/projectStructureChanged"));
}

} // namespace brevant
