// Coalescing of queued edits: while more messages already wait on the input, a document
// change is applied at once but its compile is put off, so that a run of edits is compiled
// and published once, for the newest texts. Publishing compares with what was last
// published, so a file whose diagnostics went away in the run still gets its empty list.
//
// Requests see the changes sent before them: a document change is always applied before
// the next message is read. Their answers wait for the compile, except completion, which
// is answered from the changed texts and the last compilation's modules so that typing
// never waits for a compile.
#include <string_view>

#include <spdlog/spdlog.h>

#include "project/project.h"
#include "server/language_client.h"
#include "server/packet_handler.h"

namespace brevant {

using nlohmann::json;

namespace {

/// Whether a message must wait until the due publication is out: every request except
/// completion (see above) and "shutdown", which drops the project and what it owes.
bool needs_settled_publication(const json& message, std::string_view method) {
    return message.contains("id") && method != "textDocument/completion" && method != "shutdown";
}

} // namespace

bool PacketHandler::input_waiting() const {
    auto strong = client.lock();
    return strong && strong->input_waiting();
}

bool PacketHandler::report_change() const {
    if (current_project && input_waiting()) {
        spdlog::info("More messages waiting: compile put off");
        current_project->publication_due = true;
        return true;
    }
    return find_and_report();
}

bool PacketHandler::settle_due_publication() const {
    if (!current_project || !current_project->publication_due)
        return true;
    return find_and_report();
}

void PacketHandler::settle_before(const json& message, std::string_view method) const {
    if (needs_settled_publication(message, method))
        settle_due_publication();
}

} // namespace brevant
