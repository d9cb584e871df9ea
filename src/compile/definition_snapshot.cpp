// The definition snapshot of a compile, and the answers given from it.
#include "compile/definition_snapshot.h"

#include <algorithm>
#include <chrono>

#include <spdlog/spdlog.h>

#include <slang/syntax/SyntaxTree.h>
#include <slang/text/SourceManager.h>

#include "compile/construct_index.h"
#include "project/elapsed.h"
#include "project/file_scanner.h"
#include "project/paths.h"
#include "project/regular_file.h"
#include "project/spellings.h"

namespace brevant {

namespace fs = std::filesystem;

// Answers go-to-definition from a finished compile's kept syntax trees while the next compile
// runs. definition() takes the mutex, and changed_targets then compares each editor or disk text
// with the compiled text by its print. design_with reparses only the changed targets into a
// construct index, definitions_at looks the position up there, and unchanged_where checks that
// every file in the answer still holds the text the design used. Any step that meets a change the
// trees alone cannot follow returns empty, so the request waits for the compile. Resolved paths,
// the compiled-file table, prints, reparsed trees and indexes are worked out on first need and
// cached in mutable members.
TextPrint print_of(std::string_view text) {
    return {text.size(), std::hash<std::string_view>{}(text)};
}

DefinitionSnapshot::DefinitionSnapshot(std::shared_ptr<const TargetTrees::Trees> trees,
                                       DefinitionContext context, std::vector<fs::path> roots,
                                       std::shared_ptr<const std::vector<ModuleInfo>> modules)
    : trees(std::move(trees)), context(std::move(context)), roots(std::move(roots)),
      module_list(std::move(modules)) {}

DefinitionSnapshot::~DefinitionSnapshot() = default;

const std::string& DefinitionSnapshot::resolved(const fs::path& path) const {
    // try_emplace inserts an empty entry on the first ask, so resolved_path runs once per path;
    // the returned reference stays valid because unordered_map keeps its nodes in place across
    // rehashes.
    auto [entry, added] = resolved_paths.try_emplace(path.native());
    if (added)
        entry->second = resolved_path(path).native();
    return entry->second;
}

std::unordered_map<std::string, DefinitionSnapshot::CompiledFile>&
DefinitionSnapshot::files() const {
    if (compiled_files)
        return *compiled_files;
    // Built once, on the first ask, from the files of every tree, keyed by the compiler's path; a
    // path met in two trees with different texts is marked uncertain.
    compiled_files.emplace();
    for (size_t index = 0; index < trees->size(); ++index) {
        const std::vector<TreeConstructs::File>& read = (*trees)[index]->constructs()->files();
        for (const TreeConstructs::File& text : read) {
            auto [entry, added] = compiled_files->try_emplace(text.path);
            CompiledFile& file = entry->second;
            if (added)
                file.text = text.text;
            else if (file.text != text.text)
                file.uncertain = true;
        }
        // The tree's own text comes first.
        if (!read.empty())
            (*compiled_files)[read.front().path].target = index;
    }
    return *compiled_files;
}

TextPrint DefinitionSnapshot::compiled_print(CompiledFile& file) const {
    // A file read twice with different texts: its print matches no text.
    if (file.uncertain)
        return TextPrint{static_cast<size_t>(-1), 0};
    // The print is computed once and kept in the entry, which is why the entry is taken by
    // non-const reference.
    if (!file.print)
        file.print = print_of(file.text);
    return *file.print;
}

bool DefinitionSnapshot::compiled(const fs::path& path) const {
    std::lock_guard lock(mutex);
    // With no trees the answer is false before the file table is built.
    return !trees->empty() && files().contains(resolved(path));
}

bool DefinitionSnapshot::in_project(const fs::path& path) const {
    // Plain containment of the editor's path in each root; the path is not passed through
    // resolved().
    return std::ranges::any_of(roots, [&](const fs::path& root) { return is_within(path, root); });
}

std::optional<std::map<size_t, std::string>>
DefinitionSnapshot::changed_targets(const EditorTexts& texts) const {
    std::map<size_t, std::string> changed;
    // False when the change is one the trees alone cannot follow.
    auto follow = [&](const fs::path& path, const std::string& text, TextPrint print) {
        auto file = files().find(resolved(path));
        // A file the compile did not read: the main thread has judged that it changes
        // nothing a compile reads, or answers are held back until it has.
        if (file == files().end() || compiled_print(file->second) == print)
            return true;
        if (!file->second.target)
            return false; // a header: every tree that includes it would be parsed anew
        // Keyed by tree index, so two editor paths that resolve to one target leave the text seen
        // last.
        changed.insert_or_assign(*file->second.target, text);
        return true;
    };
    for (const auto& [path, held] : texts.open) {
        if (!follow(path, held.text, held.print))
            return std::nullopt;
    }
    // Closed documents are compared by their disk text, skipping those open again or never
    // compiled, whose disk text could not have fed the compile.
    for (const auto& [path, seq] : texts.closed) {
        if (texts.open.contains(path) || !files().contains(resolved(path)))
            continue;
        std::string disk;
        // A true result from the read gives up the whole answer rather than guessing the file's
        // text.
        if (read_regular_file(path, disk))
            return std::nullopt;
        if (!follow(path, disk, print_of(disk)))
            return std::nullopt;
    }
    return changed;
}

std::shared_ptr<const TargetTree>
DefinitionSnapshot::reparsed(size_t index, const std::string& text,
                             const std::shared_ptr<const TargetTree>& previous) const {
    // A kept reparse is reused only for the same text print and the same previous tree pointer,
    // since reparse is given the tree before it; if the tree at index 2 is swapped, an unchanged
    // text at index 3 is parsed again.
    const TextPrint print = print_of(text);
    auto kept = reparsed_targets.find(index);
    if (kept != reparsed_targets.end() && kept->second.print == print &&
        kept->second.previous == previous.get())
        return kept->second.tree;
    auto tree = TargetTrees::reparse(*(*trees)[index], previous, text);
    // One entry per index: the newest reparse replaces the older one.
    reparsed_targets.insert_or_assign(index, Reparsed{print, previous.get(), tree});
    return tree;
}

std::shared_ptr<ConstructIndex>
DefinitionSnapshot::design_with(const std::map<size_t, std::string>& changed) const {
    if (changed.empty()) {
        // With nothing changed, the index over the compiled trees is built once and shared by
        // every later request.
        if (!compiled_index) {
            std::vector<std::shared_ptr<const TreeConstructs>> constructs;
            constructs.reserve(trees->size());
            for (const auto& tree : *trees)
                constructs.push_back(tree->constructs());
            compiled_index = std::make_shared<ConstructIndex>(std::move(constructs));
        }
        return compiled_index;
    }

    // A copy of the shared pointers, so swapping in reparsed trees leaves the snapshot's trees
    // untouched. Because changed is an ordered map, indexes run upward and design[index - 1]
    // already holds its reparsed tree when that target changed too.
    TargetTrees::Trees design = *trees;
    for (const auto& [index, text] : changed) {
        const TargetTree& old = *(*trees)[index];
        // Other include lines may make other files targets, or targets included files: the
        // project is scanned again before the compile.
        const CompiledFile& file = files().at(resolved(old.path));
        if (include_line_names(file.text) != include_line_names(text))
            return nullptr;
        auto tree = reparsed(index, text, index > 0 ? design[index - 1] : nullptr);
        // Other macros or directives left to the files after it: those are parsed anew too.
        if (tree->leaves != old.leaves && index + 1 < design.size())
            return nullptr;
        design[index] = std::move(tree);
    }

    // The reparsed trees' pointers name the design: the same reparses served from the cache give
    // equal pointers and reuse design_index, while any new reparse builds a fresh index.
    std::vector<const TargetTree*> chosen;
    for (const auto& [index, text] : changed)
        chosen.push_back(design[index].get());
    if (design_index && chosen == design_trees)
        return design_index;
    std::vector<std::shared_ptr<const TreeConstructs>> constructs;
    constructs.reserve(design.size());
    for (const auto& tree : design)
        constructs.push_back(tree->constructs());
    design_trees = std::move(chosen);
    design_index = std::make_shared<ConstructIndex>(std::move(constructs));
    return design_index;
}

bool DefinitionSnapshot::unchanged_where(const std::vector<Location>& locations,
                                         const EditorTexts& texts,
                                         const std::map<size_t, std::string>& changed) const {
    for (const Location& location : locations) {
        auto file = files().find(resolved(location.path));
        // Each location is checked against the compiled text of its file, because the answer may
        // point into a file that changed outside the editor after the compile.
        if (file == files().end())
            continue; // not compiled: the include-name index named it
        if (file->second.target && changed.contains(*file->second.target))
            continue; // the design holds its newest text
        // A file the editor does not hold may have changed on the disk since.
        TextPrint now;
        // An open document's print is used as the editor sent it, without reading the disk.
        if (auto held = texts.open.find(location.path); held != texts.open.end()) {
            now = held->second.print;
        }
        else {
            std::string disk;
            if (read_regular_file(location.path, disk))
                return false;
            now = print_of(disk);
        }
        // An uncertain file's print matches nothing, so an answer pointing into it is never given.
        if (now != compiled_print(file->second))
            return false;
    }
    return true;
}

std::optional<std::vector<Location>>
DefinitionSnapshot::definition(const fs::path& path, uint64_t line, uint64_t character,
                               const EditorTexts& texts) const {
    std::lock_guard lock(mutex);
    if (trees->empty())
        return std::nullopt;
    // Order matters: the changed targets decide the design, and the design gives the locations
    // that unchanged_where then checks.
    std::optional<std::map<size_t, std::string>> changed = changed_targets(texts);
    if (!changed)
        return std::nullopt;
    std::shared_ptr<ConstructIndex> design = design_with(*changed);
    if (!design)
        return std::nullopt;
    std::vector<Location> locations = definitions_at(*design, context, path, line, character);
    if (!unchanged_where(locations, texts, *changed))
        return std::nullopt;
    return locations;
}

std::shared_ptr<const DefinitionSnapshot> make_definition_snapshot(Project& project) {
    const auto started = std::chrono::system_clock::now();
    std::shared_ptr<const TargetTrees::Trees> trees =
        project.target_trees ? project.target_trees->current() : nullptr;
    if (!trees || trees->empty())
        return nullptr;
    std::vector<fs::path> roots;
    for (const auto& [root, unit] : project.root_units)
        roots.push_back(root);
    std::shared_ptr<const std::vector<ModuleInfo>> modules;
    // Modules are listed only from a cached compilation; without one, modules() returns null.
    if (project.cached_compilation)
        modules = project.indexes_of(project.cached_compilation).modules;
    auto snapshot = std::make_shared<const DefinitionSnapshot>(
        std::move(trees), definition_context(project), std::move(roots), std::move(modules));
    // tree_count is read back from the snapshot, since trees was moved into it.
    spdlog::info("Definition snapshot of {} trees made in {}ms", snapshot->tree_count(),
                 milliseconds_since(started));
    return snapshot;
}

} // namespace brevant
