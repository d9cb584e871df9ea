// The construct index and the syntax visitor that fills it.
#include "compile/construct_index.h"

#include <spdlog/spdlog.h>

#include <slang/ast/Compilation.h>
#include <slang/syntax/SyntaxTree.h>
#include <slang/text/SourceManager.h>

#include "compile/written_location.h"

namespace brevant {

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

ConstructIndex ConstructIndex::build(const slang::ast::Compilation& compilation) {
    ConstructIndex index;
    const slang::SourceManager* sources = compilation.getSourceManager();
    if (!sources)
        return index;
    ConstructVisitor visitor(*sources, index);
    for (const auto& tree : compilation.getSyntaxTrees())
        tree->root().visit(visitor);
    return index;
}

void ConstructIndex::add(ConstructType type, ConstructRecord record) {
    switch (type) {
        case ConstructType::HIERARCHY_INSTANTIATION:
            instantiations[record.path].push_back(std::move(record));
            break;
        case ConstructType::INCLUDE_DIRECTIVE:
            includes[record.path].push_back(std::move(record));
            break;
        case ConstructType::MODULE_DECLARATION:
            declarations_by_name[record.name].push_back(std::move(record));
            break;
        default: return;
    }
    ++records;
}

const ConstructIndex::FileMap* ConstructIndex::files_of(ConstructType type) const {
    switch (type) {
        case ConstructType::HIERARCHY_INSTANTIATION: return &instantiations;
        case ConstructType::INCLUDE_DIRECTIVE: return &includes;
        default: return nullptr;
    }
}

const std::vector<ConstructRecord>* ConstructIndex::find(ConstructType type,
                                                         const std::filesystem::path& path) const {
    const FileMap* files = files_of(type);
    if (!files)
        return nullptr;
    auto it = files->find(path);
    return it == files->end() ? nullptr : &it->second;
}

const std::vector<ConstructRecord>* ConstructIndex::declarations(const std::string& name) const {
    auto it = declarations_by_name.find(name);
    return it == declarations_by_name.end() ? nullptr : &it->second;
}

namespace {

struct LineColumn {
    uint64_t line = 0;
    uint64_t column = 0;
};

// slang answers 0 for a location it cannot place in a file; subtracting one from 0 would
// wrap around.
LineColumn line_column(const slang::SourceManager& sources, SourceLocation location) {
    size_t line = sources.getLineNumber(location);
    size_t column = sources.getColumnNumber(location);
    return {line > 0 ? line - 1 : 0, column > 0 ? column - 1 : 0};
}

} // namespace

ConstructRecord ConstructVisitor::record_for(SourceRange range) const {
    SourceLocation start = written_location(source_manager, range.start());
    SourceLocation end = written_location(source_manager, range.end());
    LineColumn first = line_column(source_manager, start);
    LineColumn last = line_column(source_manager, end);
    ConstructRecord record;
    record.path = source_manager.getFullPath(start.buffer());
    record.start_line = first.line;
    record.start_column = first.column;
    record.end_line = last.line;
    record.end_column = last.column;
    return record;
}

void ConstructVisitor::visitToken(slang::parsing::Token token) {
    for (const auto& trivia : token.trivia()) {
        if (trivia.kind != slang::parsing::TriviaKind::Directive)
            continue;
        const slang::syntax::SyntaxNode* node = trivia.syntax();
        if (!node || node->kind != slang::syntax::SyntaxKind::IncludeDirective)
            continue;
        const auto& directive = node->as<slang::syntax::IncludeDirectiveSyntax>();

        ConstructRecord record = record_for(directive.sourceRange());
        spdlog::debug("Found include directive at path: {} {}:{}-{}:{}", record.path.native(),
                      record.start_line, record.start_column, record.end_line, record.end_column);

        std::string_view name = directive.fileName.valueText();
        if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
            name = name.substr(1, name.size() - 2);
        record.name = std::string(name);
        spdlog::debug(" File name is {}", record.name);
        constructs.add(ConstructType::INCLUDE_DIRECTIVE, std::move(record));
    }
}

void ConstructVisitor::handle_module_declaration(
    const slang::syntax::ModuleDeclarationSyntax& node) {
    ConstructRecord record = record_for(node.sourceRange());
    record.name = std::string(node.header->name.valueText());
    constructs.add(ConstructType::MODULE_DECLARATION, std::move(record));
    visitDefault(node);
}

void ConstructVisitor::handle_hierarchy_instantiation(
    const slang::syntax::HierarchyInstantiationSyntax& node) {
    // The module name is the clickable part; an attribute may stand before it.
    ConstructRecord record = record_for(node.type.range());
    record.name = std::string(node.type.valueText());
    record.end_line = record.start_line;
    record.end_column = record.start_column + record.name.size();
    constructs.add(ConstructType::HIERARCHY_INSTANTIATION, std::move(record));
    visitDefault(node);
}

} // namespace brevant
