// The indexes kept with the cached compilation: matched to it, and built at the first ask.
#include <spdlog/spdlog.h>

#include <slang/ast/Compilation.h>

#include "compile/construct_index.h"
#include "project/elapsed.h"
#include "project/project.h"

namespace brevant {

Project::CompilationIndexes& Project::indexes_of(const Compilation& compilation) {
    if (indexes.compilation.lock() != compilation) {
        indexes = {};
        indexes.compilation = compilation;
    }
    return indexes;
}

ConstructIndex& Project::construct_index(const Compilation& compilation) {
    CompilationIndexes& kept = indexes_of(compilation);
    if (!kept.constructs) {
        auto start = std::chrono::system_clock::now();
        kept.constructs = std::make_shared<ConstructIndex>(*compilation);
        spdlog::info("Construct index of {} parts made in {}ms", kept.constructs->part_count(),
                     milliseconds_since(start));
    }
    return *kept.constructs;
}

} // namespace brevant
