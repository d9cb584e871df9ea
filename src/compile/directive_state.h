// The state that compiler directives leave behind for the text after them: the time scale,
// the default net type, the unconnected drive, `celldefine and the `begin_keywords in force.
// A file parsed as a tree of its own starts from slang's defaults; it is given the state
// that the files before it left by a few lines of directives parsed in front of it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <slang/numeric/Time.h>
#include <slang/parsing/TokenKind.h>

namespace slang::syntax {
class SyntaxTree;
}

namespace brevant {

struct DirectiveState {
    std::optional<slang::TimeScale> time_scale;
    /// `default_nettype: a net keyword, or Unknown for "none".
    slang::parsing::TokenKind default_net_type = slang::parsing::TokenKind::WireKeyword;
    /// `unconnected_drive: Pull0Keyword or Pull1Keyword; Unknown when none is in force.
    slang::parsing::TokenKind unconnected_drive = slang::parsing::TokenKind::Unknown;
    bool cell_define = false;
    /// The version texts of the `begin_keywords in force, the innermost last.
    std::vector<std::string> keyword_versions;

    bool operator==(const DirectiveState&) const = default;

    /// The state at the end of `tree`, which was parsed behind the preamble of `given`: the
    /// directives of its text, in order, applied the way slang's preprocessor applies them.
    static DirectiveState after(const slang::syntax::SyntaxTree& tree, const DirectiveState& given);

    /// Directives that bring a preprocessor from the defaults into this state, one per line;
    /// empty for the defaults.
    std::string preamble() const;
};

} // namespace brevant
