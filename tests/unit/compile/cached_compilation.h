// Builds a slang compilation straight from files on disk and stores it as a project's
// cached compilation, so the module list and go-to-definition can be tested without a
// project scan. All files are parsed as one syntax tree, as the project's compile does.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include <slang/ast/Compilation.h>
#include <slang/syntax/SyntaxTree.h>
#include <slang/text/SourceManager.h>

#include "project/project.h"

namespace brevant::testing {

inline void cache_compilation(Project& project, const std::vector<std::filesystem::path>& files) {
    project.source_manager = std::make_shared<slang::SourceManager>();
    std::vector<std::string> names;
    for (const auto& file : files)
        names.push_back(file.string());
    std::vector<std::string_view> views(names.begin(), names.end());
    auto tree = slang::syntax::SyntaxTree::fromFiles(views, *project.source_manager);
    ASSERT_TRUE(tree.has_value()) << "cannot parse the test sources";
    auto compilation = std::make_shared<slang::ast::Compilation>();
    compilation->addSyntaxTree(*tree);
    project.cached_compilation = compilation;
}

} // namespace brevant::testing
