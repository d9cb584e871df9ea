// Handlers by which the editor opens a project, has its ".hdl-project" and its files read
// again and reports its documents: "setProjectPath", "reloadDotFile", "recompile",
// "textDocument/didOpen", "textDocument/didChange" and "textDocument/didClose".
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "project/paths.h"
#include "project/project.h"
#include "project/spellings.h"
#include "server/early_answers.h"
#include "server/message.h"
#include "server/packet_handler.h"

namespace brevant {

using nlohmann::json;

namespace {

/// What the editor is told when no project could be made for the folder: the folder and
/// what is wrong with it, from the reason Project::create gave.
std::string cannot_open_warning(std::string_view folder, std::string_view reason) {
    if (reason == "Path does not exist")
        return fmt::format("Cannot open the project: \"{}\" does not exist", folder);
    if (reason == "Failed to load dotfile")
        return fmt::format("Cannot open the project: \"{}\" holds no .hdl-project", folder);
    return fmt::format("Cannot open the project: \"{}\": {}", folder, reason);
}

} // namespace

bool PacketHandler::handle_set_project_path(const json& message, Reply& reply) const {
    const std::string* path = find_string(message, {"params", "path"});
    if (!path)
        return reply.decline_invalid("setProjectPath");
    spdlog::info("Setting project path: {}", *path);

    // What the editor shows of the old project's files stays there until it is told
    // otherwise: the new project's first publication compares with it, and a file that the
    // new project does not publish gets one empty list.
    std::map<std::filesystem::path, std::vector<DiagnosticRecord>> shown;
    if (current_project) {
        spdlog::info("Removing current project..");
        current_project->log_root_units();
        shown = std::move(current_project->published_diagnostics);
        current_project.reset();
    }
    else {
        spdlog::info("Creating new project..");
    }
    // The old project's trees go before the new project's take memory.
    early_answers->withdraw();

    // Without this the editor would show nothing at all, ever: no diagnostics and no
    // message. A request also gets it as its error.
    auto cannot_open = [&](std::string_view reason) {
        const std::string warning = cannot_open_warning(*path, reason);
        send_warning(warning);
        clear_published(shown);
        reply.error(REQUEST_FAILED, warning);
        return find_and_report(); // logs that no project is open and declines
    };
    auto created = Project::create(std::filesystem::path(*path));
    if (!created)
        return cannot_open(created.error());
    current_project = std::move(*created);
    current_project->published_diagnostics = std::move(shown);
    current_project->releasing_trees = [this] { early_answers->withdraw(); };

    // Creating the project loaded its ".hdl-project" and walked every root unit. Loading it
    // again finds the same settings and changes one thing: the dependent units are listed
    // again from the scanned-file cache, in path order rather than the walk's, and that
    // order decides what their files pass on to the project's own (macros, directives).
    // Without dependent units the second load would change nothing, and is left out.
    const bool has_dependent_units = current_project->root_units.size() > 1;
    if (has_dependent_units) {
        spdlog::debug("Now loading dotfile..");
        bool loaded = false;
        try {
            loaded = current_project->load_dotfile(true);
        }
        catch (const std::bad_alloc&) {
            current_project.reset();
            spdlog::error("Loading the project again ran out of memory");
            return cannot_open(PROJECT_NEEDS_MORE_MEMORY);
        }
        if (!loaded) {
            spdlog::error("Failed to load dotfile");
            return false;
        }
    }
    warn_of_loaded_settings();
    return find_and_report();
}

bool PacketHandler::handle_reload_dot_file() const {
    if (!current_project)
        return false;
    if (!current_project->load_dotfile(false)) {
        spdlog::error("Failed to reload dotfile");
        return false;
    }
    // A reload follows changes made outside the editor, to the files as well as to
    // ".hdl-project".
    current_project->rescan_from_disk();
    warn_of_loaded_settings();
    return find_and_report();
}

bool PacketHandler::handle_recompile() const {
    if (!current_project)
        return find_and_report(); // logs that no project is open and declines
    current_project->rescan_from_disk();
    return find_and_report();
}

bool PacketHandler::handle_did_open(const json& message, Reply& reply) const {
    if (!current_project)
        return false;
    const std::string* uri = find_string(message, {"params", "textDocument", "uri"});
    const std::string* text = find_string(message, {"params", "textDocument", "text"});
    if (!uri || !text)
        return reply.decline_invalid("didOpen");
    const std::filesystem::path path = uri_to_path(*uri);
    current_project->open_file(path, *text);
    // Under the name that its diagnostics are published by, however the editor spelled it.
    if (!path.empty()) {
        current_project->opened_unpublished.insert(
            PathSpellings(*current_project).spelled(resolved_path(path)));
    }
    return report_change();
}

bool PacketHandler::handle_did_change(const json& message, Reply& reply) const {
    if (!current_project)
        return false;
    spdlog::info("Received didChange request");
    const std::string* uri = find_string(message, {"params", "textDocument", "uri"});
    if (!uri)
        return reply.decline_invalid("didChange");
    spdlog::info(" - uri: {}", *uri);
    const std::string* text = full_document_text(message);
    if (!text)
        return reply.decline_invalid("didChange");
    current_project->change_file(uri_to_path(*uri), *text);
    return report_change();
}

bool PacketHandler::handle_did_close(const json& message, Reply& reply) const {
    if (!current_project)
        return false;
    const std::string* uri = find_string(message, {"params", "textDocument", "uri"});
    if (!uri)
        return reply.decline_invalid("didClose");
    current_project->close_file(uri_to_path(*uri));
    return report_change();
}

} // namespace brevant
