// Go-to-definition: from an instantiation's module name to the declarations of that name,
// and from an include directive to the files its name can denote.
#include <algorithm>
#include <system_error>

#include <spdlog/spdlog.h>

#include <slang/ast/Compilation.h>
#include <slang/text/SourceLocation.h>

#include "compile/construct_index.h"
#include "compile/definition_snapshot.h"
#include "project/project.h"
#include "project/spellings.h"

namespace brevant {

namespace {

struct Hit {
    ConstructType type;
    std::string name;
};

/// The editor's character and the record's columns both count UTF-16 code units.
bool covers(const ConstructRecord& record, uint64_t line, uint64_t character) {
    return record.start_line == line && record.end_line == line &&
           record.start_column <= character && character <= record.end_column;
}

std::optional<Hit> construct_at(const FileConstructs& constructs, uint64_t line,
                                uint64_t character) {
    const std::pair<ConstructType, const std::vector<ConstructRecord>*> kinds[] = {
        {ConstructType::HIERARCHY_INSTANTIATION, &constructs.instantiations},
        {ConstructType::INCLUDE_DIRECTIVE, &constructs.includes},
    };
    for (const auto& [type, records] : kinds) {
        for (const ConstructRecord& record : *records) {
            spdlog::debug("Checking construct: {} at {}:{}-{}:{}", record.name, record.start_line,
                          record.start_column, record.end_line, record.end_column);
            if (covers(record, line, character))
                return Hit{type, record.name};
        }
    }
    return std::nullopt;
}

/// The file that the compile opens for an include directive of `includer` naming `name`,
/// looked for as slang looks for it: an absolute name as it stands, else from the
/// includer's folder first and then from each include folder in turn. Found on disk, so
/// that a header the scan does not list (excluded, or new since the last scan) is found as
/// the compile finds it. Empty when none of the places holds the file.
std::filesystem::path file_the_compile_includes(const Project& project,
                                                const std::filesystem::path& includer,
                                                std::string_view name) {
    const std::filesystem::path written(name);
    std::vector<std::filesystem::path> candidates;
    if (written.is_absolute()) {
        candidates.push_back(written);
    }
    else {
        candidates.push_back(includer.parent_path() / written);
        if (project.source_library) {
            for (const std::filesystem::path& folder : project.source_library->includeDirs)
                candidates.push_back(folder / written);
        }
    }
    for (const std::filesystem::path& candidate : candidates) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec))
            return candidate.lexically_normal();
    }
    return {};
}

} // namespace

std::vector<Location> include_locations(const Project& project,
                                        const std::filesystem::path& includer,
                                        const std::string& name) {
    std::vector<Location> locations;
    for (const auto& [unit_path, unit] : project.root_units) {
        const std::set<std::filesystem::path> files =
            included_by_name(unit->include_names, includer, name);
        if (files.empty()) {
            spdlog::warn("Include directive not found: {}", name);
            continue;
        }
        for (const std::filesystem::path& file : files)
            locations.push_back(file_start(file));
    }
    const std::filesystem::path opened = file_the_compile_includes(project, includer, name);
    const bool listed = std::ranges::any_of(locations, [&](const Location& location) {
        return location.path.lexically_normal() == opened;
    });
    if (!opened.empty() && !listed)
        locations.push_back(file_start(opened));
    return locations;
}

std::vector<Location> Project::find_definition(const std::filesystem::path& path, uint64_t line,
                                               uint64_t character) {
    spdlog::info("Looking up symbol at: {}:{}:{}", path.native(), line, character);
    auto compilation = compile();
    if (!compilation) {
        spdlog::error("Failed to compile project");
        return {};
    }

    ConstructIndex& index = construct_index(*compilation);
    // The index knows files by the compiler's names; the editor by the project's.
    std::optional<Hit> hit =
        construct_at(index.file(**compilation, resolved_path(path)), line, character);
    if (!hit) {
        spdlog::info("Construct not found");
        return {};
    }

    // The directive lies in the requested file, which is thus the includer.
    if (hit->type == ConstructType::INCLUDE_DIRECTIVE)
        return include_locations(*this, path, hit->name);

    spdlog::info("construct found: {}", hit->name);
    std::vector<Location> locations;
    PathSpellings spellings(*this);
    for (const ConstructRecord& record : index.declarations(**compilation, hit->name)) {
        spdlog::info("Construct type: {}", construct_type_name(ConstructType::MODULE_DECLARATION));
        locations.push_back(location_of(record, spellings));
    }
    return locations;
}

} // namespace brevant
