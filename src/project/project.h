// The one open project: its root units and settings, what the last compilation and the
// last publication left behind, and the warnings waiting for the editor.
//
// Everything here belongs to the main thread; nothing is locked.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <expected.hpp>

#include "project/diagnostic_record.h"
#include "project/root_unit.h"
#include "project/places.h"

namespace slang {
class SourceManager;
struct SourceLibrary;
struct SourceRange;
namespace ast {
class Compilation;
}
} // namespace slang

namespace brevant {

class ConstructIndex;
class TargetTrees;
class SpellingRules;
struct TargetTree;

constexpr size_t MAX_PENDING_WARNINGS = 10;
constexpr int32_t DEFAULT_FILE_PRIORITY = 9999;

/// Registered when a scan stops at one of its file limits.
constexpr std::string_view FILE_LIMIT_WARNING =
    "Exceeded max files (10000) for project. Consider excluding unneeded files from "
    "compilation.";
/// Project::create's error when the project took more memory than the process may have.
constexpr std::string_view PROJECT_NEEDS_MORE_MEMORY =
    "the project needs more memory than is available";

struct ParameterInfo {
    std::string name;
    /// The default value's source text without the "=", when there is one.
    std::optional<std::string> default_value;
};

/// One module of the project, for instantiation snippets. Names are written as the language
/// needs them in an instance: an escaped identifier keeps its backslash and ends with the
/// blank that ends it ("\\weird+name ").
struct ModuleInfo {
    std::string name;
    std::vector<std::string> ports;
    std::vector<ParameterInfo> parameters;
};

/// How a settings change that may be refused ended: `done`, or refused. A refusal the editor
/// must be told of (the settings cannot be read or saved) carries the warning to send; the
/// others have been logged only.
struct SettingsOutcome {
    bool done = false;
    std::optional<std::string> warning;

    explicit operator bool() const {
        return done;
    }
};

/// What the diagnostics last collected were made from, besides the texts that the compile
/// read (the target trees tell those): which update of the trees, and the settings that
/// decided which diagnostics were kept and under which names.
struct DiagnosticsSource {
    uint64_t trees_update = 0;
    std::vector<std::filesystem::path> excluded_paths;
    std::vector<std::string> suppressions;
    /// Each root unit's folder as the project spells it, and whether it is the principal one.
    std::vector<std::pair<std::filesystem::path, bool>> root_units;

    bool operator==(const DiagnosticsSource&) const = default;
};

class Project {
public:
    using Compilation = std::shared_ptr<slang::ast::Compilation>;

    ~Project();

    // --- creation (project_create.cpp) ---
    /// Makes the project for a folder and loads its ".hdl-project"; the error is
    /// "Path does not exist", "Failed to load dotfile", PROJECT_NEEDS_MORE_MEMORY, or what
    /// else stopped the creation: nothing is thrown.
    static nonstd::expected<std::shared_ptr<Project>, std::string>
    create(const std::filesystem::path& requested);

    // --- model (project.cpp) ---
    std::shared_ptr<RootUnit> find_root_unit(const std::filesystem::path& path) const;
    void log_root_units() const;
    /// `text` must live as long as the process.
    void register_warning(std::string_view text);

    // --- project file (dotfile.cpp) ---
    std::filesystem::path dotfile_path() const;
    /// Sets `dotfile_problem` when the file cannot be read or holds no JSON object, and
    /// clears it when it can be read.
    bool load_dotfile(bool rescan);
    /// Writes the settings, after the four members the members of the user's own that the
    /// file holds now, as written. The error says why it was not written: it cannot be read
    /// now (its text would be lost) or cannot be replaced; the file is then as it was.
    nonstd::expected<void, std::string> write_dotfile() const;
    void set_excluded_paths(const std::vector<std::string>& entries);
    /// What the editor is told while `dotfile_problem` is set: the file, why it cannot be
    /// read, and what to do.
    std::string unreadable_dotfile_text() const;

    // --- rescan (rescan.cpp) ---
    void scan_root_units();
    /// Forgets the scanned-file cache and rescans every root unit from the disk, so that
    /// files added, removed or renamed outside the editor are seen. The editor's texts stay.
    void rescan_from_disk();

    // --- documents (documents.cpp) ---
    /// Keeps the document's text; true when the file is new to the project, which scans it
    /// in at once.
    bool open_file(const std::filesystem::path& path, std::string text);
    void change_file(const std::filesystem::path& path, std::string text);
    void close_file(const std::filesystem::path& path);
    bool get_line_text(const std::filesystem::path& path, int32_t line, std::string& text) const;

    // --- root units, exclusions, macros (settings.cpp) ---
    // Each takes the path as the request spelled it and works on its normal spelling, a
    // relative path taken against the server's working folder.
    std::optional<std::string> add_root_unit(const std::filesystem::path& requested);
    std::optional<std::string> remove_root_unit(const std::filesystem::path& requested);
    SettingsOutcome exclude_path(const std::filesystem::path& requested);
    SettingsOutcome include_resource(const std::filesystem::path& requested);
    SettingsOutcome set_macros(const std::vector<std::pair<std::string, std::string>>& pairs);

    // --- compilation (src/compile) ---
    nonstd::expected<Compilation, std::string> compile();
    int32_t file_priority(const std::filesystem::path& path) const;
    void set_file_priority(const std::filesystem::path& path, int32_t priority);
    std::vector<DiagnosticRecord> collect_diagnostics();
    /// True when a compile now would read every text that the diagnostics last collected
    /// were made from as it was, with the same settings, so that it would give the same
    /// diagnostics; false when those diagnostics came from a compile that failed, or when
    /// there were none.
    bool diagnostics_current();
    /// The modules of the cached compilation (compiling when there is none), in name
    /// order; valid until the next compile.
    const std::vector<ModuleInfo>& list_modules();
    /// The modules of `compilation`, made at the first ask and kept with it.
    const std::vector<ModuleInfo>& modules_of(const Compilation& compilation);
    std::optional<std::string> default_value_text(const slang::SourceRange& range) const;
    std::vector<Location> find_definition(const std::filesystem::path& path, uint64_t line,
                                          uint64_t character);

    // --- members ---
    std::vector<DiagnosticRecord> project_suppressions;
    std::map<std::filesystem::path, std::shared_ptr<RootUnit>> root_units;
    std::shared_ptr<RootUnit> principal_unit;
    std::vector<std::string> macros;
    std::vector<std::filesystem::path> excluded_paths;
    /// How ".hdl-project" wrote the dependent folders and the exclusions that it holds, by
    /// the path each names once normalised: the file keeps what its user wrote.
    std::map<std::filesystem::path, std::string> written_imports;
    std::map<std::filesystem::path, std::string> written_exclusions;
    /// The "imports" entries of ".hdl-project" that were left out for naming nothing on
    /// disk, by the path each names once normalised; the next write leaves them out of the
    /// file, and removing one as a root unit writes it.
    std::set<std::filesystem::path> missing_imports;
    /// Why ".hdl-project" could not be used at its last reading (the parser's message, or
    /// why it cannot be read); empty when it was read. While it is set, the settings in
    /// memory are not the file's, and no settings change is made: writing the file would
    /// put the server's text in place of the user's.
    std::optional<std::string> dotfile_problem;
    std::vector<std::string> target_names;
    /// One syntax tree per target, kept between compiles; made by the first compile.
    std::shared_ptr<TargetTrees> target_trees;
    std::unordered_map<std::filesystem::path, int32_t> file_priorities;
    std::shared_ptr<slang::SourceManager> source_manager;
    std::shared_ptr<slang::SourceLibrary> source_library;
    /// Empty when null.
    Compilation cached_compilation;
    std::map<std::filesystem::path, std::vector<DiagnosticRecord>> published_diagnostics;
    /// What the diagnostics last collected were made from; empty when that compile failed
    /// or did not finish.
    std::optional<DiagnosticsSource> collected_from;
    /// Documents opened since the last publication. Each is published again at the next
    /// one (or at once, when no compile is due) whether its list changed or not: an editor
    /// may drop what it was sent for a file before the file was open.
    std::set<std::filesystem::path> opened_unpublished;
    std::map<std::string_view, bool> pending_warnings;
    /// Counts the rescans of root units: what is worked out from their lists is kept until
    /// the next one.
    uint64_t layout_version = 0;
    /// The documents opened, changed or closed since the last compile parsed the targets.
    std::set<std::filesystem::path> touched_documents;
    /// Called before a compile parses every target afresh and lets the last compile's trees
    /// go: whatever else holds them lets go too, so that two generations of trees never take
    /// memory at once.
    std::function<void()> releasing_trees;
    /// The documents changed after the last publication and the find-and-report for them
    /// was put off while more messages waited; the next find-and-report settles it.
    bool publication_due = false;

    /// How the project spells its files, made at the first ask after its root units or
    /// their lists changed.
    std::shared_ptr<const SpellingRules> spelling_rules() const;

    /// What completion and go-to-definition work out from one compilation, built at the
    /// first ask and dropped when the next fresh compile starts, so that no request walks
    /// the whole design again. The compilation is referred to weakly: an index must never
    /// keep an old compilation alive beside the new one.
    struct CompilationIndexes {
        std::weak_ptr<slang::ast::Compilation> compilation;
        /// Shared, so that what answers requests on another thread may hold them.
        std::shared_ptr<const std::vector<ModuleInfo>> modules;
        /// Shared only so that this layer need not see the type.
        std::shared_ptr<ConstructIndex> constructs;
    } indexes;

    /// `indexes`, emptied first when they were made for another compilation.
    CompilationIndexes& indexes_of(const Compilation& compilation);
    /// The construct index of `compilation`, made at the first ask.
    ConstructIndex& construct_index(const Compilation& compilation);

    /// What the root units and their lists were when something was worked out from them.
    struct Layout {
        uint64_t version = 0;
        std::vector<std::filesystem::path> roots;
        bool operator==(const Layout&) const = default;
    };
    Layout layout() const;

private:
    /// What is worked out from the root units and their lists, kept until they change.
    struct LayoutDerived {
        Layout layout;
        std::shared_ptr<const SpellingRules> spellings;
        std::optional<std::vector<std::filesystem::path>> include_dirs;
    };
    /// The derived values of the layout as it is now (emptied when it changed).
    LayoutDerived& layout_derived() const;
    mutable std::optional<LayoutDerived> derived_from_layout;

public:
    /// The include folders that a compile gives slang, worked out once per layout.
    const std::vector<std::filesystem::path>& include_dirs() const;
    /// What the last compile that parsed the targets was made from besides the texts: the
    /// layout and the project's macros.
    std::optional<std::pair<Layout, std::vector<std::string>>> compiled_layout;
};

/// The open project; empty until "setProjectPath" fills it.
extern std::shared_ptr<Project> current_project;

} // namespace brevant
