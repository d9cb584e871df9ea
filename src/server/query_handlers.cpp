// "textDocument/definition" and "getDiagnosticStringsForLine": questions about one place
// in a document, answered from the cached compilation and from the last publication.
#include <algorithm>

#include <spdlog/spdlog.h>

#include "project/project.h"
#include "server/early_definitions.h"
#include "server/message.h"
#include "server/packet_handler.h"
#include "server/protocol_types.h"

namespace brevant {

using nlohmann::json;

bool PacketHandler::handle_definition(const json& message, Reply& reply) const {
    spdlog::info("Received definition request");
    if (!current_project)
        return false;

    const std::optional<DocumentPosition> position = find_document_position(message);
    if (!position)
        return reply.decline_invalid("definition");

    std::vector<Location> locations =
        current_project->find_definition(position->path, position->line, position->character);
    json result = json::array();
    for (const Location& location : locations)
        result.push_back(to_json(location));
    reply.result(std::move(result));
    return true;
}

bool PacketHandler::answer_ahead(const json& message, uint64_t seq, bool busy) const {
    const std::string* method = find_string(message, {"method"});
    const std::string_view name = method ? std::string_view(*method) : std::string_view();
    early_definitions->observe(message, name, seq);
    // An idle main thread answers at once, from the syntax.
    if (!busy || name != "textDocument/definition" || !message.contains("id"))
        return false;
    std::optional<std::vector<Location>> locations = early_definitions->answer(message);
    if (!locations)
        return false;

    spdlog::info("Received JSON message: {}", name);
    spdlog::info("Received definition request");
    json result = json::array();
    for (const Location& location : *locations)
        result.push_back(to_json(location));
    spdlog::info("Definition answered from the last compile: {} locations", locations->size());
    Reply reply(*this, message);
    reply.result(std::move(result));
    return true;
}

bool PacketHandler::handle_get_diagnostic_strings_for_line(const json& message,
                                                           Reply& reply) const {
    if (!current_project)
        return false;

    const std::string* file_path = find_string(message, {"params", "filePath"});
    const json* line_member = find_member(message, {"params", "line"});
    if (!file_path || !is_index(line_member))
        return reply.decline_invalid("getDiagnosticStringsForLine");
    const auto line = line_member->get<uint64_t>();

    json names = json::array();
    auto published = current_project->published_diagnostics.find(std::filesystem::path(*file_path));
    if (published == current_project->published_diagnostics.end()) {
        spdlog::warn("No diagnostics for file and line: {}:{}", *file_path, line);
    }
    else {
        for (const DiagnosticRecord& record : published->second) {
            if (record.start.line == line &&
                std::find(names.begin(), names.end(), record.code) == names.end())
                names.push_back(record.code);
        }
    }
    reply.result(json{{"names", std::move(names)}});
    return true;
}

} // namespace brevant
