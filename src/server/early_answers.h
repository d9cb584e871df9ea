// Requests answered while the server is busy with a compile, from the last finished one:
// definitions, as the compile of the newest texts will answer them, and completions, from the
// newest text of the cursor's line and the last compile's modules. A request that cannot be
// answered that way waits for the main thread, as every other request does.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "compile/definition_snapshot.h"
#include "project/places.h"

namespace brevant {

// Thread contract:
// - publish(), confirm() and withdraw() run on the main thread, while the transport's
//   reader thread may be in any of the others. The snapshot is immutable once published
//   (what it works out later it guards itself); the slot that holds it, and the number of
//   the last message whose changes it reflects, are guarded by `mutex`.
// - observe(), definition() and completion() run on the reader thread only, in the order
//   the messages were read; the editor's texts and `barrier` are that thread's alone.
class EarlyAnswers {
public:
    /// Hands over the snapshot of a finished compile that saw every message up to number
    /// `covered` (messages are numbered from 1 in the order they were read).
    void publish(std::shared_ptr<const DefinitionSnapshot> snapshot, uint64_t covered);
    /// After message number `seq` a compile would read what the last one read: the messages
    /// since then changed nothing it reads.
    void confirm(uint64_t seq);
    /// Lets go of the snapshot, and of the trees it holds, until the next is published.
    void withdraw();

    /// Follows message number `seq` as it is read, before it is queued or answered: keeps
    /// the newest text of each document the editor holds, and notes a message after which
    /// no earlier compile may answer until the main thread has judged it: one that
    /// `changes_project`, or a document message about a file the last compile did not read.
    void observe(const nlohmann::json& message, std::string_view method, uint64_t seq,
                 bool changes_project);

    /// The locations for a "textDocument/definition" request; empty when the request must
    /// wait for the main thread.
    std::optional<std::vector<Location>> definition(const nlohmann::json& message);

    /// What a "textDocument/completion" request is answered from: the newest text of the
    /// cursor's line and the last compile's modules; empty when it must wait.
    struct CompletionInput {
        std::string line_text;
        uint64_t line = 0;
        uint64_t character = 0;
        std::shared_ptr<const std::vector<ModuleInfo>> modules;
    };
    std::optional<CompletionInput> completion(const nlohmann::json& message);

private:
    /// The snapshot last published.
    std::shared_ptr<const DefinitionSnapshot> published() const;
    /// The snapshot that may answer now; null while a message it did not see may change the
    /// answer. Forgets the closed documents whose closing the snapshot's compile saw.
    std::shared_ptr<const DefinitionSnapshot> answering();

    mutable std::mutex mutex;
    std::shared_ptr<const DefinitionSnapshot> snapshot; // guarded by `mutex`
    uint64_t covered = 0;                               // guarded by `mutex`

    EditorTexts texts;
    /// The last message that no earlier snapshot can answer after.
    uint64_t barrier = 0;
};

} // namespace brevant
