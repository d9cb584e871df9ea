// Go-to-definition: from an instantiation's module name to the declarations of that name,
// and from an include directive to the files its name can denote.
#include <algorithm>

#include <spdlog/spdlog.h>

#include "compile/construct_index.h"
#include "compile/definition.h"
#include "project/file_scanner.h"
#include "project/project.h"
#include "project/spellings.h"

namespace brevant {

Location file_start(const std::filesystem::path& path) {
    return Location{path, Range{}};
}

Location location_of(const ConstructRecord& record, PathSpellings& spellings) {
    return Location{spellings.spelled(record.path), Range{{record.start_line, record.start_column},
                                                          {record.end_line, record.end_column}}};
}

std::vector<Location> include_locations(const IncludeIndexes& indexes,
                                        const std::filesystem::path& includer,
                                        const std::string& name,
                                        const std::optional<std::filesystem::path>& opened) {
    std::vector<Location> locations;
    for (const std::shared_ptr<const IncludeNameIndex>& index : indexes) {
        const std::set<std::filesystem::path> files = included_by_name(*index, includer, name);
        if (files.empty()) {
            spdlog::warn("Include directive not found: {}", name);
            continue;
        }
        for (const std::filesystem::path& file : files)
            locations.push_back(file_start(file));
    }
    // The file the compile read for the directive (an excluded header, one made after the
    // scan), as the parse found it: beside the includer or in an include folder.
    const bool listed = opened && std::ranges::any_of(locations, [&](const Location& location) {
                            return location.path.lexically_normal() == *opened;
                        });
    if (opened && !listed)
        locations.push_back(file_start(*opened));
    return locations;
}

IncludeIndexes include_indexes(const Project& project) {
    IncludeIndexes indexes;
    for (const auto& [unit_path, unit] : project.root_units)
        indexes.push_back(unit->include_names);
    return indexes;
}

std::vector<Location> definitions_at(ConstructIndex& index, const DefinitionContext& context,
                                     const std::filesystem::path& path, uint64_t line,
                                     uint64_t character) {
    // The index knows files by the compiler's names; the editor by the project's.
    const std::filesystem::path file = resolved_path(path);
    std::optional<ConstructHit> hit = construct_at(index.file(file), line, character);
    if (!hit) {
        spdlog::info("Construct not found");
        return {};
    }

    PathSpellings spellings(context.spellings);
    // The directive lies in the requested file, which is thus the includer.
    if (hit->type == ConstructType::INCLUDE_DIRECTIVE) {
        std::optional<std::filesystem::path> opened = index.opened(file, hit->name);
        if (opened)
            opened = spellings.spelled(*opened).lexically_normal();
        return include_locations(context.include_indexes, path, hit->name, opened);
    }

    spdlog::info("construct found: {}", hit->name);
    std::vector<Location> locations;
    for (const ConstructRecord& record : index.declarations(hit->name)) {
        spdlog::info("Construct type: {}", construct_type_name(ConstructType::MODULE_DECLARATION));
        locations.push_back(location_of(record, spellings));
    }
    return locations;
}

DefinitionContext definition_context(const Project& project) {
    return DefinitionContext{project.spelling_rules(), include_indexes(project)};
}

std::vector<Location> Project::find_definition(const std::filesystem::path& path, uint64_t line,
                                               uint64_t character) {
    spdlog::info("Looking up symbol at: {}:{}:{}", path.native(), line, character);
    auto compilation = compile();
    if (!compilation) {
        spdlog::error("Failed to compile project");
        return {};
    }
    return definitions_at(construct_index(*compilation), definition_context(*this), path, line,
                          character);
}

} // namespace brevant
