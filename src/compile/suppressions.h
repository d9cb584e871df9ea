// Suppression comments in HDL sources: "@suppress" (the comment's line) and "@file_suppress"
// (the whole file) in a line comment, followed by diagnostic names each ended by "," or ")".
//
// slang's lexer is left alone: after a parse, a pass of our own reads the line comments of
// every file text the tree was parsed from (included headers and unsaved texts as well), following
// the lexer's rules for where a line comment starts and ends.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <slang/diagnostics/Diagnostics.h>

namespace slang {
class Bag;
namespace ast {
class Compilation;
}
namespace syntax {
class SyntaxTree;
}
} // namespace slang

namespace brevant {

/// One line comment with a complete marker.
struct SuppressionComment {
    bool file_scope = false;
    /// The names ended by "," or ")", in order; empty ones included.
    std::vector<std::string> names;
    /// Offset of the line break that ends the comment, or of the end of the text.
    size_t end = 0;
};

/// The line comments of one file's text that hold a marker. A NUL as the last byte of
/// `text` (slang ends every buffer with one) is the end of the text, not part of it.
std::vector<SuppressionComment> find_suppression_comments(std::string_view text);

/// Every diagnostic code that slang names `name` (exact bytes), in slang's table order.
std::vector<slang::DiagCode> find_diag_codes_by_name(std::string_view name);

/// The suppression records of one syntax tree: each a diagnostic with just a code and
/// the location of the end of the comment that named it.
struct SuppressionLists {
    slang::Diagnostics line_suppressions;
    slang::Diagnostics file_suppressions;
};

/// Puts empty lists into the options a tree is parsed with; the tree keeps its own copy
/// of the options, and with it the lists.
void attach_suppression_lists(slang::Bag& options);

/// The tree's lists, or null when its options carried none.
const SuppressionLists* suppression_lists(const slang::syntax::SyntaxTree& tree);

/// Fills the tree's lists from the suppression comments of the file texts it was parsed
/// from, its includes among them (each text once). Does nothing for a tree without lists.
void scan_suppression_comments(slang::syntax::SyntaxTree& tree);

/// A compilation's records from all its trees, gathered at the first ask and kept.
class CompilationSuppressions {
public:
    explicit CompilationSuppressions(const slang::ast::Compilation& compilation);

    const slang::Diagnostics& collect_line_suppressions();
    const slang::Diagnostics& collect_file_suppressions();

private:
    const slang::Diagnostics& gather(slang::Diagnostics SuppressionLists::*list,
                                     slang::Diagnostics& gathered, bool& done);

    const slang::ast::Compilation& compilation;
    slang::Diagnostics line_records;
    slang::Diagnostics file_records;
    bool line_gathered = false;
    bool file_gathered = false;
};

} // namespace brevant
