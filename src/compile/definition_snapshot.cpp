// The definition snapshot of a compile, and the answers given from it.
#include "compile/definition_snapshot.h"

#include <algorithm>
#include <array>

#include <spdlog/spdlog.h>

#include <slang/ast/Compilation.h>
#include <slang/parsing/Preprocessor.h>
#include <slang/syntax/AllSyntax.h>
#include <slang/syntax/SyntaxTree.h>
#include <slang/text/SourceManager.h>

#include "compile/buffer_files.h"
#include "compile/construct_index.h"
#include "project/elapsed.h"
#include "project/file_scanner.h"
#include "project/spellings.h"
#include "project/utf8.h"

namespace brevant {

namespace fs = std::filesystem;

namespace {

bool is_identifier_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$';
}

bool is_identifier_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

/// The 0-based line `index` of `text`, without its line feed and carriage return; empty
/// when the text has fewer lines.
std::optional<std::string_view> line_of(std::string_view text, uint64_t index) {
    for (uint64_t i = 0; i < index; ++i) {
        size_t end = text.find('\n');
        if (end == std::string_view::npos)
            return std::nullopt;
        text.remove_prefix(end + 1);
    }
    std::string_view line = text.substr(0, text.find('\n'));
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    return line;
}

/// The byte offset in `line` of the editor's `character` (UTF-16 code units); empty when
/// the character lies beyond the line's end.
std::optional<size_t> byte_offset(std::string_view line, uint64_t character) {
    size_t offset = 0;
    uint64_t units = 0;
    while (offset < line.size() && units < character) {
        const size_t length = utf8_sequence_length(line.substr(offset));
        units += length == 4 ? 2 : 1;
        offset += length == 0 ? 1 : length;
    }
    if (units < character)
        return std::nullopt;
    return offset;
}

/// The file name of an include line and the bytes from its backquote to just after its
/// closing quote, which is where the cursor finds it.
std::optional<NameAtCursor> include_at(std::string_view line, size_t offset) {
    std::optional<std::string> name = include_line_name(line);
    if (!name)
        return std::nullopt;
    const size_t backquote = line.find('`');
    const size_t open = line.find('"', backquote);
    const size_t close = open == std::string_view::npos ? open : line.find('"', open + 1);
    if (close == std::string_view::npos || offset < backquote || offset > close + 1)
        return std::nullopt;
    return NameAtCursor{NameAtCursor::Kind::Include, std::move(*name)};
}

/// `at` moved past blanks and any "(* attribute *)" or "/* comment */" from there on.
size_t skip_blanks_and_blocks(std::string_view line, size_t at) {
    for (;;) {
        while (at < line.size() && is_blank(line[at]))
            ++at;
        const std::string_view rest = line.substr(at);
        const bool attribute = rest.starts_with("(*") && !rest.starts_with("(*)");
        if (!attribute && !rest.starts_with("/*"))
            return at;
        const size_t end = line.find(attribute ? "*)" : "*/", at + 2);
        if (end == std::string_view::npos)
            return line.size();
        at = end + 2;
    }
}

/// The identifier that the cursor is in or just after, a simple or an escaped one, when it
/// stands where an instantiation names its module: first on its line (after blanks,
/// attributes and block comments), followed by "#" or an instance name. Elsewhere (a
/// declaration's header, a package scope, an instance name) it names no instantiated
/// module, and the syntax decides.
std::optional<NameAtCursor> instantiated_at(std::string_view line, size_t offset) {
    // An escaped identifier runs from its backslash to the next blank.
    size_t word_start = offset;
    while (word_start > 0 && !is_blank(line[word_start - 1]))
        --word_start;
    const bool escaped = word_start < line.size() && line[word_start] == '\\';
    size_t start = 0;
    size_t end = 0;
    if (escaped) {
        start = word_start + 1;
        end = start;
        while (end < line.size() && !is_blank(line[end]))
            ++end;
    }
    else {
        start = offset;
        while (start > 0 && is_identifier_char(line[start - 1]))
            --start;
        end = offset;
        while (end < line.size() && is_identifier_char(line[end]))
            ++end;
        if (start == end || !is_identifier_start(line[start]))
            return std::nullopt;
    }
    if (start == end || skip_blanks_and_blocks(line, 0) != (escaped ? word_start : start))
        return std::nullopt;
    const size_t next = skip_blanks_and_blocks(line, end);
    if (next == end || next >= line.size() ||
        (line[next] != '#' && line[next] != '\\' && !is_identifier_start(line[next])))
        return std::nullopt;
    return NameAtCursor{NameAtCursor::Kind::Instantiated,
                        std::string(line.substr(start, end - start))};
}

} // namespace

Location file_start(const fs::path& path) {
    return Location{path, Range{}};
}

Location location_of(const ConstructRecord& record, PathSpellings& spellings) {
    return Location{spellings.spelled(record.path), Range{{record.start_line, record.start_column},
                                                          {record.end_line, record.end_column}}};
}

TextPrint print_of(std::string_view text) {
    return {text.size(), std::hash<std::string_view>{}(text)};
}

std::optional<NameAtCursor> name_at(std::string_view text, uint64_t line, uint64_t character) {
    std::optional<std::string_view> line_text = line_of(text, line);
    if (!line_text)
        return std::nullopt;
    const std::optional<size_t> offset = byte_offset(*line_text, character);
    if (!offset)
        return std::nullopt;
    if (std::optional<NameAtCursor> include = include_at(*line_text, *offset))
        return include;
    return instantiated_at(*line_text, *offset);
}

bool declares(std::string_view text, std::string_view name) {
    constexpr std::array<std::string_view, 5> KEYWORDS = {"module", "macromodule", "interface",
                                                          "program", "package"};
    for (size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
        // Only where the name stands as a word of its own, then the word before it decides.
        const size_t end = at + name.size();
        if (end < text.size() && is_identifier_char(text[end]))
            continue;
        size_t before = at;
        if (before > 0 && text[before - 1] == '\\')
            --before;
        else if (before > 0 && is_identifier_char(text[before - 1]))
            continue;
        // Back over blanks and one word, twice at most: "module automatic name".
        size_t cursor = before;
        for (int words = 0; words < 2; ++words) {
            while (cursor > 0 && is_blank(text[cursor - 1]))
                --cursor;
            size_t word_end = cursor;
            while (cursor > 0 && is_identifier_char(text[cursor - 1]))
                --cursor;
            std::string_view word = text.substr(cursor, word_end - cursor);
            if (std::ranges::find(KEYWORDS, word) != KEYWORDS.end())
                return true;
            if (word != "static" && word != "automatic")
                break;
        }
    }
    return false;
}

std::optional<std::vector<Location>> DefinitionSnapshot::answer(const fs::path& path, uint64_t line,
                                                                uint64_t character,
                                                                const NewestText& newest,
                                                                const EditedTexts& edited) const {
    std::optional<std::string> document = newest(path);
    if (!document)
        return std::nullopt;
    std::optional<NameAtCursor> at = name_at(*document, line, character);
    if (!at)
        return std::nullopt;

    if (at->kind == NameAtCursor::Kind::Include) {
        // What an include line leads to follows the project's files, not their texts.
        auto found = includes.find({path, at->name});
        if (found == includes.end())
            return std::nullopt;
        return found->second;
    }

    auto found = declarations.find(at->name);
    if (found == declarations.end())
        return std::nullopt;
    for (const Location& location : found->second) {
        auto print = compiled.find(location.path);
        if (print == compiled.end())
            return std::nullopt;
        std::optional<std::string> text = newest(location.path);
        if (!text || print_of(*text) != print->second)
            return std::nullopt;
    }
    // A file changed since the compile may declare the name anew.
    for (const auto& [file, text] : edited) {
        auto print = compiled.find(file);
        if (print != compiled.end() && print->second == print_of(text))
            continue;
        if (declares(text, at->name))
            return std::nullopt;
    }
    return found->second;
}

std::shared_ptr<const DefinitionSnapshot>
make_definition_snapshot(Project& project, const Project::Compilation& compilation) {
    const auto started = std::chrono::system_clock::now();
    auto snapshot = std::make_shared<DefinitionSnapshot>();
    const slang::SourceManager* sources = compilation->getSourceManager();
    if (!sources)
        return snapshot;
    PathSpellings spellings(project);

    ConstructIndex& index = project.construct_index(compilation);
    for (std::string_view name : index.declared_names()) {
        std::vector<Location>& locations = snapshot->declarations[std::string(name)];
        for (const ConstructRecord& record : index.declarations(*compilation, std::string(name)))
            locations.push_back(location_of(record, spellings));
    }

    // The include lines the compile met, each leading where go-to-definition leads it.
    for (const auto& tree : compilation->getSyntaxTrees()) {
        for (const slang::parsing::IncludeMetadata& include : tree->getIncludeDirectives()) {
            if (!include.syntax)
                continue;
            std::string_view name = include.syntax->fileName.valueText();
            if (name.size() < 2 || name.front() != '"' || name.back() != '"')
                continue;
            name = name.substr(1, name.size() - 2);
            const slang::SourceLocation at = include.syntax->sourceRange().start();
            if (!sources->isFileLoc(at))
                continue; // written by a macro: the normal lookup answers it
            const fs::path includer = spellings.spelled(buffer_file(*sources, at.buffer()));
            auto [entry, added] = snapshot->includes.try_emplace({includer, std::string(name)});
            if (!added)
                continue;
            entry->second = include_locations(project, includer, entry->first.second);
            if (entry->second.empty())
                snapshot->includes.erase(entry);
        }
    }

    // A file read twice with different texts cannot be vouched for: its print matches none.
    constexpr TextPrint UNCERTAIN{static_cast<size_t>(-1), 0};
    for (const auto& tree : compilation->getSyntaxTrees()) {
        for (slang::BufferID buffer : file_buffers(*tree)) {
            // slang ends each text with a NUL of its own.
            std::string_view text = sources->getSourceText(buffer);
            if (text.ends_with('\0'))
                text.remove_suffix(1);
            const TextPrint print = print_of(text);
            auto [entry, added] = snapshot->compiled.try_emplace(
                spellings.spelled(buffer_file(*sources, buffer)), print);
            if (!added && entry->second != print)
                entry->second = UNCERTAIN;
        }
    }
    spdlog::info("Definition snapshot of {} names and {} files made in {}ms",
                 snapshot->declarations.size(), snapshot->compiled.size(),
                 milliseconds_since(started));
    return snapshot;
}

} // namespace brevant
