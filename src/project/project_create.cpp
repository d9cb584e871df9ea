// Creating the project for a folder: its principal root unit, its ".hdl-project" settings
// and the first scan of its root units.
#include <exception>
#include <new>

#include <spdlog/spdlog.h>

#include "project/paths.h"
#include "project/project.h"
#include "project/scanned_files.h"

namespace brevant {

namespace {

/// Project::create's work, which may throw.
nonstd::expected<std::shared_ptr<Project>, std::string>
create_project(const std::filesystem::path& requested) {
    // A relative path is taken against the server's working folder once, here: the
    // project's folder then has one spelling, the absolute one under which the editor names
    // its files.
    const std::filesystem::path path = requested_path(requested);
    // First of all, so that the new project's units are walked from the disk.
    reset_scanned_files();

    auto project = std::make_shared<Project>();
    project->principal_unit = make_root_unit(path, true);
    // The key is the path as given, normalised by its text but not made canonical: links
    // stay, so that files keep the names the editor knows them by.
    project->root_units.emplace(path, project->principal_unit);

    if (!path_exists(path))
        return nonstd::make_unexpected(std::string("Path does not exist"));

    spdlog::info("Creating project for path: {}", path.native());
    if (!project->load_dotfile(true))
        return nonstd::make_unexpected(std::string("Failed to load dotfile"));
    return project;
}

} // namespace

nonstd::expected<std::shared_ptr<Project>, std::string>
Project::create(const std::filesystem::path& requested) {
    // Whatever stops the creation, the editor must hear of it and the server serve on: a
    // failure here is one more reason not to open the project. Unwinding has freed what
    // the project took; the files listed so far go too.
    try {
        return create_project(requested);
    }
    catch (const std::bad_alloc&) {
        reset_scanned_files();
        spdlog::error("Creating the project ran out of memory: {}", requested.native());
        return nonstd::make_unexpected(std::string(PROJECT_NEEDS_MORE_MEMORY));
    }
    catch (const std::exception& error) {
        reset_scanned_files();
        spdlog::error("Cannot create the project for {}: {}", requested.native(), error.what());
        return nonstd::make_unexpected(std::string(error.what()));
    }
}

} // namespace brevant
