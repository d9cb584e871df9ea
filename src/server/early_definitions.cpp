// Definition requests answered from the last finished compile while the server is busy.
#include "server/early_definitions.h"

#include <algorithm>
#include <array>

#include "compile/definition_snapshot.h"
#include "project/paths.h"
#include "project/regular_file.h"
#include "server/message.h"

namespace brevant {

using nlohmann::json;

namespace {

/// Messages that change nothing a definition is found by; every other message but the
/// document notifications (a project opened, a setting changed, "shutdown") does.
constexpr std::array<std::string_view, 11> LEAVE_DEFINITIONS = {
    "initialize",  // tells what the editor can do
    "initialized", // compiles what is there
    "textDocument/completion",
    "textDocument/definition",
    "textDocument/diagnostic",
    "textDocument/didSave",
    "getDiagnosticStringsForLine",
    "llmRequest",
    "$/setTrace",
    "$/cancelRequest",
    "", // a response from the editor, or no message at all
};

} // namespace

void EarlyDefinitions::publish(std::shared_ptr<const DefinitionSnapshot> made, uint64_t seq) {
    std::lock_guard lock(mutex);
    snapshot = std::move(made);
    covered = seq;
}

std::shared_ptr<const DefinitionSnapshot> EarlyDefinitions::current() const {
    std::lock_guard lock(mutex);
    return snapshot;
}

void EarlyDefinitions::observe(const json& message, std::string_view method, uint64_t seq) {
    const bool opened = method == "textDocument/didOpen";
    const bool changed = method == "textDocument/didChange";
    const bool closed = method == "textDocument/didClose";
    if (!opened && !changed && !closed) {
        if (std::ranges::find(LEAVE_DEFINITIONS, method) == LEAVE_DEFINITIONS.end())
            barrier = seq;
        return;
    }

    const std::string* uri = find_string(message, {"params", "textDocument", "uri"});
    if (!uri)
        return; // declined by its handler, changes nothing
    const std::filesystem::path path = uri_to_path(*uri);
    // A file the last compile did not read may be new to the project, which is then scanned
    // again: what an include line leads to may change.
    std::shared_ptr<const DefinitionSnapshot> known = current();
    if (!known || !known->compiled.contains(path))
        barrier = seq;

    if (closed) {
        texts.erase(path);
        return;
    }
    const std::string* text = opened ? find_string(message, {"params", "textDocument", "text"})
                                     : full_document_text(message);
    if (text)
        texts[path] = *text;
}

std::optional<std::vector<Location>> EarlyDefinitions::answer(const json& message) const {
    std::shared_ptr<const DefinitionSnapshot> answering;
    {
        std::lock_guard lock(mutex);
        if (covered < barrier)
            return std::nullopt;
        answering = snapshot;
    }
    if (!answering)
        return std::nullopt;
    const std::optional<DocumentPosition> position = find_document_position(message);
    if (!position)
        return std::nullopt; // its handler declines it

    auto newest = [this](const std::filesystem::path& file) -> std::optional<std::string> {
        if (auto held = texts.find(file); held != texts.end())
            return held->second;
        std::string text;
        if (read_regular_file(file, text))
            return std::nullopt;
        return text;
    };
    return answering->answer(position->path, position->line, position->character, newest, texts);
}

} // namespace brevant
