// Fuzzes the ".hdl-project" reader, and the writer with it: whatever the file holds, it loads
// (as settings or as nothing), and what is written back reads back to the same settings.
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "project/project.h"
#include "quiet_log.h"

namespace {

namespace fs = std::filesystem;
using brevant::Project;

std::shared_ptr<Project> project;

struct Settings {
    std::vector<std::string> macros;
    std::vector<fs::path> imports;
    std::vector<std::string> suppressions;
    std::vector<fs::path> excluded;

    bool operator==(const Settings&) const = default;
};

Settings settings_of(const Project& p) {
    Settings settings{p.macros, {}, {}, p.excluded_paths};
    for (const auto& [root, unit] : p.root_units)
        settings.imports.push_back(root);
    for (const auto& suppression : p.project_suppressions)
        settings.suppressions.push_back(suppression.code);
    return settings;
}

void write_file(const fs::path& file, std::string_view text) {
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(text.data(), text.size());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    brevant::fuzz::use_quiet_log();
    // A folder in memory where there is one: each input is written and read twice.
    std::string folder =
        (fs::exists("/dev/shm") ? "/dev/shm" : fs::temp_directory_path().native()) +
        "/tessiva-fuzz-XXXXXX";
    if (!mkdtemp(folder.data()))
        std::abort();
    write_file(fs::path(folder) / ".hdl-project", "{}");
    auto created = Project::create(folder);
    if (!created)
        std::abort();
    project = *created;
    // The folder goes with the process.
    std::atexit([] { fs::remove_all(project->principal_unit->root); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path file = project->principal_unit->root / ".hdl-project";
    write_file(file, std::string_view(reinterpret_cast<const char*>(data), size));
    if (!project->load_dotfile(false))
        std::abort();
    const Settings loaded = settings_of(*project);
    if (project->write_dotfile()) {
        if (!project->load_dotfile(false) || settings_of(*project) != loaded)
            std::abort();
    }
    return 0;
}
