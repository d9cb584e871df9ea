// What go-to-definition and completion need of one finished compile, kept apart from the
// compilation so that requests can be answered from it while the next compile runs: the
// compile's syntax trees (which the next compile keeps where their texts did not change),
// how the project spells its files and names its includes, and the module list.
//
// A definition is answered as the next compile will answer it: the targets whose newest
// text differs from the compiled one are parsed anew, exactly as the compile would parse
// them, and the answer is looked up in the design made of those trees and the kept ones.
// Where a compile could see more than that (a header changed, an include line added, the
// macros a file leaves changed), the request waits for the compile.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "compile/definition.h"
#include "compile/target_trees.h"
#include "project/places.h"
#include "project/project.h"

namespace brevant {

class ConstructIndex;

/// A print of a text, to tell whether a file still holds the text it was compiled from.
struct TextPrint {
    size_t size = 0;
    size_t hash = 0;
    bool operator==(const TextPrint&) const = default;
};

TextPrint print_of(std::string_view text);

/// The editor's texts as the messages that carry them were read.
struct EditorTexts {
    struct Text {
        std::string text;
        TextPrint print;
    };
    /// The documents the editor holds, by the path it names them by.
    std::unordered_map<std::filesystem::path, Text> open;
    /// Documents closed since the compile began, whose compiled text may have been the
    /// editor's: the disk's text is theirs now. With the number of the message that closed
    /// each.
    std::map<std::filesystem::path, uint64_t> closed;
};

// Thread contract: made on the main thread by make_definition_snapshot, then handed over and
// only read. What it works out at the first ask (the compiled files and their prints, the
// construct index, the trees parsed anew) is guarded by `mutex`; the trees it holds are
// never changed, and their source manager takes texts from any thread.
class DefinitionSnapshot {
public:
    DefinitionSnapshot(std::shared_ptr<const TargetTrees::Trees> trees, DefinitionContext context,
                       std::vector<std::filesystem::path> roots,
                       std::shared_ptr<const std::vector<ModuleInfo>> modules);
    ~DefinitionSnapshot();

    /// What go-to-definition will answer at `path`, `line`, `character` once the newest
    /// texts are compiled; empty when that cannot be told without the compile.
    std::optional<std::vector<Location>> definition(const std::filesystem::path& path,
                                                    uint64_t line, uint64_t character,
                                                    const EditorTexts& texts) const;

    /// Whether the compile read a text of the file that the editor names `path`.
    bool compiled(const std::filesystem::path& path) const;
    /// Whether a root unit of the project holds `path` (the editor's name of a file).
    bool in_project(const std::filesystem::path& path) const;
    /// The compile's modules, for completion; null when they were not listed.
    const std::shared_ptr<const std::vector<ModuleInfo>>& modules() const {
        return module_list;
    }
    size_t tree_count() const {
        return trees->size();
    }

private:
    /// A file whose text the compile read.
    struct CompiledFile {
        std::string_view text;
        /// Read twice with different texts: no text is vouched for.
        bool uncertain = false;
        /// The index of the tree parsed from it, for a target.
        std::optional<size_t> target;
        std::optional<TextPrint> print;
    };
    /// A target parsed anew from a newer text.
    struct Reparsed {
        TextPrint print;
        const TargetTree* previous = nullptr;
        std::shared_ptr<const TargetTree> tree;
    };

    /// The compiler's name of the file the editor names `path`, as the text files() is keyed by.
    const std::string& resolved(const std::filesystem::path& path) const;
    std::unordered_map<std::string, CompiledFile>& files() const;
    TextPrint compiled_print(CompiledFile& file) const;
    /// The newest texts of the compiled targets whose text changed, by tree index; empty
    /// when a file that is not a target changed.
    std::optional<std::map<size_t, std::string>> changed_targets(const EditorTexts& texts) const;
    /// The index of the design with the changed targets parsed anew; null when a compile
    /// could read more than those trees.
    std::shared_ptr<ConstructIndex> design_with(const std::map<size_t, std::string>& changed) const;
    std::shared_ptr<const TargetTree>
    reparsed(size_t index, const std::string& text,
             const std::shared_ptr<const TargetTree>& previous) const;
    /// Whether every location lies in a file that holds what the design was made of.
    bool unchanged_where(const std::vector<Location>& locations, const EditorTexts& texts,
                         const std::map<size_t, std::string>& changed) const;

    const std::shared_ptr<const TargetTrees::Trees> trees;
    const DefinitionContext context;
    const std::vector<std::filesystem::path> roots;
    const std::shared_ptr<const std::vector<ModuleInfo>> module_list;

    mutable std::mutex mutex;
    mutable std::unordered_map<std::string, std::string> resolved_paths;
    mutable std::optional<std::unordered_map<std::string, CompiledFile>> compiled_files;
    mutable std::shared_ptr<ConstructIndex> compiled_index;
    mutable std::unordered_map<size_t, Reparsed> reparsed_targets;
    /// The index of the last design assembled with reparsed trees, and those trees.
    mutable std::vector<const TargetTree*> design_trees;
    mutable std::shared_ptr<ConstructIndex> design_index;
};

/// The snapshot of the project's latest compile: its trees, and the module list of its
/// cached compilation when one was made; null before the first compile.
std::shared_ptr<const DefinitionSnapshot> make_definition_snapshot(Project& project);

} // namespace brevant
