// The syntax trees of the project's targets, one per file, kept from one compile to the next.
//
// Each target is parsed as a tree of its own, so that text left unfinished in one file is
// reported there and cannot swallow the files after it. A tree is given what the targets
// before it leave behind, as if all were one text: their macros (slang passes a tree's
// macros on to the next), and the state of `timescale, `default_nettype, `unconnected_drive,
// `celldefine and `begin_keywords (slang does not pass it on; a few lines of directives are
// parsed in front of the file). Declarations outside any module reach the later files
// through the one compilation unit that the compile puts every tree into.
//
// A compile parses only what changed: a tree is kept while its file's text and what it was
// given are the same. All trees of one generation share one source manager, which holds every
// text that they were parsed from; it only grows, so a new generation starts when the texts
// no tree uses any more outweigh those in use, and when what every tree depends on changes
// (include folders, project macros, a header's text).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <slang/text/SourceLocation.h>

#include "compile/directive_state.h"
#include "project/project.h"
#include "project/regular_file.h"

namespace slang {
class SourceManager;
struct SourceLibrary;
namespace syntax {
class SyntaxNode;
class SyntaxTree;
} // namespace syntax
} // namespace slang

namespace brevant {

struct TreeGeneration;
class TreeConstructs;

/// Which text of a file a tree was parsed from.
struct TextStamp {
    /// The editor's text, told apart by its hash and size; otherwise the disk's, told apart
    /// by the file's stamp.
    bool unsaved = false;
    uint64_t hash = 0;
    FileStamp file;

    bool operator==(const TextStamp&) const = default;
};

/// One target's tree and what it was parsed from.
struct TargetTree {
    /// Declared first, so released last: the tree refers to its source manager.
    std::shared_ptr<TreeGeneration> generation;
    std::filesystem::path path;
    TextStamp text;
    size_t text_size = 0;
    /// Fingerprints of the macros and directives given to the tree, and of those it leaves.
    uint64_t given = 0;
    uint64_t leaves = 0;
    DirectiveState directives_after;
    /// The target whose macros this tree was given. Their syntax belongs to the trees before
    /// it, which must live as long as this one.
    std::shared_ptr<const TargetTree> previous;
    /// The directives parsed in front of the file; no buffer when there were none.
    slang::SourceBuffer preamble;
    std::shared_ptr<slang::syntax::SyntaxTree> tree;

    /// What go-to-definition notes of the tree, made at the first ask, from any thread.
    std::shared_ptr<const TreeConstructs> constructs() const;

private:
    mutable std::once_flag constructs_noted;
    mutable std::shared_ptr<const TreeConstructs> noted_constructs;
};

/// What every tree of a generation is parsed with.
struct ParseSettings {
    std::vector<std::filesystem::path> include_dirs;
    std::vector<std::string> macros;

    bool operator==(const ParseSettings&) const = default;
};

class TargetTrees {
public:
    TargetTrees();
    ~TargetTrees();

    /// The editor's texts, by the path the compiler names each file by (resolved_path).
    using UnsavedTexts = std::map<std::filesystem::path, const std::string*>;

    /// The trees of `targets`, in their order; a target that cannot be read is left out with
    /// a warning.
    /// `releasing` is called before every target is parsed afresh, when the trees of the
    /// last update are let go.
    std::vector<std::shared_ptr<const TargetTree>>
    update(const std::vector<std::filesystem::path>& targets, const UnsavedTexts& unsaved,
           const ParseSettings& settings, const std::function<void()>& releasing = {});

    /// The trees of the last update, in its order; null before the first.
    using Trees = std::vector<std::shared_ptr<const TargetTree>>;
    std::shared_ptr<const Trees> current() const {
        return last_trees;
    }
    /// The target tree of the last update that holds `tree`; null for any other.
    const TargetTree* target_of(const slang::syntax::SyntaxTree* tree) const;

    /// The source manager and library of the current generation; null before the first update.
    std::shared_ptr<slang::SourceManager> source_manager() const;
    std::shared_ptr<slang::SourceLibrary> source_library() const;

    /// How many trees the last update parsed (the others were kept).
    size_t parsed_last_time() const {
        return parsed_count;
    }

    /// How many updates were made: tells the trees of one compile from those of a later one.
    uint64_t updates() const {
        return update_count;
    }

    /// True when an update with these would parse nothing and start no new source manager
    /// for a change of text: the same targets in the same order, every one of them kept
    /// with the same text, and every other file the trees read as it was.
    bool would_keep_all(const std::vector<std::filesystem::path>& targets,
                        const UnsavedTexts& unsaved, const ParseSettings& settings);

    /// The tree that an update would parse for `old`'s file if its text were `text` and the
    /// tree before it were `previous` (the one `old` was given, or one that leaves the same),
    /// parsed with `old`'s source manager and not kept. Safe on any thread while the main
    /// thread updates: it reads only what `old` and `previous` hold, and the source manager
    /// takes texts from several threads.
    static std::shared_ptr<const TargetTree> reparse(const TargetTree& old,
                                                     std::shared_ptr<const TargetTree> previous,
                                                     const std::string& text);

    /// True when an update would read each of `files` (resolved paths, the editor's texts
    /// among `unsaved`) as the last update did, whatever it reads of other files: for the
    /// files whose texts the editor alone changed since.
    bool would_read_alike(const std::vector<std::filesystem::path>& files,
                          const UnsavedTexts& unsaved) const;

    /// The modules of one of the trees, by their declaration, made as they are first asked
    /// for and kept as long as the tree; null for a tree that is not one of the current ones.
    using ModulesByDeclaration = std::unordered_map<const slang::syntax::SyntaxNode*, ModuleInfo>;
    ModulesByDeclaration* modules_of(const slang::syntax::SyntaxTree* tree);

private:
    /// Why the trees cannot be kept: empty when the current generation serves.
    std::string why_start_afresh(const std::vector<std::filesystem::path>& resolved_targets,
                                 const UnsavedTexts& unsaved, const ParseSettings& settings) const;
    /// The first file besides the targets whose text a parse would read differently now
    /// than the trees read it; empty when there is none.
    std::optional<std::filesystem::path>
    changed_text(const std::vector<std::filesystem::path>& resolved_targets,
                 const UnsavedTexts& unsaved) const;
    /// Whether a parse would read `file`, which no tree has as its own text, as the trees
    /// read it (or, for one they never read, whether the editor's text of it changes nothing).
    bool reads_alike(const std::filesystem::path& file, const UnsavedTexts& unsaved) const;
    void start_generation(const UnsavedTexts& unsaved, const ParseSettings& settings);
    const std::filesystem::path& resolved(const std::filesystem::path& target);
    /// The kept tree of a target when its text and what it is given are the same; a new
    /// parse otherwise (null when the file cannot be read).
    std::shared_ptr<const TargetTree> tree_for(const std::filesystem::path& target,
                                               const std::filesystem::path& resolved_target,
                                               const UnsavedTexts& unsaved,
                                               std::shared_ptr<const TargetTree> previous,
                                               uint64_t given);
    /// Makes `now_kept` the kept trees; the texts of those dropped count as dead.
    void replace_kept(std::map<std::filesystem::path, std::shared_ptr<const TargetTree>> now_kept);
    /// Keeps the module maps of `trees` (the current ones) and drops the others.
    /// Makes `trees` the current ones (by_syntax, by_file, last_trees), keeping the module
    /// maps of those that were current before.
    void make_current(const std::vector<std::shared_ptr<const TargetTree>>& trees);
    std::shared_ptr<const TargetTree> parse(const std::filesystem::path& target,
                                            const std::filesystem::path& resolved_target,
                                            const std::string* unsaved, const TextStamp& text,
                                            std::shared_ptr<const TargetTree> previous,
                                            uint64_t given);

    std::shared_ptr<TreeGeneration> generation;
    /// The path the compiler names each target by, found once per generation.
    std::map<std::filesystem::path, std::filesystem::path> resolved_targets;
    /// The trees of the last update, by target path.
    std::map<std::filesystem::path, std::shared_ptr<const TargetTree>> kept;
    /// The targets of the last update, in its order.
    std::vector<std::filesystem::path> kept_order;
    std::shared_ptr<const Trees> last_trees;
    /// A tree of the last update, and the modules made of it while it was kept.
    struct CurrentTree {
        const TargetTree* target = nullptr;
        ModulesByDeclaration modules;
    };
    /// Entries only for trees in `kept`, which are alive, so that no key can belong to a
    /// tree freed since.
    std::unordered_map<const slang::syntax::SyntaxTree*, CurrentTree> by_syntax;
    /// The trees of the last update by the resolved path of their file (its text: hashing
    /// a path goes component by component).
    std::unordered_map<std::string, const TargetTree*> by_file;
    size_t parsed_count = 0;
    uint64_t update_count = 0;
};

} // namespace brevant
