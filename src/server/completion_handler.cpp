// "textDocument/completion": keyword and module-instantiation snippets for the cursor's line.
#include <chrono>
#include <limits>

#include <spdlog/spdlog.h>

#include "project/elapsed.h"
#include "project/project.h"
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
    // A line beyond the 32-bit index lies past the end of any document held in memory.
    const auto line_index =
        static_cast<int32_t>(std::min<uint64_t>(line, std::numeric_limits<int32_t>::max()));
    std::string line_text;
    if (!current_project->get_line_text(path, line_index, line_text)) {
        // A document the project does not hold has nothing to complete.
        reply.result(completion_list());
        return false;
    }

    std::vector<CompletionItem> items = build_completion_items(line_text, line, character);
    const bool snippets = !client_capabilities || client_capabilities->snippet_support;
    for (CompletionItem& item : items) {
        if (!snippets)
            make_plain_text(item);
        spdlog::debug("Completion: {}", item.label);
    }
    // A large design has thousands of modules: the reply is written as text straight away.
    std::string list = completion_list_text(items);

    spdlog::info("Time to get {} completions: {}ms", items.size(), milliseconds_since(started));
    reply.result_text(list);
    return true;
}

} // namespace brevant
