// What go-to-definition needs of one finished compile, kept apart from the compilation so
// that a definition request can be answered from it while the next compile runs: where each
// module-like name is declared, which files each include name denotes, and a print of the
// text each file was compiled from, to tell whether a file has changed since.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "project/places.h"
#include "project/project.h"

namespace brevant {

/// A print of a text, to tell whether a file still holds the text it was compiled from.
struct TextPrint {
    size_t size = 0;
    size_t hash = 0;
    bool operator==(const TextPrint&) const = default;
};

TextPrint print_of(std::string_view text);

/// What the cursor stands on in a document's text, as far as a definition can be looked up
/// without the syntax: the module name of what reads as an instantiation, or the file name
/// of an include line.
struct NameAtCursor {
    enum class Kind { Instantiated, Include };
    Kind kind = Kind::Instantiated;
    /// An escaped identifier without its backslash; an include's name without its quotes.
    std::string name;
};

/// The name under (or just before) the 0-based `line` and `character` (UTF-16 code units)
/// of `text`; empty when the cursor is on none, or the line does not read as an
/// instantiation there.
std::optional<NameAtCursor> name_at(std::string_view text, uint64_t line, uint64_t character);

/// True when `text` declares a module, interface, program or package called `name`.
bool declares(std::string_view text, std::string_view name);

/// Made on the main thread after a compile and never changed afterwards, so any thread may
/// read it once it has been handed over.
struct DefinitionSnapshot {
    /// Declarations by name, in the project's spelling of their files.
    std::unordered_map<std::string, std::vector<Location>> declarations;
    /// What an include line leads to, by the including file (the project's spelling) and the
    /// name it writes: the name alone does not tell, since "./b.svh" and a header beside the
    /// includer are found from the includer's folder.
    std::map<std::pair<std::filesystem::path, std::string>, std::vector<Location>> includes;
    /// The text each compiled file was compiled from, by the project's spelling of it.
    std::unordered_map<std::filesystem::path, TextPrint> compiled;

    /// The newest text of a file: the editor's when it holds the file, else the disk's;
    /// empty when it cannot be read.
    using NewestText = std::function<std::optional<std::string>(const std::filesystem::path&)>;
    /// The files the editor has changed, each with its newest text.
    using EditedTexts = std::unordered_map<std::filesystem::path, std::string>;

    /// The answer to a definition request at `path`, `line`, `character`, when the newest
    /// text of the document names a module or include this compile knows and every file
    /// the answer points into still holds the text it was compiled from, and no file the
    /// editor holds declares the name anew; empty when the request must wait for the next
    /// compile.
    std::optional<std::vector<Location>> answer(const std::filesystem::path& path, uint64_t line,
                                                uint64_t character, const NewestText& newest,
                                                const EditedTexts& edited) const;
};

/// The snapshot of `compilation`, the project's newest.
std::shared_ptr<const DefinitionSnapshot>
make_definition_snapshot(Project& project, const Project::Compilation& compilation);

class PathSpellings;
struct ConstructRecord;
/// Where a definition leads for a declaration record: its range in the project's spelling
/// of its file.
Location location_of(const ConstructRecord& record, PathSpellings& spellings);
/// Where a definition leads for a file named by an include line: the file's start.
Location file_start(const std::filesystem::path& path);
/// The files an include directive of `includer` naming `name` leads to: every file that a
/// root unit's include-name index lists under the name, and the file that the compile opens
/// for it (defined with go-to-definition).
std::vector<Location> include_locations(const Project& project,
                                        const std::filesystem::path& includer,
                                        const std::string& name);

} // namespace brevant
