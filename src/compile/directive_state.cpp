// Reading the directive state at the end of a syntax tree, and writing it as directives.
#include "compile/directive_state.h"

#include <algorithm>
#include <array>
#include <string_view>

#include <fmt/format.h>

#include <slang/parsing/LexerFacts.h>
#include <slang/syntax/AllSyntax.h>
#include <slang/syntax/SyntaxTree.h>
#include <slang/syntax/SyntaxVisitor.h>
#include <slang/text/SourceManager.h>

#include "compile/buffer_files.h"

namespace brevant {

namespace {

using slang::parsing::Token;
using slang::parsing::TokenKind;
using slang::syntax::SyntaxKind;

/// The directives that change the state, without their backtick.
constexpr std::array<std::string_view, 9> STATE_DIRECTIVES = {
    "timescale",     "default_nettype", "unconnected_drive", "nounconnected_drive", "celldefine",
    "endcelldefine", "resetall",        "begin_keywords",    "end_keywords",
};

bool names_state_directive(std::string_view text) {
    for (size_t at = text.find('`'); at != std::string_view::npos; at = text.find('`', at + 1)) {
        std::string_view rest = text.substr(at + 1);
        for (std::string_view name : STATE_DIRECTIVES) {
            if (rest.starts_with(name))
                return true;
        }
    }
    return false;
}

/// Whether any file text that went into the tree mentions one of the directives. Most files
/// mention none, and then the state they leave is the state they were given; the walk over
/// every token of the tree is only needed for the others. The directives given to the
/// tree from the files before it are not its own.
bool file_texts_name_state_directives(const slang::syntax::SyntaxTree& tree) {
    const slang::SourceManager& sources = tree.sourceManager();
    return std::ranges::any_of(file_buffers(tree), [&](slang::BufferID buffer) {
        return names_state_directive(sources.getSourceText(buffer));
    });
}

std::optional<slang::TimeScaleValue> time_value(Token token) {
    if (token.kind != TokenKind::TimeLiteral || token.isMissing())
        return std::nullopt;
    return slang::TimeScaleValue::fromLiteral(token.realValue(), token.numericFlags().unit());
}

/// Applies the directives met in the trivia of every token, in text order, as slang's
/// preprocessor applied them while the tree was parsed.
class DirectiveWalker : public slang::syntax::SyntaxVisitor<DirectiveWalker> {
public:
    explicit DirectiveWalker(DirectiveState& state) : state(state) {}

    void visitToken(Token token) {
        for (const slang::parsing::Trivia& trivia : token.trivia()) {
            if (trivia.kind == slang::parsing::TriviaKind::Directive && trivia.syntax())
                apply(*trivia.syntax());
        }
    }

private:
    void apply(const slang::syntax::SyntaxNode& directive) {
        using namespace slang::syntax;
        switch (directive.kind) {
            case SyntaxKind::TimeScaleDirective: {
                const auto& syntax = directive.as<TimeScaleDirectiveSyntax>();
                auto unit = time_value(syntax.timeUnit);
                auto precision = time_value(syntax.timePrecision);
                // slang takes the directive when either value reads, the other at its default.
                if (!unit && !precision)
                    break;
                slang::TimeScale scale(unit.value_or(slang::TimeScaleValue()),
                                       precision.value_or(slang::TimeScaleValue()));
                if (scale.precision <= scale.base)
                    state.time_scale = scale;
                break;
            }
            case SyntaxKind::DefaultNetTypeDirective: {
                Token net_type = directive.as<DefaultNetTypeDirectiveSyntax>().netType;
                if (net_type.isMissing())
                    break;
                state.default_net_type =
                    net_type.kind == TokenKind::Identifier ? TokenKind::Unknown : net_type.kind;
                break;
            }
            case SyntaxKind::UnconnectedDriveDirective: {
                Token strength = directive.as<UnconnectedDriveDirectiveSyntax>().strength;
                if (!strength.isMissing())
                    state.unconnected_drive = strength.kind;
                break;
            }
            case SyntaxKind::NoUnconnectedDriveDirective:
                state.unconnected_drive = TokenKind::Unknown;
                break;
            case SyntaxKind::CellDefineDirective: state.cell_define = true; break;
            case SyntaxKind::EndCellDefineDirective: state.cell_define = false; break;
            case SyntaxKind::ResetAllDirective: {
                // `resetall leaves the keywords alone.
                std::vector<std::string> versions = std::move(state.keyword_versions);
                state = DirectiveState{};
                state.keyword_versions = std::move(versions);
                break;
            }
            case SyntaxKind::BeginKeywordsDirective: {
                Token version = directive.as<BeginKeywordsDirectiveSyntax>().versionSpecifier;
                if (!version.isMissing() &&
                    slang::parsing::LexerFacts::getKeywordVersion(version.valueText()))
                    state.keyword_versions.emplace_back(version.valueText());
                break;
            }
            case SyntaxKind::EndKeywordsDirective:
                if (!state.keyword_versions.empty())
                    state.keyword_versions.pop_back();
                break;
            default: break;
        }
    }

    DirectiveState& state;
};

} // namespace

DirectiveState DirectiveState::after(const slang::syntax::SyntaxTree& tree,
                                     const DirectiveState& given) {
    if (!file_texts_name_state_directives(tree))
        return given;
    // The tree's preprocessor started from the defaults; the directives it was given are
    // walked with its own.
    DirectiveState state;
    DirectiveWalker walker(state);
    tree.root().visit(walker);
    return state;
}

std::string DirectiveState::preamble() const {
    std::string text;
    for (const std::string& version : keyword_versions)
        text += fmt::format("`begin_keywords \"{}\"\n", version);
    if (time_scale)
        text += fmt::format("`timescale {}/{}\n", time_scale->base.toString(),
                            time_scale->precision.toString());
    if (default_net_type != TokenKind::WireKeyword) {
        std::string_view net_type =
            default_net_type == TokenKind::Unknown
                ? "none"
                : slang::parsing::LexerFacts::getTokenKindText(default_net_type);
        text += fmt::format("`default_nettype {}\n", net_type);
    }
    if (unconnected_drive != TokenKind::Unknown)
        text += fmt::format("`unconnected_drive {}\n",
                            slang::parsing::LexerFacts::getTokenKindText(unconnected_drive));
    if (cell_define)
        text += "`celldefine\n";
    return text;
}

} // namespace brevant
