// Compiles the project through slang: the targets of every root unit, one syntax tree per
// file (kept from one compile to the next where nothing they depend on changed), with the
// editor's unsaved texts and the include directories of the units' headers, elaborated
// together as one compilation unit.
#include "compile/compile.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include <spdlog/spdlog.h>

#include <slang/ast/Compilation.h>
#include <slang/syntax/SyntaxTree.h>
#include <slang/text/SourceManager.h>
#include <slang/util/Bag.h>

#include "compile/published_warnings.h"
#include "compile/target_trees.h"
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

/// What a compile reads: the targets in order, the editor's texts, the include folders and
/// the project's macros.
struct CompileInputs {
    std::vector<fs::path> targets;
    TargetTrees::UnsavedTexts unsaved;
    ParseSettings settings;
};

/// The inputs of a compile of the project now; `logged` says what they are made of in the
/// log, as a compile does.
CompileInputs compile_inputs(const Project& project, bool logged) {
    CompileInputs inputs;
    inputs.settings.macros = project.macros;
    inputs.settings.include_dirs = project.include_dirs();
    for (const auto& [unit_path, unit] : ordered_units(project)) {
        if (logged)
            spdlog::info("Handling root unit: {}", unit_path.string());
        for (const auto& [path, text] : unit->buffers) {
            // slang finds a loaded file by its resolved path, so the unsaved text is filed
            // under that path too; under any other spelling it would never replace the
            // disk's text.
            if (!inputs.unsaved.try_emplace(resolved_path(path), &text).second && logged)
                spdlog::warn("Compilation: file already in source manager cache: {}",
                             path.string());
        }
        inputs.targets.insert(inputs.targets.end(), unit->target_files.begin(),
                              unit->target_files.end());
    }
    std::stable_sort(inputs.targets.begin(), inputs.targets.end(),
                     [&project](const fs::path& a, const fs::path& b) {
                         return project.file_priority(a) > project.file_priority(b);
                     });
    return inputs;
}

/// A compilation together with the trees it was made of: they refer to their source
/// manager and to the trees whose macros they were given, all of which must outlive it.
struct CompiledDesign {
    std::vector<std::shared_ptr<const TargetTree>> trees;
    slang::ast::Compilation compilation;

    CompiledDesign(const slang::Bag& options, const slang::SourceLibrary* library)
        : compilation(options, library) {}
};

slang::Bag compilation_options(const Project& project) {
    slang::ast::CompilationOptions options;
    // Every diagnostic the project should see is reported, however many errors come before
    // it, in files whose diagnostics are never published among others.
    options.errorLimit = 0;
    // Declarations outside any module reach the files after the one that makes them, as
    // if all files were one text.
    options.flags |= slang::ast::CompilationFlags::SingleCompilationUnit;
    options.droppedDiagnostics = unpublished_codes(project.project_suppressions);
    slang::Bag bag;
    bag.set(options);
    return bag;
}

} // namespace

void add_include_dirs(const std::vector<fs::path>& headers, std::vector<fs::path>& dirs) {
    // A set beside the list: a project has hundreds of include folders and thousands of
    // headers.
    std::set<fs::path> listed(dirs.begin(), dirs.end());
    auto add = [&](const fs::path& dir) {
        if (listed.insert(dir).second)
            dirs.push_back(dir);
    };
    for (const auto& header : headers) {
        // A status that cannot be read (a folder on the way we may not enter) just
        // means "not a folder" here.
        std::error_code ec;
        if (fs::is_directory(header, ec)) {
            dirs.push_back(header);
            listed.insert(header);
        }
        if (header.has_parent_path()) {
            add(header.parent_path());
            if (header.parent_path().has_parent_path())
                add(header.parent_path().parent_path());
        }
    }
}

nonstd::expected<Project::Compilation, std::string> Project::compile() {
    if (cached_compilation) {
        spdlog::info("Compilation: using cached compilation!");
        return cached_compilation;
    }

    // The indexes of the last compilation go before the new one takes memory.
    indexes = {};
    if (!target_trees)
        target_trees = std::make_shared<TargetTrees>();

    const CompileInputs inputs = compile_inputs(*this, true);
    const std::vector<fs::path>& targets = inputs.targets;
    target_names.clear();
    for (const auto& target : targets)
        target_names.push_back(target.string());

    auto trees = target_trees->update(targets, inputs.unsaved, inputs.settings, releasing_trees);
    compiled_layout.emplace(layout(), macros);
    touched_documents.clear();
    source_manager = target_trees->source_manager();
    source_library = target_trees->source_library();
    if (targets.empty()) {
        spdlog::error("No target files found for compilation");
        return nonstd::make_unexpected(std::string(COMPILE_FAILED));
    }
    if (trees.empty()) {
        spdlog::error("Failed to add syntax tree for target files");
        return nonstd::make_unexpected(std::string(COMPILE_FAILED));
    }

    auto design =
        std::make_shared<CompiledDesign>(compilation_options(*this), source_library.get());
    for (const auto& tree : trees)
        design->compilation.addSyntaxTree(tree->tree);
    design->trees = std::move(trees);
    cached_compilation = Compilation(design, &design->compilation);
    return cached_compilation;
}

const std::vector<fs::path>& Project::include_dirs() const {
    LayoutDerived& derived = layout_derived();
    if (!derived.include_dirs) {
        derived.include_dirs.emplace();
        for (const auto& [unit_path, unit] : ordered_units(*this))
            add_include_dirs(unit->header_files, *derived.include_dirs);
    }
    return *derived.include_dirs;
}

bool Project::diagnostics_current() {
    if (!collected_from || !target_trees || *collected_from != diagnostics_source(*this))
        return false;
    // Since the last compile only the editor's texts changed: only the documents it touched
    // are looked at, so that a message that compiles nothing costs next to nothing on a
    // project of thousands of files. A file changed on the disk behind the editor's back is
    // read by the next compile.
    if (compiled_layout && compiled_layout->first == layout() &&
        compiled_layout->second == macros) {
        std::vector<fs::path> files;
        TargetTrees::UnsavedTexts unsaved;
        for (const fs::path& document : touched_documents) {
            const fs::path& file = files.emplace_back(resolved_path(document));
            std::shared_ptr<RootUnit> unit = find_root_unit(document);
            if (!unit)
                continue;
            if (auto text = unit->buffers.find(document); text != unit->buffers.end())
                unsaved.emplace(file, &text->second);
        }
        return target_trees->would_read_alike(files, unsaved);
    }
    const CompileInputs inputs = compile_inputs(*this, false);
    return target_trees->would_keep_all(inputs.targets, inputs.unsaved, inputs.settings);
}

DiagnosticsSource diagnostics_source(const Project& project) {
    DiagnosticsSource source;
    source.trees_update = project.target_trees ? project.target_trees->updates() : 0;
    source.excluded_paths = project.excluded_paths;
    for (const DiagnosticRecord& suppression : project.project_suppressions)
        source.suppressions.push_back(suppression.code);
    for (const auto& [path, unit] : project.root_units)
        source.root_units.emplace_back(path, unit->principal);
    return source;
}

int32_t Project::file_priority(const fs::path& path) const {
    auto it = file_priorities.find(path);
    return it == file_priorities.end() ? DEFAULT_FILE_PRIORITY : it->second;
}

void Project::set_file_priority(const fs::path& path, int32_t priority) {
    file_priorities[path] = priority;
    ++layout_version; // the order of the targets
}

} // namespace brevant
