// The construct index used by go-to-definition: instantiations and include directives of a
// file, with their ranges, for finding what stands under the cursor, and module-like
// declarations by name. Made once per compilation and kept with it.
//
// A walk of every syntax tree costs about a tenth of a compile on a large design, so the
// index walks only what a request needs: when it is made it notes which top-level parts of
// the syntax hold text of which file (from the first and last token of each part and the
// files included between them), and a file's constructs are collected from its parts the
// first time a request names the file. Declarations come from the parser's own list of
// them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <slang/syntax/SyntaxVisitor.h>

namespace slang {
class SourceManager;
namespace ast {
class Compilation;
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

class ConstructIndex {
public:
    /// Notes the parts of the compilation's syntax trees and its declarations.
    explicit ConstructIndex(const slang::ast::Compilation& compilation);

    /// The constructs of one file of `compilation` (the one the index was made for),
    /// collected at the first ask.
    const FileConstructs& file(const slang::ast::Compilation& compilation,
                               const std::filesystem::path& path);
    /// Every module, interface, package or program declared with `name`.
    std::vector<ConstructRecord> declarations(const slang::ast::Compilation& compilation,
                                              const std::string& name) const;

    /// Every name a module, interface, package or program is declared with.
    std::vector<std::string_view> declared_names() const;

    /// Top-level parts noted.
    size_t part_count() const {
        return parts.size();
    }

private:
    /// A member of a compilation unit or, with `end_of_file`, the unit's end-of-file token,
    /// whose trivia hold the directives that no member follows.
    struct Part {
        const slang::syntax::SyntaxNode* node = nullptr;
        bool end_of_file = false;
    };

    void note_part(const slang::SourceManager& sources, Part part);

    std::vector<Part> parts;
    /// Indexes into `parts`, in order, of the parts that hold text of a file.
    std::unordered_map<std::filesystem::path, std::vector<size_t>> parts_by_file;
    /// Parts that begin and end in different files; looked at for every file.
    std::vector<size_t> parts_everywhere;
    /// Files included by each file buffer: the offset of the include and the buffer made.
    std::unordered_map<slang::BufferID, std::vector<std::pair<size_t, slang::BufferID>>>
        included_by;
    std::unordered_map<std::string_view, std::vector<const slang::syntax::ModuleDeclarationSyntax*>>
        declarations_by_name;
    std::unordered_map<std::filesystem::path, FileConstructs> files;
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
