// The project's modules for completion: names, ports and overridable parameters with the
// source text of their defaults.
#include <algorithm>
#include <string_view>

#include <spdlog/spdlog.h>

#include <slang/ast/Compilation.h>
#include <slang/ast/symbols/CompilationUnitSymbols.h>
#include <slang/ast/symbols/InstanceSymbols.h>
#include <slang/syntax/AllSyntax.h>
#include <slang/text/SourceManager.h>

#include "project/project.h"
#include "project/text.h"

namespace brevant {

namespace {

using slang::ast::DefinitionSymbol;

bool has_parameter(const std::vector<ParameterInfo>& parameters, std::string_view name) {
    return std::ranges::any_of(
        parameters, [&](const ParameterInfo& parameter) { return parameter.name == name; });
}

// The log lines carry the declaration's text; printing it costs, so only when it is written.
void log_declaration(std::string_view format_text, const slang::syntax::SyntaxNode& node) {
    if (spdlog::should_log(spdlog::level::debug))
        spdlog::debug(fmt::runtime(format_text), node.toString());
}

std::vector<std::string> elaborate_port_names(slang::ast::Compilation& compilation,
                                              const DefinitionSymbol& definition) {
    // Elaborating a default instance is what gives the ports of non-ANSI headers and
    // interface ports their names. The instance lives in the compilation's memory.
    auto& instance = slang::ast::InstanceSymbol::createDefault(compilation, definition);
    std::vector<std::string> names;
    for (const slang::ast::Symbol* port : instance.body.getPortList())
        names.emplace_back(port->name);
    return names;
}

const std::vector<std::string>& port_names(Project::PortCache& cache,
                                           const Project::Compilation& compilation,
                                           const DefinitionSymbol& definition) {
    if (cache.compilation.lock() != compilation) {
        cache.compilation = compilation;
        cache.ports.clear();
    }
    auto [entry, added] = cache.ports.try_emplace(&definition);
    if (added)
        entry->second = elaborate_port_names(*compilation, definition);
    return entry->second;
}

} // namespace

std::vector<ModuleInfo> Project::list_modules() {
    auto compiled = compile();
    if (!compiled) {
        spdlog::error("Failed to compile project");
        return {};
    }
    slang::ast::Compilation& compilation = **compiled;

    std::vector<ModuleInfo> modules;
    for (const slang::ast::Symbol* symbol : compilation.getDefinitions()) {
        if (symbol->kind != slang::ast::SymbolKind::Definition)
            continue;
        const auto& definition = symbol->as<DefinitionSymbol>();
        if (definition.definitionKind != slang::ast::DefinitionKind::Module)
            continue;

        ModuleInfo module;
        module.name = std::string(definition.name);
        module.ports = port_names(port_cache, *compiled, definition);
        for (const DefinitionSymbol::ParameterDecl& decl : definition.parameters) {
            if (!decl.hasSyntax)
                continue;
            if (decl.isLocalParam) {
                if (decl.isTypeParam)
                    log_declaration("Local param: {}", *decl.typeSyntax);
                else
                    log_declaration("Local param: {}", *decl.valueSyntax);
                continue;
            }
            if (decl.isTypeParam) {
                for (const auto* assignment : decl.typeSyntax->declarators) {
                    std::string_view name = assignment->name.valueText();
                    if (has_parameter(module.parameters, name))
                        continue;
                    spdlog::debug("Type param: {}", name);
                    ParameterInfo parameter{std::string(name), std::nullopt};
                    if (assignment->assignment)
                        parameter.default_value =
                            default_value_text(assignment->assignment->sourceRange());
                    module.parameters.push_back(std::move(parameter));
                }
                continue;
            }
            if (decl.isPortParam) {
                log_declaration("Port param: {}", *decl.valueSyntax);
                for (const auto* declarator : decl.valueSyntax->declarators) {
                    std::string_view name = declarator->name.valueText();
                    if (has_parameter(module.parameters, name))
                        continue;
                    ParameterInfo parameter{std::string(name), std::nullopt};
                    if (declarator->initializer)
                        parameter.default_value =
                            default_value_text(declarator->initializer->sourceRange());
                    module.parameters.push_back(std::move(parameter));
                }
                continue;
            }
            spdlog::debug("Unknown parameter type");
        }
        modules.push_back(std::move(module));
    }
    return modules;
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
