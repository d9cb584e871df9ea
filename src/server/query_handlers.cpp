// "textDocument/definition" and "getDiagnosticStringsForLine": questions about one place
// in a document, answered from the cached compilation and from the last publication; and
// the definitions and completions answered on the reader thread while a compile runs.
#include <algorithm>
#include <chrono>

#include <spdlog/spdlog.h>

#include "project/elapsed.h"
#include "project/project.h"
#include "server/completion_items.h"
#include "server/early_answers.h"
#include "server/message.h"
#include "server/packet_handler.h"
#include "server/protocol_types.h"

namespace brevant {

using nlohmann::json;

// Without a current project this returns false and sends nothing. Otherwise the result is an array
// with one Location object per definition found, and an empty array when none is found.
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

// observe() is called for every message before any other check, notifications included, so
// early_answers follows each message in `seq` order and learns whether it may change the project.
bool PacketHandler::answer_ahead(const json& message, uint64_t seq, bool busy) const {
    const std::string* method = find_string(message, {"method"});
    const std::string_view name = method ? std::string_view(*method) : std::string_view();
    early_answers->observe(message, name, seq, changes_the_project(name));
    // An idle main thread answers at once.
    if (!busy || !message.contains("id"))
        return false;

    // definition() gives no value when the last compile's snapshot cannot answer. Returning false
    // then leaves the request to the main thread.
    if (name == "textDocument/definition") {
        std::optional<std::vector<Location>> locations = early_answers->definition(message);
        if (!locations)
            return false;
        spdlog::info("Received JSON message: {}", name);
        spdlog::info("Received definition request");
        json result = json::array();
        for (const Location& location : *locations)
            result.push_back(to_json(location));
        spdlog::info("Definition answered from the last compile: {} locations", locations->size());
        // The Reply is made and sent on the reader thread; LanguageClient::send serialises the
        // write against those of the main thread.
        Reply reply(*this, message);
        reply.result(std::move(result));
        return true;
    }
    if (name == "textDocument/completion") {
        // The clock starts before the input is looked up, so the logged time includes taking the
        // line text and module list from early_answers.
        const auto started = std::chrono::system_clock::now();
        std::optional<EarlyAnswers::CompletionInput> input = early_answers->completion(message);
        if (!input)
            return false;
        spdlog::info("Received JSON message: {}", name);
        // takes_snippets is atomic because "initialize" sets it on the main thread while this
        // reads it here.
        const CompletionAnswer answer =
            completion_answer(input->line_text, input->line, input->character, *input->modules,
                              takes_snippets.load());
        spdlog::info("Time to get {} completions: {}ms", answer.item_count,
                     milliseconds_since(started));
        spdlog::info("Completion answered from the last compile");
        Reply reply(*this, message);
        // The answer is already compact JSON text, so it is framed as it is rather than being
        // built into a json value first.
        reply.result_text(answer.result_text);
        return true;
    }
    return false;
}

// The answer comes from the last publication, not from a fresh compile. A file with no published
// list still gets {"names":[]}, with a warning logged.
bool PacketHandler::handle_get_diagnostic_strings_for_line(const json& message,
                                                           Reply& reply) const {
    if (!current_project)
        return false;

    const std::string* file_path = find_string(message, {"params", "filePath"});
    const json* line_member = find_member(message, {"params", "line"});
    // is_index is checked first so that get<uint64_t> below is not called on a missing or
    // non-index value.
    if (!file_path || !is_index(line_member))
        return reply.decline_invalid("getDiagnosticStringsForLine");
    const auto line = line_member->get<uint64_t>();

    json names = json::array();
    // The lookup needs the path exactly as the map stores it; the string is used as it is given.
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
