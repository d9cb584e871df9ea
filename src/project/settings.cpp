// The project settings that the editor changes: dependent root units, excluded paths and
// predefined macros. Each operation checks its argument, changes the model, rescans where
// the set of files changes and writes ".hdl-project" back.
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "project/paths.h"
#include "project/project.h"
#include "project/scanned_files.h"
#include "project/stored_macro.h"

namespace brevant {

namespace fs = std::filesystem;

namespace {

constexpr const char* PATH_DOES_NOT_EXIST = "Path does not exist";
constexpr const char* PATH_NOT_ACCESSIBLE = "Path cannot be accessed";

/// Something must exist at the path; the error says what the request is refused with: the
/// path does not exist, or its existence cannot be told (a parent folder without search
/// permission, for example: refused rather than guessed). Each case is logged with the path.
nonstd::expected<void, std::string> require_existing(const fs::path& path) {
    const auto exists = path_existence(path);
    if (!exists) {
        spdlog::error("Cannot access path: {} ({})", path.native(), exists.error());
        return nonstd::make_unexpected(PATH_NOT_ACCESSIBLE);
    }
    if (!*exists) {
        spdlog::warn("Path does not exist: {}", path.native());
        return nonstd::make_unexpected(PATH_DOES_NOT_EXIST);
    }
    return {};
}

/// Writes ".hdl-project" from the settings in memory. The error, logged, is the warning
/// for the editor: the caller must then take its change back, so that memory keeps what the
/// file holds and a later reading of the file loses nothing.
nonstd::expected<void, std::string> save_settings(Project& project) {
    auto written = project.write_dotfile();
    if (!written) {
        spdlog::error("Failed to write dotfile: {}", written.error());
        return nonstd::make_unexpected(fmt::format("Settings not changed: {}", written.error()));
    }
    // The write left them out of the file.
    project.missing_imports.clear();
    return {};
}

/// The refusal of every change while ".hdl-project" could not be read at its last
/// reading, logged; empty when it could. Writing would replace the user's text with
/// settings that are not the file's.
std::optional<std::string> refusal_while_unreadable(const Project& project) {
    if (!project.dotfile_problem)
        return std::nullopt;
    std::string warning =
        fmt::format("Settings not changed: {}", project.unreadable_dotfile_text());
    spdlog::error("{}", warning);
    return warning;
}

/// Reads ".hdl-project" again, without a rescan, so that a request changes the settings as
/// they are stored. Empty when it was read; otherwise the warning that refuses the request,
/// logged: the file is gone, or it cannot be read.
std::optional<std::string> reload_refusal(Project& project) {
    if (!project.load_dotfile(false)) {
        spdlog::error("Failed to load dotfile");
        return fmt::format("Settings not changed: {} does not exist",
                           project.dotfile_path().native());
    }
    return refusal_while_unreadable(project);
}

SettingsOutcome refused_and_told(std::string warning) {
    return {false, std::move(warning)};
}

/// The first steps of excluding or including a path: the scanned-file cache is emptied,
/// and the path must lie in a root unit and exist. Null, with a log line, otherwise.
std::shared_ptr<RootUnit> unit_of_existing_path(const Project& project, const fs::path& path) {
    reset_scanned_files();

    auto unit = project.find_root_unit(path);
    if (!unit) {
        spdlog::warn("Unit not found for path: {}", path.native());
        return nullptr;
    }
    if (!require_existing(path))
        return nullptr;
    return unit;
}

/// The settings that reading ".hdl-project" replaces, kept so that a request that fails
/// half-way, or cannot be saved, can put the project back as it was before the request.
struct SettingsSnapshot {
    std::vector<DiagnosticRecord> project_suppressions;
    std::map<fs::path, std::shared_ptr<RootUnit>> root_units;
    std::vector<std::string> macros;
    std::vector<fs::path> excluded_paths;
    std::map<fs::path, std::string> written_imports;
    std::map<fs::path, std::string> written_exclusions;
    std::set<fs::path> missing_imports;
    std::optional<std::string> dotfile_problem;

    explicit SettingsSnapshot(const Project& project)
        : project_suppressions(project.project_suppressions), root_units(project.root_units),
          macros(project.macros), excluded_paths(project.excluded_paths),
          written_imports(project.written_imports), written_exclusions(project.written_exclusions),
          missing_imports(project.missing_imports), dotfile_problem(project.dotfile_problem) {}

    void restore(Project& project) {
        project.project_suppressions = std::move(project_suppressions);
        project.root_units = std::move(root_units);
        project.macros = std::move(macros);
        project.excluded_paths = std::move(excluded_paths);
        project.written_imports = std::move(written_imports);
        project.written_exclusions = std::move(written_exclusions);
        project.missing_imports = std::move(missing_imports);
        project.dotfile_problem = std::move(dotfile_problem);
    }
};

/// Why a folder cannot be listed, for the log.
std::string cannot_list(const fs::path& folder, const std::error_code& error) {
    return fmt::format("Cannot list folder: {} ({})", folder.native(), error.message());
}

/// Appends to `excluded` every entry of `folder` that must stay excluded while `included`
/// (which lies within `folder`) becomes visible again: walking down towards `included`,
/// each folder on the way is replaced by its other entries, depth first in listing order.
/// The error names the folder that cannot be listed.
nonstd::expected<void, std::string> exclude_siblings(const fs::path& folder,
                                                     const fs::path& included,
                                                     std::vector<fs::path>& excluded) {
    std::error_code error;
    fs::file_status status = fs::status(folder, error);
    if (fs::is_regular_file(status))
        return {};

    fs::directory_iterator entries(folder, error);
    if (error)
        return nonstd::make_unexpected(cannot_list(folder, error));
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
        const fs::path entry = entries->path();
        if (is_within(included, entry)) {
            if (entry == included)
                continue;
            if (auto walked = exclude_siblings(entry, included, excluded); !walked)
                return walked;
        }
        else if (!is_within(entry, included)) {
            excluded.push_back(entry);
        }
    }
    if (error)
        return nonstd::make_unexpected(cannot_list(folder, error));
    return {};
}

/// Puts the new list of excluded paths in place and saves it; once saved, the unit that
/// the change lies in is rescanned. When it cannot be saved the project goes back to
/// `before`.
SettingsOutcome change_exclusions(Project& project, RootUnit& unit, std::vector<fs::path> excluded,
                                  SettingsSnapshot& before) {
    project.excluded_paths = std::move(excluded);
    if (auto saved = save_settings(project); !saved) {
        before.restore(project);
        return refused_and_told(saved.error());
    }
    unit.stale = true;
    project.scan_root_units();
    return {true, {}};
}

/// Reading ".hdl-project" marks every dependent root unit stale, and a folder that is new
/// to the file gets a unit with empty lists. An operation that reads the file but does not
/// rescan would leave such a unit empty, and the next compilation would lose every file of
/// its folder; so the stale units are scanned here, after a cache reset as when a unit is
/// added.
void scan_units_made_afresh(Project& project) {
    for (const auto& [root, unit] : project.root_units) {
        if (unit->stale) {
            reset_scanned_files();
            project.scan_root_units();
            return;
        }
    }
}

} // namespace

std::optional<std::string> Project::add_root_unit(const fs::path& requested) {
    const fs::path path = requested_path(requested);
    if (auto exists = require_existing(path); !exists)
        return exists.error();
    for (const auto& [root, unit] : root_units) {
        if (is_within(path, root)) {
            spdlog::warn("Path is already within a compilation root: {}", path.native());
            return "Path is already within a compilation root";
        }
    }
    for (const auto& [root, unit] : root_units) {
        if (is_within(root, path)) {
            spdlog::warn("Path is parent of existing compilation root: {}", root.native());
            return "Path is parent of existing compilation root";
        }
    }
    if (auto refused = refusal_while_unreadable(*this))
        return refused;

    root_units[path] = make_root_unit(path, false);
    if (auto saved = save_settings(*this); !saved) {
        root_units.erase(path);
        return saved.error();
    }

    reset_scanned_files();
    scan_root_units();
    return std::nullopt;
}

std::optional<std::string> Project::remove_root_unit(const fs::path& requested) {
    const fs::path path = requested_path(requested);
    // A dependent root goes by its name whether its folder is still on disk or not: one
    // deleted from disk would otherwise stay in ".hdl-project" for ever.
    const auto named_unit = root_units.find(path);
    const bool dependent_root =
        (named_unit != root_units.end() && !named_unit->second->principal) ||
        missing_imports.contains(path);
    if (!dependent_root) {
        if (auto exists = require_existing(path); !exists)
            return exists.error();
        auto unit = find_root_unit(path);
        if (!unit) {
            spdlog::warn("Path is not a compilation root: {}", path.native());
            return "Path is not a compilation root";
        }
        if (unit->principal) {
            spdlog::warn("Cannot remove principal root unit: {}", path.native());
            return "Cannot remove principal root unit";
        }
    }
    if (auto refused = refusal_while_unreadable(*this))
        return refused;

    // A path strictly inside a dependent root names no unit: nothing is removed, and the
    // file is written all the same.
    SettingsSnapshot before(*this);
    root_units.erase(path);
    missing_imports.erase(path);
    if (auto saved = save_settings(*this); !saved) {
        before.restore(*this);
        return saved.error();
    }
    return std::nullopt;
}

SettingsOutcome Project::exclude_path(const fs::path& requested) {
    const fs::path path = requested_path(requested);
    auto unit = unit_of_existing_path(*this, path);
    if (!unit)
        return {};
    SettingsSnapshot before(*this);
    if (auto refused = reload_refusal(*this))
        return refused_and_told(std::move(*refused));
    if (is_within_any(path, excluded_paths)) {
        spdlog::warn("Path is already excluded: {}", path.native());
        scan_units_made_afresh(*this);
        return {true, {}};
    }

    // The new exclusion covers every earlier one inside it.
    std::vector<fs::path> excluded;
    for (const fs::path& previous : excluded_paths) {
        if (is_within(previous, path))
            spdlog::debug("Removing path from excluded paths: {}", previous.native());
        else
            excluded.push_back(previous);
    }
    excluded.push_back(path);
    return change_exclusions(*this, *unit, std::move(excluded), before);
}

SettingsOutcome Project::include_resource(const fs::path& requested) {
    const fs::path path = requested_path(requested);
    auto unit = unit_of_existing_path(*this, path);
    if (!unit)
        return {};

    SettingsSnapshot before(*this);
    if (auto refused = reload_refusal(*this))
        return refused_and_told(std::move(*refused));

    std::vector<fs::path> excluded;
    for (const fs::path& previous : excluded_paths) {
        if (!is_within(previous, path))
            excluded.push_back(previous);
    }

    const fs::path* ancestor = nullptr;
    for (const fs::path& previous : excluded_paths) {
        if (is_within(path, previous)) {
            ancestor = &previous;
            break;
        }
    }
    if (ancestor) {
        std::erase(excluded, *ancestor);
        if (auto walked = exclude_siblings(*ancestor, path, excluded); !walked) {
            spdlog::error("{}", walked.error());
            // Half an inclusion would leave the sibling entries visible; keep the project
            // exactly as it was before the request instead.
            before.restore(*this);
            return {};
        }
    }

    return change_exclusions(*this, *unit, std::move(excluded), before);
}

SettingsOutcome Project::set_macros(const std::vector<std::pair<std::string, std::string>>& pairs) {
    SettingsSnapshot before(*this);
    if (auto refused = reload_refusal(*this))
        return refused_and_told(std::move(*refused));

    macros.clear();
    for (const auto& [name, value] : pairs)
        macros.push_back(stored_macro(name, value));
    if (auto saved = save_settings(*this); !saved) {
        before.restore(*this);
        return refused_and_told(saved.error());
    }

    scan_units_made_afresh(*this);
    return {true, {}};
}

} // namespace brevant
