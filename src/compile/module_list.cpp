// The project's modules for completion: names, ports and overridable parameters with the
// source text of their defaults, read from the definitions' syntax once per compilation.
#include <algorithm>
#include <chrono>
#include <string_view>

#include <spdlog/spdlog.h>

#include <slang/ast/Compilation.h>
#include <slang/ast/symbols/CompilationUnitSymbols.h>
#include <slang/syntax/AllSyntax.h>
#include <slang/text/SourceManager.h>

#include "compile/target_trees.h"
#include "project/elapsed.h"
#include "project/project.h"
#include "project/text.h"

namespace brevant {

namespace {

using slang::ast::DefinitionSymbol;

/// A name as it must be written to mean the declared identifier: an escaped identifier
/// (`\weird+name `) keeps its backslash and the blank that ends it, without which the text
/// after it would be taken into the name.
std::string written_name(const slang::parsing::Token& name) {
    const std::string_view raw = name.rawText();
    if (raw.starts_with('\\'))
        return std::string(raw) + ' ';
    return std::string(name.valueText());
}

bool has_parameter(const std::vector<ParameterInfo>& parameters, std::string_view name) {
    return std::ranges::any_of(
        parameters, [&](const ParameterInfo& parameter) { return parameter.name == name; });
}

// The log lines carry the declaration's text; printing it costs, so only when it is written.
void log_declaration(std::string_view format_text, const slang::syntax::SyntaxNode& node) {
    if (spdlog::should_log(spdlog::level::debug))
        spdlog::debug(fmt::runtime(format_text), node.toString());
}

/// The name slang gives each port of a header's port list, in order; unnamed ports
/// (concatenations, selects, empty places) get the empty name. Read from the syntax, so
/// that no module has to be elaborated for its ports.
std::vector<std::string> port_names(const slang::syntax::PortListSyntax* list) {
    using namespace slang::syntax;
    std::vector<std::string> names;
    if (!list)
        return names;
    if (list->kind == SyntaxKind::AnsiPortList) {
        for (const MemberSyntax* port : list->as<AnsiPortListSyntax>().ports) {
            if (port->kind == SyntaxKind::ImplicitAnsiPort)
                names.push_back(written_name(port->as<ImplicitAnsiPortSyntax>().declarator->name));
            else if (port->kind == SyntaxKind::ExplicitAnsiPort)
                names.push_back(written_name(port->as<ExplicitAnsiPortSyntax>().name));
        }
    }
    else if (list->kind == SyntaxKind::NonAnsiPortList) {
        for (const NonAnsiPortSyntax* port : list->as<NonAnsiPortListSyntax>().ports) {
            std::string name;
            if (port->kind == SyntaxKind::ExplicitNonAnsiPort) {
                name = written_name(port->as<ExplicitNonAnsiPortSyntax>().name);
            }
            else if (port->kind == SyntaxKind::ImplicitNonAnsiPort) {
                // A plain reference names its port; with a select, or as a concatenation,
                // the port has no name.
                const PortExpressionSyntax& expr = *port->as<ImplicitNonAnsiPortSyntax>().expr;
                if (expr.kind == SyntaxKind::PortReference &&
                    !expr.as<PortReferenceSyntax>().select)
                    name = written_name(expr.as<PortReferenceSyntax>().name);
            }
            names.push_back(std::move(name));
        }
    }
    return names;
}

/// The clause that gives a declared parameter its default: the "=" and the type or value;
/// null when it has none.
const slang::syntax::SyntaxNode* default_clause(const slang::syntax::TypeAssignmentSyntax& type) {
    return type.assignment;
}

const slang::syntax::SyntaxNode* default_clause(const slang::syntax::DeclaratorSyntax& value) {
    return value.initializer;
}

/// Appends a parameter for each name that a declaration declares and the module does not
/// list yet, with the text of its default when it has one.
/// `new_name_line` is logged with each name appended, when it is given.
template <typename Declarators>
void add_parameters(const Project& project, const Declarators& declarators,
                    const char* new_name_line, ModuleInfo& module) {
    for (const auto* declarator : declarators) {
        std::string name = written_name(declarator->name);
        if (has_parameter(module.parameters, name))
            continue;
        if (new_name_line)
            spdlog::debug(fmt::runtime(new_name_line), name);
        ParameterInfo parameter{std::move(name), std::nullopt};
        if (const slang::syntax::SyntaxNode* clause = default_clause(*declarator))
            parameter.default_value = project.default_value_text(clause->sourceRange());
        module.parameters.push_back(std::move(parameter));
    }
}

/// The parameters that an instantiation may set: those of the header's parameter list and
/// the type parameters, never local ones.
void add_overridable_parameters(const Project& project, const DefinitionSymbol& definition,
                                ModuleInfo& module) {
    for (const DefinitionSymbol::ParameterDecl& decl : definition.parameters) {
        if (!decl.hasSyntax)
            continue;
        if (decl.isLocalParam) {
            if (decl.isTypeParam)
                log_declaration("Local param: {}", *decl.typeSyntax);
            else
                log_declaration("Local param: {}", *decl.valueSyntax);
        }
        else if (decl.isTypeParam) {
            add_parameters(project, decl.typeSyntax->declarators, "Type param: {}", module);
        }
        else if (decl.isPortParam) {
            log_declaration("Port param: {}", *decl.valueSyntax);
            add_parameters(project, decl.valueSyntax->declarators, nullptr, module);
        }
        else {
            spdlog::debug("Unknown parameter type");
        }
    }
}

/// What completion offers for one module definition.
ModuleInfo module_info(const Project& project, const DefinitionSymbol& definition) {
    ModuleInfo module;
    using slang::syntax::ModuleDeclarationSyntax;
    const slang::syntax::SyntaxNode* syntax = definition.getSyntax();
    module.name = syntax && ModuleDeclarationSyntax::isKind(syntax->kind)
                      ? written_name(syntax->as<ModuleDeclarationSyntax>().header->name)
                      : std::string(definition.name);
    module.ports = port_names(definition.portList);
    add_overridable_parameters(project, definition, module);
    return module;
}

/// The module definitions of the compilation, in name order.
std::vector<const DefinitionSymbol*>
module_definitions(const slang::ast::Compilation& compilation) {
    std::vector<const DefinitionSymbol*> modules;
    for (const slang::ast::Symbol* symbol : compilation.getDefinitions()) {
        if (symbol->kind != slang::ast::SymbolKind::Definition)
            continue;
        const auto& definition = symbol->as<DefinitionSymbol>();
        if (definition.definitionKind == slang::ast::DefinitionKind::Module)
            modules.push_back(&definition);
    }
    return modules;
}

/// The ModuleInfo of a definition, worked out only once for each syntax tree that is kept
/// from one compile to the next.
ModuleInfo kept_module_info(const Project& project, const DefinitionSymbol& definition) {
    TargetTrees::ModulesByDeclaration* kept =
        project.target_trees ? project.target_trees->modules_of(definition.syntaxTree) : nullptr;
    if (!kept)
        return module_info(project, definition);
    auto [entry, added] = kept->try_emplace(definition.getSyntax());
    if (added)
        entry->second = module_info(project, definition);
    return entry->second;
}

/// One ModuleInfo per module definition of the compilation, in name order.
std::vector<ModuleInfo> module_infos(const Project& project,
                                     const slang::ast::Compilation& compilation) {
    std::vector<ModuleInfo> modules;
    for (const DefinitionSymbol* definition : module_definitions(compilation))
        modules.push_back(kept_module_info(project, *definition));
    return modules;
}

} // namespace

const std::vector<ModuleInfo>& Project::list_modules() {
    static const std::vector<ModuleInfo> NO_MODULES;
    auto compiled = compile();
    if (!compiled) {
        spdlog::error("Failed to compile project");
        return NO_MODULES;
    }
    return modules_of(*compiled);
}

const std::vector<ModuleInfo>& Project::modules_of(const Compilation& compilation) {
    CompilationIndexes& kept = indexes_of(compilation);
    if (!kept.modules) {
        auto start = std::chrono::system_clock::now();
        kept.modules =
            std::make_shared<const std::vector<ModuleInfo>>(module_infos(*this, *compilation));
        spdlog::info("Module list of {} modules made in {}ms", kept.modules->size(),
                     milliseconds_since(start));
    }
    return *kept.modules;
}

std::optional<std::string> Project::default_value_text(const slang::SourceRange& range) const {
    if (!source_manager) {
        spdlog::error("Source manager not available");
        return std::nullopt;
    }
    if (range.start().buffer() != range.end().buffer())
        return std::nullopt;

    std::string_view buffer = source_manager->getSourceText(range.start().buffer());
    size_t start = range.start().offset();
    size_t end = range.end().offset();
    if (end > buffer.size()) {
        spdlog::error("Source text is smaller than the end offset");
        return std::nullopt;
    }
    if (start > end)
        return std::nullopt;

    std::string_view text = buffer.substr(start, end - start);
    if (text.find('=') == std::string_view::npos)
        return std::nullopt;

    std::string_view value = trim_start(text);
    if (value.starts_with('='))
        value = trim_start(value.substr(1));
    // An unfinished declaration ("parameter W =" with nothing typed yet) has no default.
    if (value.empty())
        return std::nullopt;
    return std::string(value);
}

} // namespace brevant
