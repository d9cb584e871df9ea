// The dispatcher, which maps each message's "method" to its handler, and the handlers and
// notification builders it calls: declared here, defined by topic in the files that each
// group below names.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "project/diagnostic_record.h"
#include "server/reply.h"

namespace slang::ast {
class Compilation;
}

namespace brevant {

class EarlyAnswers;
class LanguageClient;
class LLMClient;

/// Set when the editor has sent "shutdown", never cleared: from then on the editor may
/// close the connection at any moment, and "exit" ends the process with status 0. One
/// session per process; lock-free, so that the signal handler can read it.
extern std::atomic<bool> shutdown_requested;
static_assert(std::atomic<bool>::is_always_lock_free);

/// Whether a message of `method` may change what a compile reads or how its answers are
/// found (the project, its settings, its scan); false for unknown methods, which change
/// nothing, and for the document notifications, whose effect depends on the document.
bool changes_the_project(std::string_view method);

// Thread contract:
// - handle() and every handler run on the main thread, one message at a time.
// - answer_ahead() runs on the transport's reader thread, for every message as it is read.
//   It reads only `client` and `takes_snippets`, and works on `early_answers`, which keeps
//   its own lock against the snapshot that find_and_report() hands it on the main thread.
// - send_llm_chunk/send_llm_eof, and send_warning for a failed assistant request or one
//   whose answer lost events, run on the assistant's worker thread (through the callbacks
//   installed on the LLMClient).
//   They read only `client`, which is set at construction and never changed;
//   LanguageClient::send serialises the writes.
class PacketHandler {
public:
    explicit PacketHandler(std::weak_ptr<LanguageClient> client);
    ~PacketHandler();
    PacketHandler(const PacketHandler&) = delete;
    PacketHandler& operator=(const PacketHandler&) = delete;

    // Dispatch, "shutdown", "exit" and sending (packet_handler.cpp).

    /// Dispatches by "method"; false when the message was not handled. Each handler that
    /// takes the message is handed its Reply, through which a request gets exactly one
    /// response, whatever its handler did.
    /// `seq` numbers the messages in the order they were read (from 1; 0 when the caller
    /// does not count them).
    bool handle(const nlohmann::json& message, uint64_t seq = 0) const;

    /// Reader thread: follows message number `seq` as it is read and, when the main thread
    /// is `busy` (handling a message or compiling), answers a definition or completion
    /// request that the last finished compile can answer. True when the message was answered
    /// here and must not be handled again.
    bool answer_ahead(const nlohmann::json& message, uint64_t seq, bool busy) const;

    /// Set once "exit" has been handled: the status the process ends with (0 after a
    /// "shutdown", 1 without).
    std::optional<int> exit_status() const;
    bool handle_shutdown() const;
    bool handle_exit() const;

    /// Frames the message and writes it while holding a strong reference to the client;
    /// false, with nothing written, when the client is gone.
    bool send(const nlohmann::json& message) const;
    /// Writes an already framed message the same way.
    bool send_framed(std::string_view framed) const;

    // "initialize" (initialize_handler.cpp).
    bool handle_initialize(const nlohmann::json& message, Reply& reply) const;

    // Find-and-report: pending warnings, a fresh compile, one publication per file; and
    // "textDocument/diagnostic" (report_handlers.cpp).
    bool find_and_report() const;
    bool publish_diagnostics(const std::vector<DiagnosticRecord>& diagnostics) const;
    /// Publishes, as last published, the list of each document opened since the last
    /// publication.
    bool publish_opened() const;
    /// Publishes one empty list for each file of `published` (what an earlier project
    /// published).
    bool clear_published(
        const std::map<std::filesystem::path, std::vector<DiagnosticRecord>>& published) const;
    bool send_warning(std::string_view text) const;
    bool handle_document_diagnostic(const nlohmann::json& message, Reply& reply) const;

    // Coalescing of queued edits (coalescing.cpp).
    /// Ends a document handler: find-and-report now or, when more messages already wait on
    /// the input, once they have been handled, so that a run of edits compiles once.
    bool report_change() const;
    /// Runs the find-and-report that the current project has due, if any.
    bool settle_due_publication() const;
    /// Work done while the editor sends nothing: the due find-and-report.
    void use_idle_time() const;
    /// Hands what the latest compile leaves for requests answered while the next one runs
    /// (its module list and definition snapshot) to `early_answers`.
    void hand_over_compile() const;
    /// Before dispatching a message that must see the due publication, runs it.
    void settle_before(const nlohmann::json& message, std::string_view method) const;
    /// True when another message already waits on the client's input.
    bool input_waiting() const;

    // Project and documents (document_handlers.cpp).
    bool handle_set_project_path(const nlohmann::json& message, Reply& reply) const;
    bool handle_reload_dot_file() const;
    /// "recompile": the disk is scanned afresh, then find-and-report.
    bool handle_recompile() const;
    bool handle_did_open(const nlohmann::json& message, Reply& reply) const;
    bool handle_did_change(const nlohmann::json& message, Reply& reply) const;
    bool handle_did_close(const nlohmann::json& message, Reply& reply) const;

    // Completion (completion_handler.cpp), definition and diagnostic names
    // (query_handlers.cpp).
    bool handle_completion(const nlohmann::json& message, Reply& reply) const;
    bool handle_definition(const nlohmann::json& message, Reply& reply) const;
    bool handle_get_diagnostic_strings_for_line(const nlohmann::json& message, Reply& reply) const;

    // Project settings (settings_handlers.cpp).
    bool handle_include_resource(const nlohmann::json& message, Reply& reply) const;
    bool handle_exclude_resource(const nlohmann::json& message, Reply& reply) const;
    bool handle_set_macros(const nlohmann::json& message, Reply& reply) const;
    bool handle_add_root_unit(const nlohmann::json& message, Reply& reply) const;
    bool handle_remove_root_unit(const nlohmann::json& message, Reply& reply) const;
    bool send_project_structure_changed() const;
    /// After ".hdl-project" was read: a "backend/warning" when it could not be, and those
    /// of warn_of_rejected_macros.
    void warn_of_loaded_settings() const;
    /// Sends a "backend/warning" for each macro of the project that the compiler rejects.
    void warn_of_rejected_macros() const;

    // Assistant (llm_handlers.cpp).
    bool handle_llm_request(const nlohmann::json& message, Reply& reply) const;
    bool send_llm_chunk(std::string_view chunk) const;
    bool send_llm_eof(std::string_view response, std::string_view prompt) const;

private:
    std::weak_ptr<LanguageClient> client;
    std::unique_ptr<LLMClient> llm_client;
    std::unique_ptr<EarlyAnswers> early_answers;

    // The session's state besides `shutdown_requested`, set by "initialize" and "exit" on
    // the main thread; mutable because handling a message is const towards everything else
    // of the handler.

    /// Whether the editor said, in the session's first "initialize", that it takes
    /// snippets; read by the reader thread too, when it answers a completion.
    mutable std::atomic<bool> takes_snippets{true};
    /// Set by the session's first "initialize".
    mutable bool client_described = false;
    /// The status "exit" asks for; empty until it has been handled.
    mutable std::optional<int> exit_requested;
    /// The number of the last message whose changes the project holds: a compile started
    /// now sees every message up to it.
    mutable uint64_t applied_seq = 0;
};

} // namespace brevant
