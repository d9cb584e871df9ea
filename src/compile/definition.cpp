// Go-to-definition: from an instantiation's module name to the declarations of that name,
// and from an include directive to the files its name can denote.
#include <spdlog/spdlog.h>

#include <slang/ast/Compilation.h>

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

} // namespace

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

    std::vector<Location> locations;
    if (hit->type == ConstructType::INCLUDE_DIRECTIVE) {
        for (const auto& [unit_path, unit] : root_units) {
            auto files = unit->include_names.find(hit->name);
            if (files == unit->include_names.end()) {
                spdlog::warn("Include directive not found: {}", hit->name);
                continue;
            }
            for (const std::filesystem::path& file : files->second)
                locations.push_back(file_start(file));
        }
        return locations;
    }

    spdlog::info("construct found: {}", hit->name);
    PathSpellings spellings(*this);
    for (const ConstructRecord& record : index.declarations(**compilation, hit->name)) {
        spdlog::info("Construct type: {}", construct_type_name(ConstructType::MODULE_DECLARATION));
        locations.push_back(location_of(record, spellings));
    }
    return locations;
}

} // namespace brevant
