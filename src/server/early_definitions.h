// Definition requests answered while the server is busy: from the snapshot of the last
// finished compile, when the newest text of the document names a module or include that
// the compile knows and the files the answer points into have not changed since. Every
// other request waits for the compile, as before.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "project/places.h"

namespace brevant {

struct DefinitionSnapshot;

// Thread contract:
// - publish() runs on the main thread, after a compile, while the transport's reader
//   thread may be in observe() or answer(). The snapshot is immutable once published; the
//   slot that holds it, and the number of the last message that compile saw, are guarded
//   by `mutex`, and answer() works on its own reference to the snapshot.
// - observe() and answer() run on the reader thread only, in the order the messages were
//   read; the editor's texts and `barrier` are that thread's alone.
class EarlyDefinitions {
public:
    /// Hands over the snapshot of a finished compile that saw every message up to number
    /// `covered` (messages are numbered from 1 in the order they were read).
    void publish(std::shared_ptr<const DefinitionSnapshot> snapshot, uint64_t covered);

    /// Follows message number `seq` as it is read, before it is queued or answered: keeps
    /// the newest text of each document the editor has sent, and notes a message after
    /// which no snapshot made before it may answer (a project or setting changed, a file
    /// new to the last compile).
    void observe(const nlohmann::json& message, std::string_view method, uint64_t seq);

    /// The locations for a "textDocument/definition" request when the last snapshot can
    /// answer it; empty when the request must wait for the main thread.
    std::optional<std::vector<Location>> answer(const nlohmann::json& message) const;

private:
    std::shared_ptr<const DefinitionSnapshot> current() const;

    mutable std::mutex mutex;
    std::shared_ptr<const DefinitionSnapshot> snapshot; // guarded by `mutex`
    uint64_t covered = 0;                               // guarded by `mutex`

    /// The editor's newest texts, of the documents it opened or changed and still holds.
    std::unordered_map<std::filesystem::path, std::string> texts;
    /// The last message that no earlier snapshot can answer after.
    uint64_t barrier = 0;
};

} // namespace brevant
