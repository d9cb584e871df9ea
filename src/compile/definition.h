// Go-to-definition over the syntax of a design: what stands under the cursor, the
// declarations of an instantiated name and the files an include directive names. One
// function answers for the project's last compile and for the designs assembled while the
// next compile runs, so both give the same answer for the same texts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "project/places.h"

namespace brevant {

class ConstructIndex;
class IncludeNameIndex;
class PathSpellings;
class Project;
struct ConstructRecord;
class SpellingRules;

/// The include-name indexes of the project's root units, in the order of their paths.
using IncludeIndexes = std::vector<std::shared_ptr<const IncludeNameIndex>>;

/// What a definition's answer is spelled and looked up with besides the syntax: values
/// that any thread may read.
struct DefinitionContext {
    std::shared_ptr<const SpellingRules> spellings;
    IncludeIndexes include_indexes;
};

/// The project's context as it is now.
DefinitionContext definition_context(const Project& project);
IncludeIndexes include_indexes(const Project& project);

/// The locations that go-to-definition gives at the 0-based `line` and `character` (UTF-16
/// code units) of `path` (the editor's name of the file) in the design of `index`: for an
/// instantiation, every declaration of its module name; for an include directive, the
/// files its name names.
std::vector<Location> definitions_at(ConstructIndex& index, const DefinitionContext& context,
                                     const std::filesystem::path& path, uint64_t line,
                                     uint64_t character);

/// Where a definition leads for a declaration record: its range in the project's spelling
/// of its file.
Location location_of(const ConstructRecord& record, PathSpellings& spellings);
/// Where a definition leads for a file named by an include line: the file's start.
Location file_start(const std::filesystem::path& path);
/// The files an include directive of `includer` naming `name` leads to: every file that a
/// root unit's include-name index lists under the name, and `opened`, the file the compile
/// read for it (in the project's spelling), when it is not among them.
std::vector<Location> include_locations(const IncludeIndexes& indexes,
                                        const std::filesystem::path& includer,
                                        const std::string& name,
                                        const std::optional<std::filesystem::path>& opened);

} // namespace brevant
