// Find-and-report: sends the project's pending warnings, recompiles, and publishes one
// "textDocument/publishDiagnostics" per file whose diagnostics changed, clearing files whose
// diagnostics are gone; documents opened since get their lists whether they changed or not.
#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <spdlog/spdlog.h>

#include "project/elapsed.h"
#include "project/paths.h"
#include "compile/definition_snapshot.h"
#include "project/project.h"
#include "project/utf8.h"
#include "server/free_memory.h"
#include "server/message.h"
#include "server/early_answers.h"
#include "server/packet_handler.h"
#include "server/protocol_types.h"

namespace brevant {

using nlohmann::json;

namespace {

constexpr std::string_view DIAGNOSTIC_SOURCE = "HDL Corvella";
constexpr int WARNING_MESSAGE_TYPE = 2;
constexpr std::string_view OUT_OF_MEMORY_WARNING =
    "The project needs more memory than is available: its diagnostics could not be brought "
    "up to date.";

using DiagnosticsByFile = std::map<std::filesystem::path, std::vector<DiagnosticRecord>>;

/// What the editor is shown of a diagnostic (its code is not published): records alike in
/// all of it are one diagnostic to the user.
using ShownAs = std::tuple<const std::filesystem::path&, uint64_t, uint64_t, uint64_t, uint64_t,
                           int32_t, std::string_view>;

ShownAs shown_as(const DiagnosticRecord& record) {
    return {record.file,          record.start.line, record.start.character, record.end.line,
            record.end.character, record.severity,   record.message};
}

/// Whether the editor is shown the same of two lists of a file's records.
bool shown_alike(const std::vector<DiagnosticRecord>& a, const std::vector<DiagnosticRecord>& b) {
    return std::ranges::equal(a, b, [](const DiagnosticRecord& x, const DiagnosticRecord& y) {
        return shown_as(x) == shown_as(y);
    });
}

const std::vector<DiagnosticRecord> NO_RECORDS;

/// The records by file, each of what the editor is shown once. Files come in path order:
/// any order would do, and a fixed one keeps the output repeatable.
DiagnosticsByFile shown_once_by_file(const std::vector<DiagnosticRecord>& diagnostics) {
    DiagnosticsByFile by_file;
    // A macro expanded several times reports the faults of its text once per expansion,
    // each copy at the same place; the editor is told of each fault once.
    std::set<ShownAs> shown;
    size_t repeated = 0;
    for (const DiagnosticRecord& record : diagnostics) {
        if (!shown.insert(shown_as(record)).second) {
            ++repeated;
            continue;
        }
        spdlog::debug("New diagnostic raw {} uri {}", record.file.string(),
                      path_to_uri(record.file));
        by_file[record.file].push_back(record);
    }
    if (repeated > 0)
        spdlog::debug("Repeated diagnostics left out: {}", repeated);
    return by_file;
}

json diagnostic_object(const DiagnosticRecord& record) {
    return json{
        {"message", valid_utf8(record.message)}, // may quote bytes of a file that are not UTF-8
        {"range", to_json(Range{record.start, record.end})},
        {"severity", record.severity},
        {"source", DIAGNOSTIC_SOURCE},
    };
}

/// The list last published for `file`; empty when it has none.
const std::vector<DiagnosticRecord>& published_list(const Project& project,
                                                    const std::filesystem::path& file) {
    auto published = project.published_diagnostics.find(file);
    return published == project.published_diagnostics.end() ? NO_RECORDS : published->second;
}

json publication(const std::filesystem::path& file, const std::vector<DiagnosticRecord>& records) {
    std::string uri = path_to_uri(file);
    spdlog::debug("The URI is: {}", uri);
    json diagnostics = json::array();
    for (const DiagnosticRecord& record : records)
        diagnostics.push_back(diagnostic_object(record));
    return make_notification(
        "textDocument/publishDiagnostics",
        json{{"diagnostics", std::move(diagnostics)}, {"uri", std::move(uri)}});
}

} // namespace

bool PacketHandler::find_and_report() const {
    std::shared_ptr<Project> project = current_project;
    if (!project) {
        spdlog::error("Find and report: No current project");
        return false;
    }

    std::vector<std::string_view> sent_once;
    for (auto& [text, sent] : project->pending_warnings) {
        spdlog::warn("Compiler warning: {}", text);
        if (sent)
            continue;
        if (!send_warning(text))
            spdlog::error("Failed to send warning: {}", text);
        // The file-limit warning leaves the map so that the next scan hitting a limit can
        // register it, and the editor hears of it, again.
        if (text == FILE_LIMIT_WARNING)
            sent_once.push_back(text);
        else
            sent = true;
    }
    for (std::string_view text : sent_once)
        project->pending_warnings.erase(text);

    // This compile covers every change made so far, put off or not.
    project->publication_due = false;
    auto start = std::chrono::system_clock::now();
    bool published = true;
    try {
        std::vector<DiagnosticRecord> diagnostics = project->collect_diagnostics();
        hand_over_compile();
        published = publish_diagnostics(diagnostics);
    }
    catch (const std::bad_alloc&) {
        // Unwinding has freed what the compile took but the compilation itself, kept once
        // it was made: it goes too, so the memory is there again for the messages below.
        // The editor keeps what it was last sent; the next change compiles afresh.
        project->cached_compilation.reset();
        spdlog::error("Compilation ran out of memory");
        if (!send_warning(OUT_OF_MEMORY_WARNING))
            spdlog::error("Failed to send warning: {}", OUT_OF_MEMORY_WARNING);
    }
    // Documents opened meanwhile are owed their lists also when nothing was published.
    published = publish_opened() && published;
    spdlog::info("Time to find and send diagnostics: {}ms", milliseconds_since(start));
    give_back_free_memory();
    return published;
}

bool PacketHandler::publish_diagnostics(const std::vector<DiagnosticRecord>& diagnostics) const {
    std::shared_ptr<Project> project = current_project;
    if (!project)
        return false;

    DiagnosticsByFile now_published = shown_once_by_file(diagnostics);
    // Only what the editor would show differently is sent: a file whose list is new or
    // differs from the one last published for it, and one empty list for a file published
    // before and clean now. The lists are referred to, not copied: moving the map into the
    // project keeps its elements where they are.
    std::map<std::filesystem::path, const std::vector<DiagnosticRecord>*> to_publish;
    size_t unchanged = 0;
    for (const auto& [file, records] : now_published) {
        if (shown_alike(records, published_list(*project, file)))
            ++unchanged;
        else
            to_publish.emplace(file, &records);
    }
    for (const auto& [file, records] : project->published_diagnostics) {
        if (now_published.contains(file))
            continue;
        spdlog::debug("Old diagnostic to clear raw {} uri {}", file.string(), path_to_uri(file));
        to_publish.emplace(file, &NO_RECORDS);
    }
    // A document opened since the last publication gets its list, changed or not.
    for (const std::filesystem::path& file : project->opened_unpublished) {
        auto now = now_published.find(file);
        to_publish.emplace(file, now == now_published.end() ? &NO_RECORDS : &now->second);
    }
    project->opened_unpublished.clear();
    spdlog::info("Diagnostics to publish: {} files; unchanged and not sent again: {} files",
                 to_publish.size(), unchanged);
    project->published_diagnostics = std::move(now_published);

    // With the client gone nobody can be told; the publication still counts as made.
    if (client.expired())
        return true;
    for (const auto& [file, records] : to_publish) {
        if (!send(publication(file, *records)))
            return false;
    }
    return true;
}

bool PacketHandler::publish_opened() const {
    std::shared_ptr<Project> project = current_project;
    if (!project)
        return false;
    const std::set<std::filesystem::path> opened = std::move(project->opened_unpublished);
    project->opened_unpublished.clear();
    if (client.expired())
        return true;
    for (const std::filesystem::path& file : opened) {
        if (!send(publication(file, published_list(*project, file))))
            return false;
    }
    return true;
}

bool PacketHandler::clear_published(
    const std::map<std::filesystem::path, std::vector<DiagnosticRecord>>& published) const {
    for (const auto& [file, records] : published) {
        if (!send(publication(file, NO_RECORDS)))
            return false;
    }
    return true;
}

// Editors that pull diagnostics keep pulled and pushed ones apart (Neovim puts them in two
// namespaces), so a report of the published diagnostics would show each one twice. The
// project's diagnostics reach the editor by publication only, for every file at once; a
// pull is answered at once with an empty report, which leaves them shown once.
bool PacketHandler::handle_document_diagnostic(const json&, Reply& reply) const {
    reply.result(json{{"kind", "full"}, {"items", json::array()}});
    return true;
}

bool PacketHandler::send_warning(std::string_view text) const {
    return send(make_notification(
        "backend/warning", json{{"message", valid_utf8(text)}, {"type", WARNING_MESSAGE_TYPE}}));
}

void PacketHandler::hand_over_compile() const {
    const std::shared_ptr<Project>& project = current_project;
    if (!project || !project->cached_compilation)
        return;
    // Both are cheap: the module list is kept per syntax tree, and the snapshot holds the
    // trees and works out the rest when a request comes.
    project->modules_of(project->cached_compilation);
    if (auto snapshot = make_definition_snapshot(*project))
        early_answers->publish(std::move(snapshot), applied_seq);
}

} // namespace brevant
