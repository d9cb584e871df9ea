// Finds suppression comments in file texts and turns their names into suppression records.
#include "compile/suppressions.h"

#include <algorithm>
#include <memory>
#include <unordered_set>

#include <slang/ast/Compilation.h>
#include <slang/syntax/SyntaxTree.h>
#include <slang/text/SourceManager.h>
#include <slang/util/Bag.h>

#include "compile/buffer_files.h"
#include "project/utf8.h"

namespace brevant {

namespace {

constexpr std::string_view LINE_MARKER = "@suppress";
constexpr std::string_view FILE_MARKER = "@file_suppress";

using SharedLists = std::shared_ptr<SuppressionLists>;

// The cast makes bytes of 0x80 and above compare as large values rather than negative ones, so any
// byte of a multi-byte UTF-8 sequence counts as non-ASCII.
bool is_ascii(char c) {
    return static_cast<unsigned char>(c) < 0x80;
}

bool is_newline(char c) {
    return c == '\n' || c == '\r';
}

bool is_whitespace(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || is_newline(c);
}

// Covers 0x21 to 0x7e; an escaped identifier runs over these bytes and stops at a blank, a control
// byte or a non-ASCII byte.
bool is_printable_ascii(char c) {
    return c > ' ' && c < 0x7f;
}

/// Walks one file's text the way slang's lexer does, as far as it matters for telling
/// where line comments are: strings, escaped identifiers, macro quotes and block
/// comments can all hold a "//" that starts no comment.
class CommentScanner {
public:
    // Dropping slang's terminating NUL keeps it from being scanned as a byte of the text, so a
    // comment that reaches the end of a buffer gets the buffer's length as its end.
    explicit CommentScanner(std::string_view text) : text(text) {
        if (!this->text.empty() && this->text.back() == '\0')
            this->text.remove_suffix(1);
    }

    // Each branch steps over the opening token and hands over to a reader that leaves `pos` just
    // past the construct. Only a "//" reached from here, and not one inside another construct, is
    // read as a line comment. The found comments are moved out, so one scanner serves one scan.
    std::vector<SuppressionComment> scan() {
        while (!at_end()) {
            char c = text[pos];
            if (c == '/' && peek(1) == '/') {
                pos += 2;
                line_comment();
            }
            else if (c == '/' && peek(1) == '*') {
                pos += 2;
                block_comment();
            }
            else if (c == '"') {
                ++pos;
                string_literal();
            }
            else if (c == '\\') {
                ++pos;
                escaped_identifier();
            }
            else if (c == '`') {
                ++pos;
                macro_punctuation();
            }
            else if (!is_ascii(c)) {
                utf8_char();
            }
            else {
                ++pos;
            }
        }
        return std::move(found);
    }

private:
    bool at_end() const {
        return pos >= text.size();
    }

    // Returns NUL past the end, so a lookahead near the end of the text matches no expected
    // character.
    char peek(size_t ahead = 0) const {
        return pos + ahead < text.size() ? text[pos + ahead] : '\0';
    }

    /// slang steps over a valid UTF-8 sequence whole and over each byte of anything else
    /// alone.
    void utf8_char() {
        pos += std::max<size_t>(utf8_sequence_length(text.substr(pos)), 1);
    }

    // Reads in two phases. Up to a complete marker, `run` collects characters while they still
    // begin one of the markers. After the marker, blanks and "(" are skipped and "," or ")" close
    // a name. In "// ok @suppress(A, B)" the names are "A" and "B". A name left unclosed at the
    // line break is dropped, so "@suppress A" yields a comment with no names.
    void line_comment() {
        std::string run;
        bool reading_list = false;
        SuppressionComment comment;
        std::string name;
        while (!at_end() && !is_newline(text[pos])) {
            char c = text[pos];
            // Non-ASCII sequences are stepped over without entering `run` or `name`.
            if (!is_ascii(c)) {
                utf8_char();
                continue;
            }
            ++pos;
            if (!reading_list) {
                run.push_back(c);
                // Once a marker is complete, the rest of the comment is read as the list, so a
                // second marker in the same comment only adds characters to a name.
                if (run == LINE_MARKER || run == FILE_MARKER) {
                    reading_list = true;
                    comment.file_scope = run == FILE_MARKER;
                }
                else if (!LINE_MARKER.starts_with(run) && !FILE_MARKER.starts_with(run)) {
                    // The breaking character does not start a new run.
                    run.clear();
                }
                continue;
            }
            switch (c) {
                case ' ':
                case '\t':
                case '\v':
                case '\f':
                case '(': break;
                // Each comma or parenthesis closes a name, even an empty one: "@suppress(A,,B)"
                // yields "A", "", "B".
                case ',':
                case ')':
                    comment.names.push_back(std::move(name));
                    name.clear();
                    break;
                default: name.push_back(c);
            }
        }
        // `pos` stops on the line break without consuming it, so `end` lies on the comment's own
        // line.
        if (reading_list) {
            comment.end = pos;
            found.push_back(std::move(comment));
        }
    }

    // An unterminated block comment runs to the end of the text.
    void block_comment() {
        while (!at_end()) {
            if (text[pos] == '*' && peek(1) == '/') {
                pos += 2;
                return;
            }
            if (is_ascii(text[pos]))
                ++pos;
            else
                utf8_char();
        }
    }

    // Entered just past the opening quote. An escape consumes the next ASCII byte, and a
    // backslash-CR-LF consumes both line-break bytes. A plain string ends at an unescaped line
    // break, left unconsumed, so a "//" on the next line is still found. A triple-quoted string
    // may span lines and ends only at three quotes.
    void string_literal() {
        bool triple = peek() == '"' && peek(1) == '"';
        if (triple)
            pos += 2;
        while (!at_end()) {
            char c = text[pos];
            if (c == '\\') {
                ++pos;
                if (at_end())
                    return;
                char escaped = text[pos];
                // `pos` is left on the non-ASCII byte, so the loop steps over it as a whole UTF-8
                // sequence.
                if (!is_ascii(escaped))
                    continue; // handled as an ordinary character of the string
                ++pos;
                if (escaped == '\r' && peek() == '\n')
                    ++pos;
            }
            else if (c == '"') {
                if (!triple) {
                    ++pos;
                    return;
                }
                if (peek(1) == '"' && peek(2) == '"') {
                    pos += 3;
                    return;
                }
                ++pos;
            }
            else if (is_newline(c) && !triple) {
                return;
            }
            else if (is_ascii(c)) {
                ++pos;
            }
            else {
                utf8_char();
            }
        }
    }

    // Entered just past the backslash. A backslash before a blank or at the end consumes nothing
    // more, except a line break, with CR-LF taken as one. Otherwise the identifier runs to the
    // next non-printable byte, so in `\a//b ` the slashes belong to the name.
    void escaped_identifier() {
        if (at_end() || is_whitespace(text[pos])) {
            // A line continuation, or a lone backslash.
            if (!at_end() && is_newline(text[pos])) {
                bool cr = text[pos] == '\r';
                ++pos;
                if (cr && peek() == '\n')
                    ++pos;
            }
            return;
        }
        while (!at_end() && is_printable_ascii(text[pos]))
            ++pos;
    }

    /// `" `""" `` and `\`" are tokens of their own; a quote in them opens no string.
    void macro_punctuation() {
        // Entered just past the backtick. `" or `""" is consumed whole so that its quote opens no
        // string literal.
        if (peek() == '"')
            pos += (peek(1) == '"' && peek(2) == '"') ? 3 : 1;
        else if (peek() == '`')
            ++pos;
        else if (peek() == '\\' && peek(1) == '`' && peek(2) == '"')
            pos += 3;
    }

    std::string_view text;
    size_t pos = 0;
    std::vector<SuppressionComment> found;
};

// Each name that matches a code adds one record with the first match only; names that match no
// code add nothing. Every record of a comment shares the location of the comment's end.
void add_records(const SuppressionComment& comment, slang::BufferID buffer,
                 SuppressionLists& lists) {
    slang::SourceLocation location(buffer, comment.end);
    auto& records = comment.file_scope ? lists.file_suppressions : lists.line_suppressions;
    for (const auto& name : comment.names) {
        auto codes = find_diag_codes_by_name(name);
        if (!codes.empty())
            records.emplace_back(codes.front(), location);
    }
}

} // namespace

std::vector<SuppressionComment> find_suppression_comments(std::string_view text) {
    return CommentScanner(text).scan();
}

// Walks the whole table of known codes; the result is a list because more than one code may carry
// the same name.
std::vector<slang::DiagCode> find_diag_codes_by_name(std::string_view name) {
    std::vector<slang::DiagCode> codes;
    for (auto code : slang::DiagCode::KnownCodes) {
        if (slang::toString(code) == name)
            codes.push_back(code);
    }
    return codes;
}

// A shared pointer is stored, so the tree's copy of the options points to the same lists that
// scan_suppression_comments fills after the parse.
void attach_suppression_lists(slang::Bag& options) {
    options.set(std::make_shared<SuppressionLists>());
}

const SuppressionLists* suppression_lists(const slang::syntax::SyntaxTree& tree) {
    const SharedLists* lists = tree.options().get<SharedLists>();
    return lists ? lists->get() : nullptr;
}

// The lists must be attached before the tree is parsed and filled before any
// CompilationSuppressions gathers them. Writing through the shared pointer is possible even though
// the options are const.
void scan_suppression_comments(slang::syntax::SyntaxTree& tree) {
    const SharedLists* shared = tree.options().get<SharedLists>();
    if (!shared || !*shared)
        return;
    SuppressionLists& lists = **shared;

    const slang::SourceManager& sources = tree.sourceManager();
    // A header included twice has two buffers over one text; read that text once.
    std::unordered_set<const char*> seen;
    for (slang::BufferID buffer : file_buffers(tree)) {
        std::string_view text = sources.getSourceText(buffer);
        // Texts are told apart by their data pointer; only the first buffer over a text gets
        // records, located in that buffer.
        if (!seen.insert(text.data()).second)
            continue;
        for (const auto& comment : find_suppression_comments(text))
            add_records(comment, buffer, lists);
    }
}

CompilationSuppressions::CompilationSuppressions(const slang::ast::Compilation& compilation)
    : compilation(compilation) {}

const slang::Diagnostics& CompilationSuppressions::collect_line_suppressions() {
    return gather(&SuppressionLists::line_suppressions, line_records, line_gathered);
}

const slang::Diagnostics& CompilationSuppressions::collect_file_suppressions() {
    return gather(&SuppressionLists::file_suppressions, file_records, file_gathered);
}

// The first call for a list fills `gathered` and sets `done`, and later calls return it unchanged,
// so records that trees gain after the first ask are not seen. Trees without lists add nothing,
// and the result is sorted by source location when the compilation has a source manager.
const slang::Diagnostics&
CompilationSuppressions::gather(slang::Diagnostics SuppressionLists::*list,
                                slang::Diagnostics& gathered, bool& done) {
    if (done)
        return gathered;
    done = true;
    gathered.clear();
    for (const auto& tree : compilation.getSyntaxTrees()) {
        if (const SuppressionLists* lists = suppression_lists(*tree))
            gathered.append_range((lists->*list));
    }
    if (const slang::SourceManager* sources = compilation.getSourceManager())
        gathered.sort(*sources);
    return gathered;
}

} // namespace brevant
