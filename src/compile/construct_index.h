// The construct index used by go-to-definition: one walk over every syntax tree of a
// compilation records instantiations, module-like declarations and include directives
// with their file and range.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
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

/// Kind -> file -> that file's records of that kind, in the order the walk met them.
class ConstructIndex {
public:
    using FileMap = std::unordered_map<std::filesystem::path, std::vector<ConstructRecord>>;

    /// The file map of a kind, created when missing.
    FileMap& at_kind(ConstructType type);
    void add(ConstructType type, ConstructRecord record);

    /// Lookups that create nothing; null when the kind (or the file) has no records.
    const FileMap* find_kind(ConstructType type) const;
    const std::vector<ConstructRecord>* find(ConstructType type,
                                             const std::filesystem::path& path) const;

private:
    std::unordered_map<ConstructType, FileMap> kinds;
};

/// Walks syntax trees and fills a ConstructIndex. Holds the compilation for its source
/// manager, which gives every record its path, lines and columns.
class ConstructVisitor : public slang::syntax::SyntaxVisitor<ConstructVisitor> {
public:
    explicit ConstructVisitor(std::shared_ptr<slang::ast::Compilation> compilation);

    /// Visits the root of every syntax tree of the compilation, in its order.
    void visit_all_trees();

    const ConstructIndex& index() const {
        return constructs;
    }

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

    std::shared_ptr<slang::ast::Compilation> compilation;
    const slang::SourceManager* source_manager = nullptr;
    ConstructIndex constructs;
};

} // namespace brevant
