// A design whose files all parse cleanly compiles to the same diagnostics and the same
// definitions with one syntax tree per file as with all files parsed as one tree, the way
// slang compiles a list of files by default.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <tuple>

#include <fmt/format.h>

#include <slang/ast/Compilation.h>
#include <slang/syntax/SyntaxTree.h>
#include <slang/text/SourceManager.h>
#include <slang/util/Bag.h>

#include "compile/published_warnings.h"
#include "project/project.h"
#include "support/temp_dir.h"

namespace brevant {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

/// (file, line, column, code name) of a diagnostic.
using Place = std::tuple<std::string, size_t, size_t, std::string>;

// Collects each published-kind diagnostic as a (normalised full path, line, column, code name)
// tuple. Because it is a set, the order in which the two compilations report diagnostics, and any
// repeats, make no difference.
std::set<Place> published_places(slang::ast::Compilation& compilation) {
    const slang::SourceManager& sources = *compilation.getSourceManager();
    std::set<Place> places;
    for (const slang::Diagnostic& diagnostic : compilation.getAllDiagnostics()) {
        if (!is_published_kind(diagnostic.code))
            continue;
        // Resolves a location inside a macro expansion to the file text it came from, so both
        // compilations are compared on file positions.
        slang::SourceLocation location = sources.getFullyExpandedLoc(diagnostic.location);
        // Normalising lexically lets two spellings of the same path compare equal.
        places.emplace(sources.getFullPath(location.buffer()).lexically_normal().string(),
                       sources.getLineNumber(location), sources.getColumnNumber(location),
                       std::string(slang::toString(diagnostic.code)));
    }
    return places;
}

// Definition names as a set, so the comparison ignores order and repeats.
std::set<std::string> definition_names(const slang::ast::Compilation& compilation) {
    std::set<std::string> names;
    for (const slang::ast::Symbol* definition : compilation.getDefinitions())
        names.emplace(definition->name);
    return names;
}

// Keeps the source manager and library next to the compilation that reads them. Members are
// destroyed in reverse order, so the compilation goes first, then the library, then the sources.
struct OneTree {
    slang::SourceManager sources;
    slang::SourceLibrary library;
    std::unique_ptr<slang::ast::Compilation> compilation;
    // Stays true until any diagnostic from the single parse is an error.
    bool parsed_cleanly = true;
};

/// The project's targets, include folders and macros compiled as one tree, as slang does.
std::unique_ptr<OneTree> compile_as_one_tree(const Project& project) {
    auto one = std::make_unique<OneTree>();
    // The include folders are copied from the project's own library, so headers resolve the same
    // way in both compilations.
    one->library.isDefault = true;
    one->library.includeDirs = project.source_library->includeDirs;
    slang::ast::CompilationOptions options;
    options.errorLimit = 0;
    slang::Bag bag;
    bag.set(options);
    slang::parsing::PreprocessorOptions preprocessor;
    // The project's macros become predefines of the one tree, the same macros the per-file compile
    // is given.
    preprocessor.predefines = project.macros;
    slang::Bag parse_options;
    parse_options.set(preprocessor);
    std::vector<slang::SourceBuffer> buffers;
    for (const std::string& target : project.target_names)
        buffers.push_back(*one->sources.readSource(target, &one->library));
    // All buffers are parsed as a single tree, so a macro or directive in one file reaches every
    // file after it.
    auto tree = slang::syntax::SyntaxTree::fromBuffers(buffers, one->sources, parse_options);
    for (const auto& diagnostic : tree->diagnostics())
        one->parsed_cleanly &= !diagnostic.isError();
    one->compilation = std::make_unique<slang::ast::Compilation>(bag, &one->library);
    one->compilation->addSyntaxTree(tree);
    return one;
}

// Compiles the folder's project both ways and expects the same published diagnostics and
// definition names.
void expect_same_as_one_tree(const fs::path& folder) {
    auto created = Project::create(folder);
    ASSERT_TRUE(created) << folder;
    Project& project = **created;
    auto compiled = project.compile();
    ASSERT_TRUE(compiled) << folder;
    auto one = compile_as_one_tree(project);
    // Only a design without parse errors is expected to match, so an unclean one stops here.
    ASSERT_TRUE(one->parsed_cleanly) << folder << " is not a clean design";
    EXPECT_EQ(published_places(**compiled), published_places(*one->compilation)) << folder;
    EXPECT_EQ(definition_names(**compiled), definition_names(*one->compilation)) << folder;
}

TEST(OneTreeEquivalence, FixtureProjects) {
    const fs::path fixtures = std::getenv("TESSIVA_FIXTURES");
    for (const char* name : {"complete_project", "complete_dependency", "diag_project",
                             "suppressions", "settings_project", "documents"}) {
        TempDir dir;
        fs::copy(fixtures / name, dir.path() / name, fs::copy_options::recursive);
        // Each fixture is copied to a temporary folder and given an empty "{}" .hdl-project there,
        // so the fixture folder itself is left as it is.
        std::ofstream(dir.path() / name / ".hdl-project") << "{}";
        expect_same_as_one_tree(dir.path() / name);
    }
}

TEST(OneTreeEquivalence, GeneratedDesign) {
    const fs::path fixtures = std::getenv("TESSIVA_FIXTURES");
    TempDir dir;
    const std::string command =
        fmt::format("python3 '{}' '{}' > /dev/null", (fixtures / "generate_design.py").string(),
                    (dir.path() / "design").string());
    // The generator's output is discarded, and any nonzero exit fails the test before comparing.
    ASSERT_EQ(std::system(command.c_str()), 0);
    expect_same_as_one_tree(dir.path() / "design");
}

} // namespace
} // namespace brevant
