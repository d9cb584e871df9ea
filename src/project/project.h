// The one open project: its root units and settings, what the last compilation and the
// last publication left behind, and the warnings waiting for the editor.
//
// Everything here belongs to the main thread; nothing is locked.
#pragma once

#include <cstdint>
#include <filesystem>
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

constexpr size_t MAX_PENDING_WARNINGS = 10;
constexpr int32_t DEFAULT_FILE_PRIORITY = 9999;

/// Registered when a scan stops at one of its file limits.
constexpr std::string_view FILE_LIMIT_WARNING =
    "Exceeded max files (10000) for project. Consider excluding unneeded files from "
    "compilation.";

struct ParameterInfo {
    std::string name;
    /// The default value's source text without the "=", when there is one.
    std::optional<std::string> default_value;
};

/// One module of the project, for instantiation snippets.
struct ModuleInfo {
    std::string name;
    std::vector<std::string> ports;
    std::vector<ParameterInfo> parameters;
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
    /// "Path does not exist" or "Failed to load dotfile".
    static nonstd::expected<std::shared_ptr<Project>, std::string>
    create(const std::filesystem::path& requested);

    // --- model (project.cpp) ---
    std::shared_ptr<RootUnit> find_root_unit(const std::filesystem::path& path) const;
    void log_root_units() const;
    /// `text` must live as long as the process.
    void register_warning(std::string_view text);

    // --- project file (dotfile.cpp) ---
    bool load_dotfile(bool rescan);
    bool write_dotfile() const;
    void set_excluded_paths(const std::vector<std::string>& entries);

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
    bool exclude_path(const std::filesystem::path& requested);
    bool include_resource(const std::filesystem::path& requested);
    bool set_macros(const std::vector<std::pair<std::string, std::string>>& pairs);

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
    /// The documents changed after the last publication and the find-and-report for them
    /// was put off while more messages waited; the next find-and-report settles it.
    bool publication_due = false;

    /// What completion and go-to-definition work out from one compilation, built at the
    /// first ask and dropped when the next fresh compile starts, so that no request walks
    /// the whole design again. The compilation is referred to weakly: an index must never
    /// keep an old compilation alive beside the new one.
    struct CompilationIndexes {
        std::weak_ptr<slang::ast::Compilation> compilation;
        std::optional<std::vector<ModuleInfo>> modules;
        /// Shared only so that this layer need not see the type.
        std::shared_ptr<ConstructIndex> constructs;
    } indexes;

    /// `indexes`, emptied first when they were made for another compilation.
    CompilationIndexes& indexes_of(const Compilation& compilation);
    /// The construct index of `compilation`, made at the first ask.
    ConstructIndex& construct_index(const Compilation& compilation);
};

/// The open project; empty until "setProjectPath" fills it.
extern std::shared_ptr<Project> current_project;

} // namespace brevant
