// The construct index used by go-to-definition: one walk over every syntax tree of a
// compilation records instantiations, module-like declarations and include directives
// with their file and range. It is built once per compilation and kept with it.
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

/// One recorded construct; lines and columns are 0-based, columns count bytes.
struct ConstructRecord {
    std::filesystem::path path;
    uint64_t start_line = 0;
    uint64_t start_column = 0;
    uint64_t end_line = 0;
    uint64_t end_column = 0;
    std::string name;
};

/// Instantiations and include directives by file, in the order the walk met them, for
/// finding the construct under a cursor; declarations by name, for the places an
/// instantiation leads to.
class ConstructIndex {
public:
    /// Walks the root of every syntax tree of the compilation, in its order.
    static ConstructIndex build(const slang::ast::Compilation& compilation);

    void add(ConstructType type, ConstructRecord record);

    /// The records of one file of an instantiation or include kind; null when it has none.
    const std::vector<ConstructRecord>* find(ConstructType type,
                                             const std::filesystem::path& path) const;
    /// The declarations of a name, in walk order; null when there is none.
    const std::vector<ConstructRecord>* declarations(const std::string& name) const;

    /// Records held, of every kind.
    size_t size() const {
        return records;
    }

private:
    using FileMap = std::unordered_map<std::filesystem::path, std::vector<ConstructRecord>>;

    const FileMap* files_of(ConstructType type) const;

    FileMap instantiations;
    FileMap includes;
    std::unordered_map<std::string, std::vector<ConstructRecord>> declarations_by_name;
    size_t records = 0;
};

/// Walks syntax trees and fills a ConstructIndex. The source manager gives every record
/// its path, lines and columns.
class ConstructVisitor : public slang::syntax::SyntaxVisitor<ConstructVisitor> {
public:
    ConstructVisitor(const slang::SourceManager& source_manager, ConstructIndex& index)
        : source_manager(source_manager), constructs(index) {}

    // Hooks called by the slang visitor.
    void visitToken(slang::parsing::Token token);
    void handle(const slang::syntax::ModuleDeclarationSyntax& node) {
        handle_module_declaration(node);
    }
    void handle(const slang::syntax::HierarchyInstantiationSyntax& node) {
        handle_hierarchy_instantiation(node);
    }

    void handle_module_declaration(const slang::syntax::ModuleDeclarationSyntax& node);
    void handle_hierarchy_instantiation(const slang::syntax::HierarchyInstantiationSyntax& node);

private:
    /// A record with the path, lines and columns of `range` and no name.
    ConstructRecord record_for(slang::SourceRange range) const;

    const slang::SourceManager& source_manager;
    ConstructIndex& constructs;
};

} // namespace brevant
