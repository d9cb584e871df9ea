// The indexes kept with the cached compilation: matched to it, and built at the first ask.
#include <spdlog/spdlog.h>

#include <slang/ast/Compilation.h>

#include "compile/construct_index.h"
#include "compile/target_trees.h"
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
        // A kept tree's constructs were noted when an earlier compile's index was made.
        std::vector<std::shared_ptr<const TreeConstructs>> trees;
        for (const auto& tree : compilation->getSyntaxTrees()) {
            const TargetTree* target = target_trees ? target_trees->target_of(tree.get()) : nullptr;
            trees.push_back(target ? target->constructs()
                                   : std::make_shared<const TreeConstructs>(*tree));
        }
        kept.constructs = std::make_shared<ConstructIndex>(std::move(trees));
        spdlog::info("Construct index of {} parts made in {}ms", kept.constructs->part_count(),
                     milliseconds_since(start));
    }
    return *kept.constructs;
}

} // namespace brevant
