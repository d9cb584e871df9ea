// "textDocument/completion": keyword and module-instantiation snippets for the cursor's line.
#include <chrono>
#include <limits>

#include <spdlog/spdlog.h>

#include "project/elapsed.h"
#include "project/project.h"
#include "project/text.h"
#include "server/completion_items.h"
#include "server/message.h"
#include "server/packet_handler.h"

namespace brevant {

using nlohmann::json;

bool PacketHandler::handle_completion(const json& message, Reply& reply) const {
    if (!current_project)
        return false;
    spdlog::debug("Received completion request {}", indented(message));

    // Missing members, and positions that are not non-negative integers, decline the
    // request without a log line of its own; the transport logs the message.
    const std::optional<DocumentPosition> position = find_document_position(message);
    if (!position)
        return reply.decline_invalid();
    const auto [path, line, character] = *position;

    const auto started = std::chrono::system_clock::now();
    std::string line_text;
    if (!current_project->get_line_text(path, line_index(line), line_text)) {
        // A document the project does not hold has nothing to complete.
        reply.result(completion_list());
        return false;
    }

    const CompletionAnswer answer = completion_answer(
        line_text, line, character, current_project->list_modules(), takes_snippets.load());
    spdlog::info("Time to get {} completions: {}ms", answer.item_count,
                 milliseconds_since(started));
    reply.result_text(answer.result_text);
    return true;
}

} // namespace brevant
