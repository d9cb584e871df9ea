// The construct index used by go-to-definition: instantiations and include directives of a
// file, with their ranges, for finding what stands under the cursor, module-like
// declarations by name, and the file each include directive opened.
//
// A walk of every syntax tree costs about a tenth of a compile on a large design, so the
// index walks only what a request needs: for each tree it notes which top-level parts of the
// syntax hold text of which file (from the first and last token of each part and the files
// included between them), and a file's constructs are collected from its parts the first
// time a request names the file. Declarations come from the parser's own list of them.
//
// What is noted of one tree (`TreeConstructs`) depends on that tree alone, so it is made once
// and shared by the index of every design the tree belongs to: the next compile's, and the
// designs that go-to-definition assembles from the last compile's trees and an edited file
// parsed anew.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <slang/syntax/SyntaxVisitor.h>

namespace slang {
class SourceManager;
namespace syntax {
class SyntaxTree;
}
} // namespace slang

namespace brevant {

enum class ConstructType : int32_t {
    INSTANCE_NAME = 0, // never recorded
    HIERARCHY_INSTANTIATION = 1,
    MODULE_DECLARATION = 2,
    INCLUDE_DIRECTIVE = 3,
};

/// "INSTANCE_NAME", "HIERARCHY_INSTANTIATION", "MODULE_DECLARATION"; "UNKNOWN" for every
/// other value (INCLUDE_DIRECTIVE among them).
std::string_view construct_type_name(ConstructType type);

/// One recorded construct; lines and columns are 0-based, columns count UTF-16 code units
/// as the editor's positions do.
struct ConstructRecord {
    std::filesystem::path path;
    uint64_t start_line = 0;
    uint64_t start_column = 0;
    uint64_t end_line = 0;
    uint64_t end_column = 0;
    std::string name;
};

/// The instantiations and include directives of one file, in the order of the syntax.
struct FileConstructs {
    std::vector<ConstructRecord> instantiations;
    std::vector<ConstructRecord> includes;
};

/// What stands under the cursor: an instantiation's module name or an include directive's
/// file name.
struct ConstructHit {
    ConstructType type = ConstructType::HIERARCHY_INSTANTIATION;
    std::string name;
};

/// The construct of `constructs` whose range holds the 0-based `line` and `character`.
std::optional<ConstructHit> construct_at(const FileConstructs& constructs, uint64_t line,
                                         uint64_t character);

/// What one syntax tree holds for go-to-definition. Immutable once made; any thread may
/// read it, as long as the tree and its source manager live.
class TreeConstructs {
public:
    explicit TreeConstructs(const slang::syntax::SyntaxTree& tree);

    /// A member of a compilation unit or, with `end_of_file`, the unit's end-of-file token,
    /// whose trivia hold the directives that no member follows.
    struct Part {
        const slang::syntax::SyntaxNode* node = nullptr;
        bool end_of_file = false;
    };

    const slang::syntax::SyntaxTree& tree() const {
        return *syntax_tree;
    }
    const std::vector<Part>& parts() const {
        return noted_parts;
    }
    /// The indexes into parts(), in order, of the parts that hold text of `file` (the
    /// compiler's name of it), and of those that begin and end in different files.
    std::vector<size_t> parts_of(const std::filesystem::path& file) const;
    /// The declarations of `name`, in the order the parser met them.
    std::span<const slang::syntax::ModuleDeclarationSyntax* const>
    declarations(std::string_view name) const;
    /// The file the parse opened for an include directive of `includer` that names `name`
    /// (both as the compiler names files); empty when it opened none.
    std::optional<std::filesystem::path> opened(const std::filesystem::path& includer,
                                                std::string_view name) const;

    /// A file whose text the tree was parsed from, as the compiler names it, and that text
    /// (which lives as long as the tree's source manager).
    struct File {
        std::string path;
        std::string_view text;
    };
    /// The tree's own file first, then those it included, in order.
    const std::vector<File>& files() const {
        return file_texts;
    }

private:
    void note_part(Part part);

    const slang::syntax::SyntaxTree* syntax_tree;
    std::vector<Part> noted_parts;
    /// Indexes into `noted_parts`, in order, of the parts that hold text of a file. Files are
    /// keyed by their paths' text throughout: a path's own hash and comparison go component
    /// by component, and an index is asked about one file for each of thousands of trees.
    std::unordered_map<std::string, std::vector<size_t>> parts_by_file;
    /// Parts that begin and end in different files; looked at for every file.
    std::vector<size_t> parts_everywhere;
    /// Files included by each file buffer: the offset of the include and the buffer made.
    std::unordered_map<slang::BufferID, std::vector<std::pair<size_t, slang::BufferID>>>
        included_by;
    std::unordered_map<std::string_view, std::vector<const slang::syntax::ModuleDeclarationSyntax*>>
        declarations_by_name;
    /// By includer, then by the name its directive writes.
    std::unordered_map<std::string, std::map<std::string, std::filesystem::path, std::less<>>>
        opened_files;
    std::vector<File> file_texts;
};

/// The constructs of a design: the trees of one compile, in the compile's order. The
/// collected files are kept under a lock of the index's own, so that two threads may ask.
class ConstructIndex {
public:
    explicit ConstructIndex(std::vector<std::shared_ptr<const TreeConstructs>> trees);

    /// The constructs of one file (the compiler's name of it), collected at the first ask.
    const FileConstructs& file(const std::filesystem::path& path);
    /// Every module, interface, package or program declared with `name`, in the order of the
    /// trees and, within a tree, of the parse.
    std::vector<ConstructRecord> declarations(const std::string& name) const;
    /// The file that the compile opened for an include directive of `includer` naming `name`
    /// (both as the compiler names files): the first tree that opened one for it tells.
    std::optional<std::filesystem::path> opened(const std::filesystem::path& includer,
                                                std::string_view name) const;

    /// Top-level parts noted.
    size_t part_count() const {
        return parts;
    }

private:
    std::vector<std::shared_ptr<const TreeConstructs>> design;
    size_t parts = 0;
    std::mutex files_mutex;
    /// Node-based, so that a reference handed out stays valid as files are added.
    std::unordered_map<std::filesystem::path, FileConstructs> files; // guarded by files_mutex
};

/// Walks syntax and collects the instantiations and include directives that lie in one
/// file. The source manager gives every record its path, lines and columns.
class ConstructVisitor : public slang::syntax::SyntaxVisitor<ConstructVisitor> {
public:
    ConstructVisitor(const slang::SourceManager& source_manager, const std::filesystem::path& file,
                     FileConstructs& constructs)
        : source_manager(source_manager), file(file), constructs(constructs) {}

    // Hooks called by the slang visitor.
    void visitToken(slang::parsing::Token token);
    void handle(const slang::syntax::HierarchyInstantiationSyntax& node) {
        handle_hierarchy_instantiation(node);
    }

    void handle_hierarchy_instantiation(const slang::syntax::HierarchyInstantiationSyntax& node);

private:
    const slang::SourceManager& source_manager;
    const std::filesystem::path& file;
    FileConstructs& constructs;
};

} // namespace brevant
