// The project settings that the editor changes: dependent root units, excluded paths and
// predefined macros. Each operation checks its argument, changes the model, rescans where
// the set of files changes and writes ".hdl-project" back.
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "project/paths.h"
#include "project/project.h"
#include "project/scanned_files.h"

namespace brevant {

namespace fs = std::filesystem;

namespace {

constexpr const char* PATH_DOES_NOT_EXIST = "Path does not exist";
constexpr const char* PATH_NOT_ACCESSIBLE = "Path cannot be accessed";
constexpr const char* FAILED_TO_WRITE_DOTFILE = "Failed to write dotfile";

/// Why a request cannot use the path: it does not exist, or its existence cannot be told
/// (a parent folder without search permission, for example: refused rather than guessed).
/// Each case is logged with the path. Empty when something exists at the path.
std::optional<std::string> existence_error(const fs::path& path) {
    std::error_code error;
    bool found = fs::exists(path, error);
    if (error) {
        spdlog::error("Cannot access path: {} ({})", path.native(), error.message());
        return PATH_NOT_ACCESSIBLE;
    }
    if (!found) {
        spdlog::warn("Path does not exist: {}", path.native());
        return PATH_DOES_NOT_EXIST;
    }
    return std::nullopt;
}

/// Writes ".hdl-project" for the root-unit requests, which report a failed write as their
/// error.
std::optional<std::string> dotfile_write_error(const Project& project) {
    if (project.write_dotfile())
        return std::nullopt;
    spdlog::error("Failed to write dotfile");
    return FAILED_TO_WRITE_DOTFILE;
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
    if (existence_error(path))
        return nullptr;
    return unit;
}

/// The settings that reading ".hdl-project" replaces, kept so that a request that fails
/// half-way can put the project back as it was before the request.
struct SettingsSnapshot {
    std::vector<DiagnosticRecord> project_suppressions;
    std::map<fs::path, std::shared_ptr<RootUnit>> root_units;
    std::vector<std::string> macros;
    std::vector<fs::path> excluded_paths;

    explicit SettingsSnapshot(const Project& project)
        : project_suppressions(project.project_suppressions), root_units(project.root_units),
          macros(project.macros), excluded_paths(project.excluded_paths) {}

    void restore(Project& project) {
        project.project_suppressions = std::move(project_suppressions);
        project.root_units = std::move(root_units);
        project.macros = std::move(macros);
        project.excluded_paths = std::move(excluded_paths);
    }
};

/// Appends to `excluded` every entry of `folder` that must stay excluded while `included`
/// (which lies within `folder`) becomes visible again: walking down towards `included`,
/// each folder on the way is replaced by its other entries, depth first in listing order.
/// False, with the folder logged, when a folder cannot be listed.
bool exclude_siblings(const fs::path& folder, const fs::path& included,
                      std::vector<fs::path>& excluded) {
    std::error_code error;
    fs::file_status status = fs::status(folder, error);
    if (fs::is_regular_file(status))
        return true;

    fs::directory_iterator entries(folder, error);
    if (error) {
        spdlog::error("Cannot list folder: {} ({})", folder.native(), error.message());
        return false;
    }
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
        const fs::path entry = entries->path();
        if (is_within(included, entry)) {
            if (entry != included && !exclude_siblings(entry, included, excluded))
                return false;
        }
        else if (!is_within(entry, included)) {
            excluded.push_back(entry);
        }
    }
    if (error) {
        spdlog::error("Cannot list folder: {} ({})", folder.native(), error.message());
        return false;
    }
    return true;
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
    const fs::path path = normal_path_from(working_folder(), requested);
    if (auto error = existence_error(path))
        return error;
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

    auto unit = std::make_shared<RootUnit>();
    unit->root = path;
    unit->stale = true;
    unit->principal = false;
    root_units[path] = std::move(unit);

    reset_scanned_files();
    scan_root_units();

    return dotfile_write_error(*this);
}

std::optional<std::string> Project::remove_root_unit(const fs::path& requested) {
    const fs::path path = normal_path_from(working_folder(), requested);
    if (auto error = existence_error(path))
        return error;
    auto unit = find_root_unit(path);
    if (!unit) {
        spdlog::warn("Path is not a compilation root: {}", path.native());
        return "Path is not a compilation root";
    }
    if (unit->principal) {
        spdlog::warn("Cannot remove principal root unit: {}", path.native());
        return "Cannot remove principal root unit";
    }

    // A path strictly inside a dependent root names no unit: nothing is removed, and the
    // file is written all the same.
    root_units.erase(path);

    return dotfile_write_error(*this);
}

bool Project::exclude_path(const fs::path& requested) {
    const fs::path path = normal_path_from(working_folder(), requested);
    auto unit = unit_of_existing_path(*this, path);
    if (!unit)
        return false;
    if (!load_dotfile(false)) {
        spdlog::error("Failed to load dotfile");
        return false;
    }
    if (is_within_any(path, excluded_paths)) {
        spdlog::warn("Path is already excluded: {}", path.native());
        scan_units_made_afresh(*this);
        return true;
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
    excluded_paths = std::move(excluded);

    unit->stale = true;
    scan_root_units();
    return write_dotfile();
}

bool Project::include_resource(const fs::path& requested) {
    const fs::path path = normal_path_from(working_folder(), requested);
    auto unit = unit_of_existing_path(*this, path);
    if (!unit)
        return false;

    SettingsSnapshot before(*this);
    if (!load_dotfile(false)) {
        spdlog::error("Failed to load dotfile");
        return false;
    }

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
        if (!exclude_siblings(*ancestor, path, excluded)) {
            // Half an inclusion would leave the sibling entries visible; keep the project
            // exactly as it was before the request instead.
            before.restore(*this);
            return false;
        }
    }

    excluded_paths = std::move(excluded);
    unit->stale = true;
    scan_root_units();
    return write_dotfile();
}

bool Project::set_macros(const std::vector<std::pair<std::string, std::string>>& pairs) {
    if (!load_dotfile(false)) {
        spdlog::error("Failed to load dotfile");
        return false;
    }

    macros.clear();
    for (const auto& [name, value] : pairs)
        macros.push_back(value.empty() ? name : fmt::format("{}={}", name, value));

    scan_units_made_afresh(*this);
    return write_dotfile();
}

} // namespace brevant
