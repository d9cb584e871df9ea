// The dispatcher: maps each message's "method" to its handler. Home of every request
// handler and every builder of replies and notifications.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "project/diagnostic_record.h"

namespace brevant {

class LanguageClient;
class LLMClient;

/// Set when the editor has sent "shutdown", never cleared: from then on the editor may
/// close the connection at any moment, and "exit" ends the process with status 0. One
/// session per process; lock-free, so that the signal handler can read it.
extern std::atomic<bool> shutdown_requested;
static_assert(std::atomic<bool>::is_always_lock_free);

// Thread contract:
// - handle() and every handler run on the main thread, one message at a time.
// - send_llm_chunk/send_llm_eof, and send_warning for a failed assistant request, run on
//   the assistant's worker thread (through the callbacks installed on the LLMClient).
//   They read only `client`, which is set at construction and never changed;
//   LanguageClient::send serialises the writes.
class PacketHandler {
public:
    explicit PacketHandler(std::weak_ptr<LanguageClient> client);
    ~PacketHandler();
    PacketHandler(const PacketHandler&) = delete;
    PacketHandler& operator=(const PacketHandler&) = delete;

    /// Dispatches by "method"; false when the message was not handled. A request (a
    /// message with an "id") gets exactly one response, whatever its handler did.
    bool handle(const nlohmann::json& message) const;

    /// Set once "exit" has been handled: the status the process ends with (0 after a
    /// "shutdown", 1 without).
    std::optional<int> exit_status() const;

    // "initialize"
    bool handle_initialize(const nlohmann::json& message) const;

    // "shutdown" and "exit"
    bool handle_shutdown() const;
    bool handle_exit() const;

    // Find-and-report: pending warnings, a fresh compile, one publication per file.
    bool find_and_report() const;
    bool publish_diagnostics(const std::vector<DiagnosticRecord>& diagnostics) const;
    bool send_warning(std::string_view text) const;
    // "textDocument/diagnostic"
    bool handle_document_diagnostic(const nlohmann::json& message) const;

    // Coalescing of queued edits.
    /// Ends a document handler: find-and-report now or, when more messages already wait on
    /// the input, once they have been handled, so that a run of edits compiles once.
    bool report_change() const;
    /// Runs the find-and-report that the current project has due, if any.
    bool settle_due_publication() const;
    /// Work done while the editor sends nothing: the due find-and-report, then the module
    /// list of the latest compilation, so the first completion after an edit need not
    /// make it.
    void use_idle_time() const;
    /// Before dispatching a message that must see the due publication, runs it.
    void settle_before(const nlohmann::json& message, std::string_view method) const;
    /// True when another message already waits on the client's input.
    bool input_waiting() const;

    // Project and documents.
    bool handle_set_project_path(const nlohmann::json& message) const;
    bool handle_reload_dot_file() const;
    /// "recompile": the disk is scanned afresh, then find-and-report.
    bool handle_recompile() const;
    bool handle_did_open(const nlohmann::json& message) const;
    bool handle_did_change(const nlohmann::json& message) const;
    bool handle_did_close(const nlohmann::json& message) const;

    // Completion, definition and diagnostic names.
    bool handle_completion(const nlohmann::json& message) const;
    bool handle_definition(const nlohmann::json& message) const;
    bool handle_get_diagnostic_strings_for_line(const nlohmann::json& message) const;

    // Project settings.
    bool handle_include_resource(const nlohmann::json& message) const;
    bool handle_exclude_resource(const nlohmann::json& message) const;
    bool handle_set_macros(const nlohmann::json& message) const;
    bool handle_add_root_unit(const nlohmann::json& message) const;
    bool handle_remove_root_unit(const nlohmann::json& message) const;
    bool send_project_structure_changed() const;
    /// Sends a "backend/warning" for each macro of the project that the compiler rejects.
    void warn_of_rejected_macros() const;

    // Assistant.
    bool handle_llm_request(const nlohmann::json& message) const;
    bool send_llm_chunk(std::string_view chunk) const;
    bool send_llm_eof(std::string_view response, std::string_view prompt) const;

    /// Frames the message and writes it while holding a strong reference to the client;
    /// false, with nothing written, when the client is gone.
    bool send(const nlohmann::json& message) const;
    /// Writes an already framed message the same way.
    bool send_framed(std::string_view framed) const;
    /// Sends make_reply(request, result); a request without "id" gets no reply, and
    /// neither does one that has had its response.
    bool send_reply(const nlohmann::json& request, nlohmann::json result) const;
    /// The same for a result already written as compact JSON text.
    bool send_reply_text(const nlohmann::json& request, std::string_view result_text) const;
    /// Sends make_error(request, code, text) under the same rules.
    bool send_error(const nlohmann::json& request, int code, std::string_view text) const;
    /// Declines a message whose parameters are unusable: logs "Invalid <word> request: {}"
    /// (nothing when `word` is empty), answers a request with INVALID_PARAMS, and returns
    /// false.
    bool decline_invalid(const nlohmann::json& message, std::string_view word = {}) const;

private:
    /// The message is a request that has not had its response yet.
    bool owes_response(const nlohmann::json& request) const;

    std::weak_ptr<LanguageClient> client;
    std::unique_ptr<LLMClient> llm_client;

    /// What the editor said of itself in the session's first "initialize".
    struct ClientCapabilities {
        /// False when completion items must carry plain text instead of snippets.
        bool snippet_support = true;
    };
    /// Empty until the first "initialize"; set on the main thread only.
    mutable std::optional<ClientCapabilities> client_capabilities;

    // The session's state (besides `shutdown_requested`), changed by the dispatcher and
    // the "exit" handler on the main thread only; mutable because handling a message is
    // const towards everything else of the handler.
    /// The message being handled has had its response.
    mutable bool answered = false;
    mutable std::optional<int> exit_requested;
};

} // namespace brevant
