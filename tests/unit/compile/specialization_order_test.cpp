// The order in which slang walks a parameterised class's specializations: the order they were
// made in, which depends only on the texts. A diagnostic that all of them share names the
// first one walked.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <slang/ast/Compilation.h>
#include <slang/ast/symbols/ClassSymbols.h>
#include <slang/ast/symbols/CompilationUnitSymbols.h>
#include <slang/ast/symbols/ParameterSymbols.h>

#include "compile/hand_project.h"
#include "project/project.h"

namespace brevant {
namespace {

namespace fs = std::filesystem;

TEST(SpecializationOrder, TheHolderClassesComeInTheOrderTheyWereMade) {
    const char* fixtures = std::getenv("TESSIVA_FIXTURES");
    const fs::path folder = fs::path(fixtures ? fixtures : "tests/fixtures") / "specializations";
    Project project;
    testing::add_unit(project, folder,
                      {folder / "alu.sv", folder / "kinds_pkg.sv", folder / "top.sv"}, true);

    const auto records = project.collect_diagnostics();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].message, "no member named 'width' in 'ITEM' (aka 'kind_00')");

    // top.sv makes holder #(kind_00) first, then kind_01 to kind_23.
    std::vector<std::string> made;
    for (int i = 0; i < 24; ++i)
        made.push_back((i < 10 ? "kind_0" : "kind_") + std::to_string(i));
    ASSERT_TRUE(project.cached_compilation);
    auto package = project.cached_compilation->getPackage("kinds_pkg");
    ASSERT_NE(package, nullptr);
    auto holder = package->find("holder");
    ASSERT_NE(holder, nullptr);
    std::vector<std::string> walked;
    for (const auto& specialization :
         holder->as<slang::ast::GenericClassDefSymbol>().specializations()) {
        const auto& item = specialization.as<slang::ast::ClassType>()
                               .genericParameters[0]
                               ->as<slang::ast::TypeParameterSymbol>();
        walked.emplace_back(item.targetType.getType().getCanonicalType().name);
    }
    EXPECT_EQ(walked, made);
}

} // namespace
} // namespace brevant
