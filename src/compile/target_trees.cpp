// Parsing the targets one tree per file, and keeping the trees whose input did not change.
#include "compile/target_trees.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <span>
#include <string_view>
#include <unordered_set>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <slang/parsing/Preprocessor.h>
#include <slang/syntax/AllSyntax.h>
#include <slang/syntax/SyntaxTree.h>
#include <slang/text/SourceManager.h>
#include <slang/util/Bag.h>

#include "compile/buffer_files.h"
#include "compile/construct_index.h"
#include "compile/suppressions.h"
#include "project/spellings.h"

namespace brevant {

namespace fs = std::filesystem;
using slang::syntax::DefineDirectiveSyntax;

/// One source manager and what the trees parsed with it need to know of it.
struct TreeGeneration {
    std::shared_ptr<slang::SourceManager> sources = std::make_shared<slang::SourceManager>();
    std::shared_ptr<slang::SourceLibrary> library = std::make_shared<slang::SourceLibrary>();
    ParseSettings settings;
    /// The text that the source manager holds under each file's own path: the editor's texts
    /// given to it at the start, targets and the files that the trees included.
    std::map<fs::path, TextStamp> texts;
    /// Directives given to trees, by their text: one buffer each.
    std::map<std::string, slang::SourceBuffer> preambles;
    /// Bytes of target texts that no kept tree uses any more.
    size_t dead_bytes = 0;
    /// Bytes of the texts that reparse() entered: never used by a kept tree. Added to by
    /// the thread that reparses.
    std::atomic<size_t> reparsed_bytes{0};
    /// The source manager's buffers (files and macro expansions) after the first update.
    size_t buffers_at_start = 0;
    /// When it was started, on the wall clock in nanoseconds since the epoch, as file times are.
    int64_t started_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
};

namespace {

/// A generation whose buffers have grown to this many times their number after its first
/// update is renewed: every parse adds buffers for its includes and macro expansions.
constexpr size_t BUFFER_GROWTH_LIMIT = 2;
constexpr size_t BUFFER_GROWTH_SLACK = 1 << 16;
/// File times come from a clock that may lag the wall clock by a tick: a file is known to be
/// older than a generation only when its time is this much earlier than the generation's.
constexpr int64_t FILE_TIME_MARGIN_NS = 1'000'000'000;

uint64_t mix(uint64_t seed, std::string_view text) {
    const uint64_t hash = std::hash<std::string_view>{}(text);
    return seed ^ (hash + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

/// What the first target is given: the project's macros.
uint64_t first_given(const ParseSettings& settings) {
    uint64_t seed = mix(0, "project macros");
    for (const std::string& macro : settings.macros)
        seed = mix(seed, macro);
    return seed;
}

/// A macro's definition as written, without the comments and blanks before it.
std::string macro_text(const DefineDirectiveSyntax& define) {
    std::string text = define.toString();
    size_t leading = 0;
    for (const slang::parsing::Trivia& trivia : define.getFirstToken().trivia())
        leading += trivia.getRawText().size();
    return text.substr(std::min(leading, text.size()));
}

/// A fingerprint of what a tree leaves to the next one: what it was given, the macros it
/// defined or undefined, and the directive state at its end. Only the tree's own changes
/// are read, so that the macros every tree passes on are not read again for each.
uint64_t fingerprint_left(uint64_t given, std::span<const DefineDirectiveSyntax* const> inherited,
                          const slang::syntax::SyntaxTree& tree, const DirectiveState& directives) {
    uint64_t fingerprint = mix(given, directives.preamble());
    const std::unordered_set<const DefineDirectiveSyntax*> received(inherited.begin(),
                                                                    inherited.end());
    std::unordered_set<std::string_view> defined;
    for (const DefineDirectiveSyntax* define : tree.getDefinedMacros()) {
        defined.insert(define->name.valueText());
        if (!received.contains(define))
            fingerprint = mix(fingerprint, macro_text(*define));
    }
    for (const DefineDirectiveSyntax* define : inherited) {
        if (!defined.contains(define->name.valueText()))
            fingerprint = mix(mix(fingerprint, "`undef"), define->name.valueText());
    }
    return fingerprint;
}

TextStamp unsaved_stamp(const std::string& text) {
    TextStamp stamp;
    stamp.unsaved = true;
    stamp.hash = std::hash<std::string_view>{}(text);
    stamp.file.size = static_cast<int64_t>(text.size());
    return stamp;
}

/// Whether two stamps of a file's text stand for the same text: alike, or one the editor's
/// and the other the file's text on disk now, with the same size and hash (the file is read
/// to tell). An editor's text equal to the disk's (a document opened and not changed, or
/// changed and changed back, then closed) reads the same.
bool same_text(const TextStamp& a, const TextStamp& b, const fs::path& file) {
    if (a == b)
        return true;
    if (a.unsaved == b.unsaved)
        return false;
    const TextStamp& editor = a.unsaved ? a : b;
    const TextStamp& disk = a.unsaved ? b : a;
    if (editor.file.size != disk.file.size || file_stamp(file) != disk.file)
        return false;
    std::string text;
    if (read_regular_file(file, text))
        return false;
    return unsaved_stamp(text) == editor;
}

/// The stamp of the text a compile would read for a file now; empty when there is no file.
std::optional<TextStamp> current_stamp(const fs::path& resolved,
                                       const TargetTrees::UnsavedTexts& unsaved) {
    if (auto text = unsaved.find(resolved); text != unsaved.end())
        return unsaved_stamp(*text->second);
    std::optional<FileStamp> file = file_stamp(resolved);
    if (!file)
        return std::nullopt;
    TextStamp stamp;
    stamp.file = *file;
    return stamp;
}

/// The buffer holding a target's current text in the generation's source manager. The
/// source manager keeps the first text it was given under a path: the file's text is read
/// from it while that text is the current one, and a newer text is entered under a second
/// spelling of the path. The error says why the file cannot be read.
nonstd::expected<slang::SourceBuffer, std::string> text_buffer(TreeGeneration& current,
                                                               const fs::path& resolved_target,
                                                               const std::string* unsaved,
                                                               const TextStamp& text) {
    slang::SourceManager& sources = *current.sources;
    const slang::SourceLibrary* library = current.library.get();
    auto read_from_disk = [&]() -> nonstd::expected<slang::SourceBuffer, std::string> {
        auto read = sources.readSource(resolved_target, library);
        if (!read)
            return nonstd::make_unexpected(read.error().message());
        return *read;
    };

    auto held = current.texts.find(resolved_target);
    if (held != current.texts.end() && same_text(held->second, text, resolved_target))
        return read_from_disk(); // served from what the source manager holds
    if (held == current.texts.end() && !sources.isCached(resolved_target)) {
        auto buffer = unsaved ? sources.assignText(resolved_target.native(), *unsaved,
                                                   slang::SourceLocation(), library)
                              : read_from_disk();
        if (buffer)
            current.texts.insert_or_assign(resolved_target, text);
        return buffer;
    }
    std::string new_text;
    if (unsaved)
        new_text = *unsaved;
    else if (std::error_code error = read_regular_file(resolved_target, new_text))
        return nonstd::make_unexpected(error.message());
    return sources.assignText(edited_text_path(resolved_target, next_edition()).native(), new_text,
                              slang::SourceLocation(), library);
}

/// Notes the text that the source manager now holds for each file the tree included, so
/// that a later change of it is seen.
void note_included_texts(TreeGeneration& current, const slang::syntax::SyntaxTree& tree) {
    for (const slang::parsing::IncludeMetadata& include : tree.getIncludeDirectives()) {
        if (!include.buffer.id)
            continue;
        const fs::path path = buffer_file(*current.sources, include.buffer.id);
        if (path.empty() || current.texts.contains(path))
            continue;
        if (std::optional<FileStamp> stamp = file_stamp(path)) {
            TextStamp included;
            included.file = *stamp;
            current.texts.emplace(path, included);
        }
    }
}

/// Parses a target's text, with the directives `preamble` holds in front of it, as the tree
/// after `previous` (the first tree when null), which was given `given`: the tree, what it
/// leaves to the next one, and the generation whose source manager holds its texts.
std::shared_ptr<TargetTree> parse_text(const std::shared_ptr<TreeGeneration>& generation,
                                       slang::SourceBuffer preamble, slang::SourceBuffer text,
                                       std::shared_ptr<const TargetTree> previous, uint64_t given) {
    std::vector<slang::SourceBuffer> buffers;
    if (preamble.id)
        buffers.push_back(preamble);
    buffers.push_back(text);

    // The first tree defines the project's macros; every later one is given them with the
    // macros of the trees before it, and a macro that a file undefined stays undefined.
    slang::parsing::PreprocessorOptions preprocessor;
    if (!previous)
        preprocessor.predefines = generation->settings.macros;
    slang::Bag options;
    options.set(preprocessor);
    attach_suppression_lists(options);
    std::span<const DefineDirectiveSyntax* const> inherited;
    if (previous)
        inherited = previous->tree->getDefinedMacros();

    auto parsed = std::make_shared<TargetTree>();
    parsed->generation = generation;
    parsed->text_size = text.data.size();
    parsed->given = given;
    parsed->preamble = preamble;
    parsed->tree =
        slang::syntax::SyntaxTree::fromBuffers(buffers, *generation->sources, options, inherited);
    const DirectiveState given_directives =
        previous ? previous->directives_after : DirectiveState{};
    parsed->directives_after = DirectiveState::after(*parsed->tree, given_directives);
    parsed->leaves = fingerprint_left(given, inherited, *parsed->tree, parsed->directives_after);
    parsed->previous = std::move(previous);
    return parsed;
}

} // namespace

TargetTrees::TargetTrees() = default;
TargetTrees::~TargetTrees() = default;

std::shared_ptr<slang::SourceManager> TargetTrees::source_manager() const {
    return generation ? generation->sources : nullptr;
}

std::shared_ptr<slang::SourceLibrary> TargetTrees::source_library() const {
    return generation ? generation->library : nullptr;
}

const fs::path& TargetTrees::resolved(const fs::path& target) {
    auto [entry, added] = resolved_targets.try_emplace(target);
    if (added)
        entry->second = resolved_path(target);
    return entry->second;
}

std::string TargetTrees::why_start_afresh(const std::vector<fs::path>& targets,
                                          const UnsavedTexts& unsaved,
                                          const ParseSettings& settings) const {
    if (!generation)
        return "first compile";
    if (generation->settings != settings)
        return "include folders or project macros changed";
    size_t live_bytes = 0;
    for (const auto& [path, target] : kept)
        live_bytes += target->text_size;
    if (generation->dead_bytes + generation->reparsed_bytes.load() > live_bytes)
        return "texts of earlier edits outweigh the texts in use";
    if (generation->sources->getAllBuffers().size() >
        BUFFER_GROWTH_LIMIT * generation->buffers_at_start + BUFFER_GROWTH_SLACK)
        return "buffers of earlier parses outweigh those in use";

    // The files that trees include are read through the source manager, which keeps the
    // text it read first: a header whose text changed needs a new one.
    if (std::optional<fs::path> changed = changed_text(targets, unsaved))
        return fmt::format("text of {} changed", changed->native());
    return {};
}

std::optional<fs::path> TargetTrees::changed_text(const std::vector<fs::path>& targets,
                                                  const UnsavedTexts& unsaved) const {
    // Targets are told apart one by one, tree by tree.
    const std::set<fs::path> target_set(targets.begin(), targets.end());
    for (const auto& [path, stamp] : generation->texts) {
        if (!target_set.contains(path) && !reads_alike(path, unsaved))
            return path;
    }
    for (const auto& [path, text] : unsaved) {
        if (!target_set.contains(path) && !generation->texts.contains(path) &&
            !reads_alike(path, unsaved))
            return path;
    }
    return std::nullopt;
}

bool TargetTrees::reads_alike(const fs::path& path, const UnsavedTexts& unsaved) const {
    if (auto held = generation->texts.find(path); held != generation->texts.end()) {
        std::optional<TextStamp> now = current_stamp(path, unsaved);
        return now && same_text(held->second, *now, path);
    }
    auto text = unsaved.find(path);
    if (text == unsaved.end())
        return true; // read by no tree, and the disk's text counts: as when it was compiled
    // An editor's text of a file that no tree read changes nothing while it is the disk's
    // text and the file was there, as it is, before the generation started: an include of
    // it would have read it. A file made or changed since may be what a failed include, or
    // one found in another folder so far, now finds.
    std::optional<FileStamp> disk = file_stamp(path);
    if (!disk || disk->modified_ns > generation->started_ns - FILE_TIME_MARGIN_NS)
        return false;
    TextStamp on_disk;
    on_disk.file = *disk;
    return same_text(unsaved_stamp(*text->second), on_disk, path);
}

bool TargetTrees::would_read_alike(const std::vector<fs::path>& files,
                                   const UnsavedTexts& unsaved) const {
    if (!generation)
        return false;
    for (const fs::path& file : files) {
        auto tree = by_file.find(file.native());
        if (tree == by_file.end()) {
            if (!reads_alike(file, unsaved))
                return false;
            continue;
        }
        std::optional<TextStamp> now = current_stamp(file, unsaved);
        if (!now || !same_text(tree->second->text, *now, file))
            return false;
    }
    return true;
}

bool TargetTrees::would_keep_all(const std::vector<fs::path>& targets, const UnsavedTexts& unsaved,
                                 const ParseSettings& settings) {
    if (!generation || generation->settings != settings || targets != kept_order)
        return false;
    std::vector<fs::path> resolved_list;
    resolved_list.reserve(targets.size());
    for (const fs::path& target : targets) {
        auto tree = kept.find(target);
        if (tree == kept.end())
            return false; // it could not be read last time
        const fs::path& resolved_target = resolved(target);
        std::optional<TextStamp> now = current_stamp(resolved_target, unsaved);
        if (!now || !same_text(tree->second->text, *now, resolved_target))
            return false;
        resolved_list.push_back(resolved_target);
    }
    return !changed_text(resolved_list, unsaved);
}

void TargetTrees::start_generation(const UnsavedTexts& unsaved, const ParseSettings& settings) {
    // The old trees go before the new ones take memory.
    kept.clear();
    kept_order.clear();
    by_syntax.clear();
    by_file.clear();
    last_trees.reset();
    resolved_targets.clear();
    generation = std::make_shared<TreeGeneration>();
    generation->settings = settings;
    generation->library->isDefault = true;
    generation->library->includeDirs = settings.include_dirs;
    // The editor's texts stand for the files wherever slang loads them, as a target or
    // through an include.
    for (const auto& [path, text] : unsaved) {
        spdlog::debug("Caching buffered file to source manager: {}", path.native());
        generation->sources->assignText(path.native(), *text, slang::SourceLocation(),
                                        generation->library.get());
        generation->texts.emplace(path, unsaved_stamp(*text));
    }
}

std::vector<std::shared_ptr<const TargetTree>>
TargetTrees::update(const std::vector<fs::path>& targets, const UnsavedTexts& unsaved,
                    const ParseSettings& settings, const std::function<void()>& releasing) {
    std::vector<fs::path> resolved_list;
    resolved_list.reserve(targets.size());
    for (const fs::path& target : targets)
        resolved_list.push_back(resolved(target));

    const std::string why = why_start_afresh(resolved_list, unsaved, settings);
    const bool fresh = !why.empty();
    if (fresh) {
        spdlog::info("Parsing every target afresh: {}", why);
        if (releasing)
            releasing();
        start_generation(unsaved, settings);
        // start_generation forgot the resolved paths; the list above stays valid.
    }

    std::vector<std::shared_ptr<const TargetTree>> trees;
    std::map<fs::path, std::shared_ptr<const TargetTree>> now_kept;
    std::shared_ptr<const TargetTree> previous;
    uint64_t given = first_given(settings);
    parsed_count = 0;
    size_t parse_failures = 0;
    for (size_t index = 0; index < targets.size(); ++index) {
        std::shared_ptr<const TargetTree> tree =
            tree_for(targets[index], resolved_list[index], unsaved, previous, given);
        if (!tree) {
            ++parse_failures;
            continue;
        }
        trees.push_back(tree);
        now_kept.insert_or_assign(targets[index], tree);
        given = tree->leaves;
        previous = std::move(tree);
    }
    replace_kept(std::move(now_kept));
    kept_order = targets;
    ++update_count;
    make_current(trees);
    if (fresh)
        generation->buffers_at_start = generation->sources->getAllBuffers().size();
    spdlog::info("Syntax trees: {} parsed, {} kept", parsed_count - parse_failures,
                 trees.size() + parse_failures - parsed_count);
    return trees;
}

std::shared_ptr<const TargetTree> TargetTrees::tree_for(const fs::path& target,
                                                        const fs::path& resolved_target,
                                                        const UnsavedTexts& unsaved,
                                                        std::shared_ptr<const TargetTree> previous,
                                                        uint64_t given) {
    auto unsaved_text = unsaved.find(resolved_target);
    const std::string* text = unsaved_text != unsaved.end() ? unsaved_text->second : nullptr;
    std::optional<TextStamp> stamp = current_stamp(resolved_target, unsaved);

    auto old = kept.find(target);
    if (stamp && old != kept.end() && old->second->given == given &&
        same_text(old->second->text, *stamp, resolved_target))
        return old->second;
    ++parsed_count;
    auto tree = parse(target, resolved_target, text, stamp.value_or(TextStamp{}),
                      std::move(previous), given);
    if (old != kept.end())
        generation->dead_bytes += old->second->text_size;
    return tree;
}

void TargetTrees::replace_kept(std::map<fs::path, std::shared_ptr<const TargetTree>> now_kept) {
    for (const auto& [path, tree] : kept) {
        if (!now_kept.contains(path))
            generation->dead_bytes += tree->text_size;
    }
    kept = std::move(now_kept);
}

void TargetTrees::make_current(const std::vector<std::shared_ptr<const TargetTree>>& trees) {
    std::unordered_map<const slang::syntax::SyntaxTree*, CurrentTree> current;
    by_file.clear();
    for (const auto& tree : trees) {
        auto old = by_syntax.find(tree->tree.get());
        current[tree->tree.get()] =
            CurrentTree{tree.get(), old != by_syntax.end() ? std::move(old->second.modules)
                                                           : ModulesByDeclaration{}};
        by_file.emplace(resolved(tree->path).native(), tree.get());
    }
    by_syntax = std::move(current);
    last_trees = std::make_shared<const Trees>(trees);
}

const TargetTree* TargetTrees::target_of(const slang::syntax::SyntaxTree* tree) const {
    auto found = by_syntax.find(tree);
    return found == by_syntax.end() ? nullptr : found->second.target;
}

TargetTrees::ModulesByDeclaration* TargetTrees::modules_of(const slang::syntax::SyntaxTree* tree) {
    auto found = by_syntax.find(tree);
    return found == by_syntax.end() ? nullptr : &found->second.modules;
}

std::shared_ptr<const TargetTree>
TargetTrees::parse(const fs::path& target, const fs::path& resolved_target,
                   const std::string* unsaved, const TextStamp& text,
                   std::shared_ptr<const TargetTree> previous, uint64_t given) {
    TreeGeneration& current = *generation;
    auto buffer = text_buffer(current, resolved_target, unsaved, text);
    if (!buffer) {
        spdlog::warn("Target file cannot be read, left out of the compilation: {}: {}",
                     target.native(), buffer.error());
        return nullptr;
    }

    slang::SourceBuffer preamble;
    const DirectiveState given_directives =
        previous ? previous->directives_after : DirectiveState{};
    if (std::string directives = given_directives.preamble(); !directives.empty()) {
        auto [entry, added] = current.preambles.try_emplace(directives);
        if (added)
            entry->second = current.sources->assignText(directives, slang::SourceLocation(),
                                                        current.library.get());
        preamble = entry->second;
    }

    auto parsed = parse_text(generation, preamble, *buffer, std::move(previous), given);
    parsed->path = target;
    parsed->text = text;
    scan_suppression_comments(*parsed->tree);
    note_included_texts(current, *parsed->tree);
    return parsed;
}

std::shared_ptr<const TargetTree> TargetTrees::reparse(const TargetTree& old,
                                                       std::shared_ptr<const TargetTree> previous,
                                                       const std::string& text) {
    const std::shared_ptr<TreeGeneration>& generation = old.generation;
    slang::SourceManager& sources = *generation->sources;
    // The tree's own file is the first it was parsed from.
    const fs::path file = buffer_file(sources, file_buffers(*old.tree).front());
    generation->reparsed_bytes += text.size();
    const slang::SourceBuffer buffer =
        sources.assignText(edited_text_path(file, next_edition()).native(), text,
                           slang::SourceLocation(), generation->library.get());
    const uint64_t given = previous ? previous->leaves : first_given(generation->settings);
    auto parsed = parse_text(generation, old.preamble, buffer, std::move(previous), given);
    parsed->path = old.path;
    parsed->text = unsaved_stamp(text);
    return parsed;
}

std::shared_ptr<const TreeConstructs> TargetTree::constructs() const {
    std::call_once(constructs_noted,
                   [this] { noted_constructs = std::make_shared<const TreeConstructs>(*tree); });
    return noted_constructs;
}

} // namespace brevant
