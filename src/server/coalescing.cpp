// Coalescing of queued edits: while more messages already wait on the input, a document
// change is applied at once but its compile is put off, so that a run of edits is compiled
// and published once, for the newest texts. Publishing compares with what was last
// published, so a file whose diagnostics went away in the run still gets its empty list.
// A document message after which the compile would read every text as the last compile
// did (a document opened with the disk's text, closed unchanged, changed to the text it
// had, or a run of edits undone) compiles nothing, and drops a compile put off before it.
//
// Requests see the changes sent before them: a document change is always applied before
// the next message is read. A request waits for the put-off compile unless it is answered
// without the compile's results: completion is answered from the changed texts and the
// last compilation's modules, so that typing never waits for a compile.
#include <algorithm>
#include <array>
#include <exception>
#include <string_view>

#include <spdlog/spdlog.h>

#include "project/project.h"
#include "server/early_answers.h"
#include "server/language_client.h"
#include "server/packet_handler.h"

namespace brevant {

using nlohmann::json;

namespace {

/// Requests answered without the compile's results, which need not wait for it.
constexpr std::array<std::string_view, 4> ANSWERED_WITHOUT_COMPILE = {
    "textDocument/completion",
    "textDocument/diagnostic", // answered with an empty report
    "shutdown",                // drops the project and what it owes
    "llmRequest",              // reads only its own message
};

/// Whether a message must wait until the due publication is out: every other request, so
/// that its answer, and the order of what the editor is told, are as if each change had
/// been compiled on arrival.
bool needs_settled_publication(const json& message, std::string_view method) {
    return message.contains("id") &&
           std::ranges::find(ANSWERED_WITHOUT_COMPILE, method) == ANSWERED_WITHOUT_COMPILE.end();
}

/// True when a compile now would read every text as the last one did, with the same
/// settings, and no warning waits to be sent: find-and-report would tell the editor
/// nothing new.
bool nothing_new_to_report(Project& project) {
    const bool warning_unsent = std::ranges::any_of(
        project.pending_warnings, [](const auto& entry) { return !entry.second; });
    return !warning_unsent && project.diagnostics_current();
}

} // namespace

bool PacketHandler::input_waiting() const {
    auto strong = client.lock();
    return strong && strong->input_waiting();
}

bool PacketHandler::report_change() const {
    if (current_project && nothing_new_to_report(*current_project)) {
        // Also when a compile was put off for earlier changes: they were undone.
        spdlog::info("Compiled texts and settings unchanged: no compile");
        current_project->publication_due = false;
        // What the last compile leaves answers this message's text as well.
        early_answers->confirm(applied_seq);
        return publish_opened();
    }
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

void PacketHandler::use_idle_time() const {
    // This runs outside the handling of any message, where nothing else would catch what it
    // throws (memory running out while compiling): it is logged, and the server goes on
    // reading.
    try {
        settle_due_publication();
    }
    catch (const std::exception& error) {
        spdlog::error("Work while idle failed: {}", error.what());
    }
}

void PacketHandler::settle_before(const json& message, std::string_view method) const {
    if (needs_settled_publication(message, method))
        settle_due_publication();
}

} // namespace brevant
