// Definitions and completions answered from the last finished compile while the server is busy.
#include "server/early_answers.h"

#include <algorithm>

#include "project/paths.h"
#include "project/text.h"
#include "server/message.h"

namespace brevant {

using nlohmann::json;

void EarlyAnswers::publish(std::shared_ptr<const DefinitionSnapshot> made, uint64_t seq) {
    std::lock_guard lock(mutex);
    snapshot = std::move(made);
    covered = seq;
}

void EarlyAnswers::confirm(uint64_t seq) {
    std::lock_guard lock(mutex);
    covered = std::max(covered, seq);
}

void EarlyAnswers::withdraw() {
    // Released outside the lock: a snapshot may hold the only reference to many trees.
    std::shared_ptr<const DefinitionSnapshot> released;
    std::lock_guard lock(mutex);
    released = std::move(snapshot);
}

std::shared_ptr<const DefinitionSnapshot> EarlyAnswers::published() const {
    std::lock_guard lock(mutex);
    return snapshot;
}

std::shared_ptr<const DefinitionSnapshot> EarlyAnswers::answering() {
    uint64_t seen = 0;
    std::shared_ptr<const DefinitionSnapshot> current;
    {
        std::lock_guard lock(mutex);
        seen = covered;
        current = snapshot;
    }
    // A document closed before the compile began was compiled from the disk's text.
    std::erase_if(texts.closed, [seen](const auto& entry) { return entry.second <= seen; });
    return seen < barrier ? nullptr : current;
}

void EarlyAnswers::observe(const json& message, std::string_view method, uint64_t seq,
                           bool changes_project) {
    if (method == "setProjectPath") {
        // The next project has none of the editor's texts until the editor sends them again.
        texts = {};
    }
    if (changes_project) {
        barrier = seq;
        return;
    }
    const bool opened = method == "textDocument/didOpen";
    const bool changed = method == "textDocument/didChange";
    const bool closed = method == "textDocument/didClose";
    if (!opened && !changed && !closed)
        return;

    const std::string* uri = find_string(message, {"params", "textDocument", "uri"});
    if (!uri)
        return; // declined by its handler, changes nothing
    const std::filesystem::path path = uri_to_path(*uri);
    // A file the last compile did not read may be new to the project, which is then scanned
    // again: the main thread tells (confirm) when it was not.
    std::shared_ptr<const DefinitionSnapshot> known = published();
    if (!known || !known->compiled(path))
        barrier = seq;

    if (closed) {
        texts.open.erase(path);
        texts.closed.insert_or_assign(path, seq);
        return;
    }
    const std::string* text = opened ? find_string(message, {"params", "textDocument", "text"})
                                     : full_document_text(message);
    if (!text)
        return;
    texts.closed.erase(path);
    texts.open.insert_or_assign(path, EditorTexts::Text{*text, print_of(*text)});
}

std::optional<std::vector<Location>> EarlyAnswers::definition(const json& message) {
    std::shared_ptr<const DefinitionSnapshot> current = answering();
    if (!current)
        return std::nullopt;
    const std::optional<DocumentPosition> position = find_document_position(message);
    if (!position)
        return std::nullopt; // its handler declines it
    return current->definition(position->path, position->line, position->character, texts);
}

std::optional<EarlyAnswers::CompletionInput> EarlyAnswers::completion(const json& message) {
    std::shared_ptr<const DefinitionSnapshot> current = answering();
    if (!current || !current->modules())
        return std::nullopt;
    const std::optional<DocumentPosition> position = find_document_position(message);
    if (!position)
        return std::nullopt;
    // The main thread answers for a document that no root unit holds or it does not hold.
    auto held = texts.open.find(position->path);
    if (held == texts.open.end() || !current->in_project(position->path))
        return std::nullopt;
    return CompletionInput{line_at(held->second.text, line_index(position->line)), position->line,
                           position->character, current->modules()};
}

} // namespace brevant
