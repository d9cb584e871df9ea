// The construct index and the syntax visitor that fills it.
#include "compile/construct_index.h"

#include <algorithm>

#include <spdlog/spdlog.h>

#include <slang/syntax/SyntaxTree.h>
#include <slang/text/SourceManager.h>

#include "compile/buffer_files.h"
#include "compile/editor_column.h"
#include "compile/written_location.h"
#include "project/utf8.h"

namespace brevant {

namespace fs = std::filesystem;
using slang::SourceLocation;
using slang::SourceRange;

std::string_view construct_type_name(ConstructType type) {
    switch (type) {
        case ConstructType::INSTANCE_NAME: return "INSTANCE_NAME";
        case ConstructType::HIERARCHY_INSTANTIATION: return "HIERARCHY_INSTANTIATION";
        case ConstructType::MODULE_DECLARATION: return "MODULE_DECLARATION";
        default: return "UNKNOWN";
    }
}

namespace {

struct LineColumn {
    uint64_t line = 0;
    uint64_t column = 0;
};

// slang answers 0 for a location it cannot place in a file; subtracting one from 0 would
// wrap around. Columns are the editor's (UTF-16 code units).
LineColumn line_column(const slang::SourceManager& sources, SourceLocation location) {
    size_t line = sources.getLineNumber(location);
    return {line > 0 ? line - 1 : 0, editor_column(sources, location)};
}

/// The file in which the text at `location` was written.
fs::path written_file(const slang::SourceManager& sources, SourceLocation location) {
    return buffer_file(sources, written_location(sources, location).buffer());
}

/// A record with the path, lines and columns of `range` and no name.
ConstructRecord record_for(const slang::SourceManager& sources, SourceRange range) {
    SourceLocation start = written_location(sources, range.start());
    SourceLocation end = written_location(sources, range.end());
    LineColumn first = line_column(sources, start);
    LineColumn last = line_column(sources, end);
    ConstructRecord record;
    record.path = buffer_file(sources, start.buffer());
    record.start_line = first.line;
    record.start_column = first.column;
    record.end_line = last.line;
    record.end_column = last.column;
    return record;
}

} // namespace

std::optional<ConstructHit> construct_at(const FileConstructs& constructs, uint64_t line,
                                         uint64_t character) {
    // The editor's character and the records' columns both count UTF-16 code units.
    auto covers = [&](const ConstructRecord& record) {
        return record.start_line == line && record.end_line == line &&
               record.start_column <= character && character <= record.end_column;
    };
    const std::pair<ConstructType, const std::vector<ConstructRecord>*> kinds[] = {
        {ConstructType::HIERARCHY_INSTANTIATION, &constructs.instantiations},
        {ConstructType::INCLUDE_DIRECTIVE, &constructs.includes},
    };
    for (const auto& [type, records] : kinds) {
        for (const ConstructRecord& record : *records) {
            spdlog::debug("Checking construct: {} at {}:{}-{}:{}", record.name, record.start_line,
                          record.start_column, record.end_line, record.end_column);
            if (covers(record))
                return ConstructHit{type, record.name};
        }
    }
    return std::nullopt;
}

// The include map must be filled before any part is noted, because note_part reads `included_by`
// to find the files included between a part's ends.
TreeConstructs::TreeConstructs(const slang::syntax::SyntaxTree& tree) : syntax_tree(&tree) {
    const slang::SourceManager& sources = tree.sourceManager();
    // The includes whose text went into the tree; one that was left out (a header already
    // included, or one that could not be read) brought no constructs.
    for (const slang::parsing::IncludeMetadata& include : tree.getIncludeDirectives()) {
        SourceLocation from = sources.getIncludedFrom(include.buffer.id);
        if (!from.valid())
            continue;
        // Expanded here as note_part expands the begin and end of each part, so the include
        // offsets and the part bounds are compared in the same terms.
        from = sources.getFullyExpandedLoc(from);
        included_by[from.buffer()].emplace_back(from.offset(), include.buffer.id);
        // try_emplace keeps the first file opened for a name within one includer, so a second
        // directive with the same name in the same file leaves the entry as it was.
        opened_files[buffer_file(sources, from.buffer()).native()].try_emplace(
            std::string(include.path), buffer_file(sources, include.buffer.id));
    }
    for (slang::BufferID buffer : file_buffers(tree)) {
        std::string_view text = sources.getSourceText(buffer);
        // slang ends each text with a NUL of its own.
        if (text.ends_with('\0'))
            text.remove_suffix(1);
        file_texts.push_back(File{buffer_file(sources, buffer).native(), text});
    }
    // Declarations sharing a name accumulate under it in the parser's order; nothing here filters
    // by kind.
    for (const auto& [declaration, metadata] : tree.getMetadata().nodeMeta)
        declarations_by_name[declaration->header->name.valueText()].push_back(declaration);
    const slang::syntax::SyntaxNode& root = tree.root();
    // A root that is not a compilation unit is noted as a single part, and no end-of-file part is
    // noted for it.
    if (root.kind != slang::syntax::SyntaxKind::CompilationUnit) {
        note_part(Part{&root, false});
        return;
    }
    const auto& unit = root.as<slang::syntax::CompilationUnitSyntax>();
    for (const slang::syntax::MemberSyntax* member : unit.members)
        note_part(Part{member, false});
    // The end-of-file part is noted last, so its index is the largest and comes last in every list
    // that parts_of returns.
    note_part(Part{&unit, true});
}

void TreeConstructs::note_part(Part part) {
    const slang::SourceManager& sources = syntax_tree->sourceManager();
    // The part's index is taken before the push, so it equals its position in `noted_parts`.
    const size_t index = noted_parts.size();
    noted_parts.push_back(part);

    std::vector<slang::BufferID> touched;
    const slang::parsing::Token first =
        part.end_of_file ? part.node->as<slang::syntax::CompilationUnitSyntax>().endOfFile
                         : part.node->getFirstToken();
    // The directives before a part's first token belong to it, wherever they were written:
    // an include directive stands in front of the first token of the file it included.
    for (const slang::parsing::Trivia& trivia : first.trivia()) {
        // Each directive's written buffer is touched. For example, an include in a.sv followed by
        // the first token of b.svh makes a.sv list this part, so a later visit of a.sv finds that
        // include in the token's trivia.
        if (trivia.kind == slang::parsing::TriviaKind::Directive && trivia.syntax())
            touched.push_back(
                written_location(sources, trivia.syntax()->getFirstToken().location()).buffer());
    }
    // The end-of-file part has no tokens of its own to bound, so only the files of its directives
    // are touched.
    if (!part.end_of_file) {
        SourceLocation begin = sources.getFullyExpandedLoc(first.location());
        SourceLocation end = sources.getFullyExpandedLoc(part.node->getLastToken().location());
        if (begin.buffer() != end.buffer()) {
            // Opened in one file and closed in another (by a header that ends one module
            // and begins the next): rare enough to be looked at for every file.
            parts_everywhere.push_back(index);
            return;
        }
        // The part's own file and every file included between its ends, at any depth.
        touched.push_back(begin.buffer());
        // Only includes in the part's own buffer are limited to the part's offsets; an included
        // file is taken whole. If a part spans offsets 100 to 400 of a.sv, an include at 50 is
        // skipped, while one at 250 adds b.svh together with everything b.svh includes, at any
        // depth.
        std::vector<std::pair<slang::BufferID, bool>> pending{{begin.buffer(), true}};
        while (!pending.empty()) {
            auto [buffer, bounded] = pending.back();
            pending.pop_back();
            auto includes = included_by.find(buffer);
            if (includes == included_by.end())
                continue;
            for (const auto& [offset, included] : includes->second) {
                if (bounded && (offset < begin.offset() || offset > end.offset()))
                    continue;
                touched.push_back(included);
                pending.emplace_back(included, false);
            }
        }
    }
    // Every push in this call carries the same index, so comparing against the list's back drops a
    // file touched more than once. Indexes grow with each call, so every list stays sorted.
    for (slang::BufferID buffer : touched) {
        std::vector<size_t>& listed = parts_by_file[buffer_file(sources, buffer).native()];
        if (listed.empty() || listed.back() != index)
            listed.push_back(index);
    }
}

// A file no part touched still gets the parts that span files. Otherwise, the two sorted lists are
// merged, sorted back into syntax order, and any index found in both is dropped.
std::vector<size_t> TreeConstructs::parts_of(const fs::path& file) const {
    auto listed = parts_by_file.find(file.native());
    if (listed == parts_by_file.end())
        return parts_everywhere;
    std::vector<size_t> chosen = parts_everywhere;
    chosen.insert(chosen.end(), listed->second.begin(), listed->second.end());
    std::ranges::sort(chosen);
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
    return chosen;
}

// The span views the vector held in this object and stays valid as long as this object lives; an
// unknown name gives an empty span.
std::span<const slang::syntax::ModuleDeclarationSyntax* const>
TreeConstructs::declarations(std::string_view name) const {
    auto listed = declarations_by_name.find(name);
    if (listed == declarations_by_name.end())
        return {};
    return listed->second;
}

std::optional<fs::path> TreeConstructs::opened(const fs::path& includer,
                                               std::string_view name) const {
    // Both keys are compared as exact text, so `includer` must be spelled as the compiler spells
    // it.
    auto by_includer = opened_files.find(includer.native());
    if (by_includer == opened_files.end())
        return std::nullopt;
    auto found = by_includer->second.find(name);
    if (found == by_includer->second.end())
        return std::nullopt;
    return found->second;
}

ConstructIndex::ConstructIndex(std::vector<std::shared_ptr<const TreeConstructs>> trees)
    : design(std::move(trees)) {
    for (const auto& tree : design)
        parts += tree->parts().size();
}

// The lock is held for the whole collection, so first requests for different files run one after
// another. The entry is inserted empty before the walk, so a file that no tree touches is cached
// as empty, and the visitor keeps a reference to the key stored in the map.
const FileConstructs& ConstructIndex::file(const fs::path& path) {
    std::lock_guard lock(files_mutex);
    auto [entry, added] = files.try_emplace(path);
    if (!added)
        return entry->second;

    size_t visited = 0;
    for (const auto& tree : design) {
        // A visitor is made for each tree because each tree places its locations with its own
        // source manager.
        ConstructVisitor visitor(tree->tree().sourceManager(), entry->first, entry->second);
        for (size_t index : tree->parts_of(path)) {
            const TreeConstructs::Part& part = tree->parts()[index];
            // For the end-of-file part, only that token's trivia are visited, since it has no
            // syntax node to walk.
            if (part.end_of_file)
                visitor.visitToken(part.node->as<slang::syntax::CompilationUnitSyntax>().endOfFile);
            else
                part.node->visit(visitor);
            ++visited;
        }
    }
    spdlog::debug("Constructs of {} collected from {} of {} parts", path.native(), visited,
                  part_count());
    return entry->second;
}

std::vector<ConstructRecord> ConstructIndex::declarations(const std::string& name) const {
    std::vector<ConstructRecord> found;
    for (const auto& tree : design) {
        const slang::SourceManager& sources = tree->tree().sourceManager();
        for (const slang::syntax::ModuleDeclarationSyntax* declaration : tree->declarations(name)) {
            ConstructRecord record = record_for(sources, declaration->sourceRange());
            // The name is set from the request and is not read again from the syntax.
            record.name = name;
            found.push_back(std::move(record));
        }
    }
    return found;
}

std::optional<fs::path> ConstructIndex::opened(const fs::path& includer,
                                               std::string_view name) const {
    // Trees are tried in the design's order, and the first one that opened a file for the
    // directive answers.
    for (const auto& tree : design) {
        if (std::optional<fs::path> file = tree->opened(includer, name))
            return file;
    }
    return std::nullopt;
}

void ConstructVisitor::visitToken(slang::parsing::Token token) {
    for (const auto& trivia : token.trivia()) {
        if (trivia.kind != slang::parsing::TriviaKind::Directive)
            continue;
        const slang::syntax::SyntaxNode* node = trivia.syntax();
        if (!node || node->kind != slang::syntax::SyntaxKind::IncludeDirective)
            continue;
        const auto& directive = node->as<slang::syntax::IncludeDirectiveSyntax>();
        const SourceRange range = directive.sourceRange();
        // A part can carry directives written in other files, because a part is noted for every
        // file it touches, so only directives written in this visitor's file are recorded.
        if (written_file(source_manager, range.start()) != file)
            continue;

        ConstructRecord record = record_for(source_manager, range);
        spdlog::debug("Found include directive at path: {} {}:{}-{}:{}", record.path.native(),
                      record.start_line, record.start_column, record.end_line, record.end_column);

        std::string_view name = directive.fileName.valueText();
        // Surrounding double quotes are stripped, so `"defs.svh"` becomes `defs.svh`; a name not
        // wrapped in double quotes is kept as given.
        if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
            name = name.substr(1, name.size() - 2);
        record.name = std::string(name);
        spdlog::debug(" File name is {}", record.name);
        constructs.includes.push_back(std::move(record));
    }
}

void ConstructVisitor::handle_hierarchy_instantiation(
    const slang::syntax::HierarchyInstantiationSyntax& node) {
    // The filter looks at the module name's file; visitDefault runs in either case, so
    // instantiations nested inside are still visited.
    if (written_file(source_manager, node.type.location()) == file) {
        // The module name is the clickable part; an attribute may stand before it.
        ConstructRecord record = record_for(source_manager, node.type.range());
        record.name = std::string(node.type.valueText());
        // The name as written: an escaped name's backslash counts, so the cursor just after
        // the name is on it, as it is after a plain one.
        record.end_line = record.start_line;
        // The end comes from the raw text's UTF-16 length, not from the token's range. A name
        // "adder" starting at column 4 ends at 9, which construct_at's inclusive bound treats as
        // on the name.
        record.end_column = record.start_column + utf16_length(node.type.rawText());
        constructs.instantiations.push_back(std::move(record));
    }
    // Without this call, instantiations nested within this one would never be visited.
    visitDefault(node);
}

} // namespace brevant
