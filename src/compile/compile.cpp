// Compiles the project through slang: a fresh source manager and library with the unsaved
// texts and include directories of every root unit, and all targets as one syntax tree.
#include "compile/compile.h"

#include <algorithm>
#include <string_view>
#include <system_error>
#include <utility>

#include <spdlog/spdlog.h>

#include <slang/ast/Compilation.h>
#include <slang/parsing/Preprocessor.h>
#include <slang/syntax/SyntaxTree.h>
#include <slang/text/SourceManager.h>
#include <slang/util/Bag.h>

#include "compile/suppressions.h"
#include "project/project.h"
#include "project/spellings.h"

namespace brevant {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view COMPILE_FAILED = "Failed to add target files to compilation";

using UnitList = std::vector<std::pair<fs::path, std::shared_ptr<RootUnit>>>;

/// Dependent units in path order, then the principal unit, whatever its path.
UnitList ordered_units(const Project& project) {
    UnitList units;
    for (const auto& [path, unit] : project.root_units) {
        if (!unit->principal)
            units.emplace_back(path, unit);
    }
    if (project.principal_unit)
        units.emplace_back(project.principal_unit->root, project.principal_unit);
    return units;
}

void add_include_dirs(const RootUnit& unit, std::vector<fs::path>& dirs) {
    for (const auto& header : unit.header_files) {
        // A status that cannot be read (a folder on the way we may not enter) just
        // means "not a folder" here.
        std::error_code ec;
        if (fs::is_directory(header, ec))
            dirs.push_back(header);
        add_unique_parent(header, dirs);
        if (header.has_parent_path())
            add_unique_parent(header.parent_path(), dirs);
    }
}

void assign_unsaved_texts(const RootUnit& unit, slang::SourceManager& sources,
                          const slang::SourceLibrary& library) {
    for (const auto& [path, text] : unit.buffers) {
        if (sources.isCached(path)) {
            spdlog::warn("Compilation: file already in source manager cache: {}", path.string());
            continue;
        }
        spdlog::debug("Caching buffered file to source manager: {}", path.string());
        // slang finds a loaded file by its resolved path, so the unsaved text is filed under
        // that path too; under any other spelling it would never replace the disk's text.
        sources.assignText(resolved_path(path).string(), text, slang::SourceLocation(), &library);
    }
}

} // namespace

void add_unique_parent(const fs::path& path, std::vector<fs::path>& dirs) {
    if (!path.has_parent_path())
        return;
    fs::path parent = path.parent_path();
    if (std::find(dirs.begin(), dirs.end(), parent) == dirs.end())
        dirs.push_back(std::move(parent));
}

nonstd::expected<Project::Compilation, std::string> Project::compile() {
    if (cached_compilation) {
        spdlog::info("Compilation: using cached compilation!");
        return cached_compilation;
    }

    // The indexes of the last compilation go before the new one takes memory.
    indexes = {};
    source_manager = std::make_shared<slang::SourceManager>();
    source_library = std::make_shared<slang::SourceLibrary>();
    source_library->isDefault = true;
    auto compilation =
        std::make_shared<slang::ast::Compilation>(slang::Bag(), source_library.get());

    std::vector<fs::path> targets;
    for (const auto& [unit_path, unit] : ordered_units(*this)) {
        spdlog::info("Handling root unit: {}", unit_path.string());
        add_include_dirs(*unit, source_library->includeDirs);
        assign_unsaved_texts(*unit, *source_manager, *source_library);
        targets.insert(targets.end(), unit->target_files.begin(), unit->target_files.end());
    }

    std::stable_sort(targets.begin(), targets.end(), [this](const fs::path& a, const fs::path& b) {
        return file_priority(a) > file_priority(b);
    });

    if (!add_target_files(targets, compilation))
        return nonstd::make_unexpected(std::string(COMPILE_FAILED));

    cached_compilation = compilation;
    return compilation;
}

bool Project::add_target_files(const std::vector<fs::path>& targets, Compilation& compilation) {
    target_names.clear();
    for (const auto& target : targets)
        target_names.push_back(target.string());

    if (target_names.empty()) {
        spdlog::error("No target files found for compilation");
        return false;
    }

    // A target that cannot be read now (deleted or replaced since the scan) is left out, so
    // that one such file does not take every other file's diagnostics with it.
    std::vector<slang::SourceBuffer> buffers;
    buffers.reserve(target_names.size());
    for (const auto& name : target_names) {
        auto buffer = source_manager->readSource(fs::path(name), source_library.get());
        if (buffer)
            buffers.push_back(*buffer);
        else
            spdlog::warn("Target file cannot be read, left out of the compilation: {}: {}", name,
                         buffer.error().message());
    }
    if (buffers.empty()) {
        spdlog::error("Failed to add syntax tree for target files");
        return false;
    }

    slang::parsing::PreprocessorOptions preprocessor;
    preprocessor.predefines = macros;
    slang::Bag options;
    options.set(preprocessor);
    attach_suppression_lists(options);

    auto tree = slang::syntax::SyntaxTree::fromBuffers(buffers, *source_manager, options);
    scan_suppression_comments(*tree);
    compilation->addSyntaxTree(tree);
    return true;
}

int32_t Project::file_priority(const fs::path& path) const {
    auto it = file_priorities.find(path);
    return it == file_priorities.end() ? DEFAULT_FILE_PRIORITY : it->second;
}

void Project::set_file_priority(const fs::path& path, int32_t priority) {
    file_priorities[path] = priority;
}

} // namespace brevant
