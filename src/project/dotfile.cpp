// The project file ".hdl-project": reading it into the project and writing it back.
#include <optional>
#include <set>
#include <sstream>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "project/bounded_json.h"
#include "project/paths.h"
#include "project/project.h"
#include "project/regular_file.h"
#include "project/replace_file.h"
#include "project/stored_macro.h"
#include "project/written_members.h"

namespace brevant {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

constexpr std::string_view DOTFILE_NAME = ".hdl-project";
constexpr int DOTFILE_INDENT = 2;

/// Why a file could not be read, in words for the editor.
std::string read_problem(const std::error_code& error) {
    // A FIFO or device planted under the name would block the load or never end: such
    // files are refused unread.
    if (error == std::errc::not_supported)
        return "it is not a regular file";
    return error.message();
}

/// The first JSON value of a project file's text; what follows it is not read. The error
/// says why there is none: the text is not JSON or nests deeper than MAX_JSON_DEPTH.
nonstd::expected<json, std::string> parse_dotfile_text(const std::string& text) {
    try {
        std::istringstream in(text);
        if (std::optional<json> value = parse_first_bounded_json(in))
            return std::move(*value);
        return nonstd::make_unexpected(fmt::format("nested deeper than {} levels", MAX_JSON_DEPTH));
    }
    catch (const std::exception& error) {
        return nonstd::make_unexpected(std::string(error.what()));
    }
}

/// The first JSON value of the file; the error says why there is none, the file's
/// reading included.
nonstd::expected<json, std::string> parse_dotfile(const fs::path& file) {
    std::string text;
    if (std::error_code error = read_regular_file(file, text))
        return nonstd::make_unexpected(read_problem(error));
    return parse_dotfile_text(text);
}

/// The four members that the server writes; every other member is the user's own.
bool is_settings_member(std::string_view key) {
    return key == "excludePaths" || key == "imports" || key == "macros" ||
           key == "projectSuppressions";
}

std::vector<std::string> read_macros(const json& member) {
    std::vector<std::string> macros;
    for (const json& element : member) {
        if (!element.is_object() || !element.contains("name") || !element.contains("value")) {
            spdlog::warn("Skipping macro as it does not contain name or value");
            continue;
        }
        const json& name = element["name"];
        const json& value = element["value"];
        if (!name.is_string() || !value.is_string()) {
            spdlog::warn("Skipping macro as its name or value is not a string: {}",
                         LogJson{element});
            continue;
        }
        const std::string& value_text = value.get_ref<const std::string&>();
        macros.push_back(stored_macro(name.get_ref<const std::string&>(),
                                      value_text.empty() ? IMPLICIT_MACRO_VALUE : value_text));
    }
    return macros;
}

/// The text elements of a list member; every other element is skipped with
/// `skip_line` (which takes the element's JSON text).
std::vector<std::string> text_elements(const json& member, std::string_view skip_line) {
    std::vector<std::string> texts;
    for (const json& element : member) {
        if (!element.is_string()) {
            spdlog::warn(fmt::runtime(skip_line), LogJson{element});
            continue;
        }
        texts.push_back(element.get<std::string>());
    }
    return texts;
}

/// The folder that an "imports" entry names, when it may be a root unit: it must exist and
/// neither lie within the project's folder nor hold it. Each refusal is logged; an entry
/// that names nothing on disk goes into `missing`.
std::optional<fs::path> import_folder(const fs::path& project_dir, const std::string& text,
                                      std::set<fs::path>& missing) {
    // A relative entry names a folder beside the project, wherever the server runs: a
    // shared project file cannot know the folder it is opened from.
    fs::path import = normal_path_from(project_dir, text);
    if (!path_exists(import)) {
        spdlog::warn("Root unit path does not exist: {}", text);
        missing.insert(std::move(import));
        return std::nullopt;
    }
    if (is_within(import, project_dir) || is_within(project_dir, import)) {
        spdlog::warn("Skipping root unit path as it either includes or is included by project "
                     "dir: {}",
                     text);
        return std::nullopt;
    }
    return import;
}

/// Replaces the dependent root units with those that "imports" lists.
void load_imports(Project& project, const json& member) {
    // A folder listed again keeps its unit, and with it the editor's unsaved texts.
    auto previous = std::move(project.root_units);
    project.root_units.clear();
    project.root_units.emplace(project.principal_unit->root, project.principal_unit);
    project.written_imports.clear();
    project.missing_imports.clear();
    for (const std::string& text :
         text_elements(member, "Skipping root unit path as it is not a string: {}")) {
        const std::optional<fs::path> import =
            import_folder(project.principal_unit->root, text, project.missing_imports);
        if (!import)
            continue;
        spdlog::debug("Adding root unit path: {}", text);
        std::shared_ptr<RootUnit> unit;
        if (auto kept = previous.find(*import); kept != previous.end()) {
            unit = kept->second;
            unit->stale = true;
        }
        else {
            unit = make_root_unit(*import, false);
        }
        project.root_units.insert_or_assign(*import, std::move(unit));
        project.written_imports.insert_or_assign(*import, text);
    }
}

std::vector<DiagnosticRecord> read_suppressions(const json& member) {
    std::vector<DiagnosticRecord> suppressions;
    for (std::string& code :
         text_elements(member, "Skipping project suppression as it is not a string: {}")) {
        DiagnosticRecord suppression;
        suppression.code = std::move(code);
        suppressions.push_back(std::move(suppression));
    }
    return suppressions;
}

/// Replaces the excluded paths with those that "excludePaths" lists; a member that is not
/// an array is left out of the load, and the exclusions stay.
void load_exclusions(Project& project, const json& member) {
    if (!member.is_array()) {
        spdlog::warn("Skipping excludePaths as it is not an array: {}", LogJson{member});
        return;
    }
    project.excluded_paths.clear();
    project.written_exclusions.clear();
    project.set_excluded_paths(
        text_elements(member, "Skipping excluded path as it is not a string: {}"));
}

/// Replaces each part of the settings whose member the file holds; the others stay.
void load_settings(Project& project, const json& dotfile) {
    if (dotfile.contains("macros"))
        project.macros = read_macros(dotfile["macros"]);
    if (dotfile.contains("imports"))
        load_imports(project, dotfile["imports"]);
    if (dotfile.contains("projectSuppressions"))
        project.project_suppressions = read_suppressions(dotfile["projectSuppressions"]);
    if (dotfile.contains("excludePaths"))
        load_exclusions(project, dotfile["excludePaths"]);
}

/// The project file's object for the project's settings.
json settings_json(const Project& project) {
    // An entry read from the file is written back as it was written; one that a request
    // made is written in its normal spelling.
    auto as_written = [](const std::map<fs::path, std::string>& texts, const fs::path& path) {
        auto text = texts.find(path);
        return text != texts.end() ? text->second : path.native();
    };
    json excludes = json::array();
    for (const fs::path& path : project.excluded_paths)
        excludes.push_back(as_written(project.written_exclusions, path));
    json imports = json::array();
    for (const auto& [root, unit] : project.root_units) {
        if (!unit->principal)
            imports.push_back(as_written(project.written_imports, root));
    }
    json macros = json::array();
    for (const std::string& macro : project.macros) {
        MacroPair pair = split_stored_macro(macro);
        macros.push_back(json{{"name", std::move(pair.name)}, {"value", std::move(pair.value)}});
    }
    json suppressions = json::array();
    for (const DiagnosticRecord& suppression : project.project_suppressions)
        suppressions.push_back(suppression.code);
    return {{"excludePaths", std::move(excludes)},
            {"imports", std::move(imports)},
            {"macros", std::move(macros)},
            {"projectSuppressions", std::move(suppressions)}};
}

} // namespace

bool Project::load_dotfile(bool rescan) {
    if (!principal_unit) {
        spdlog::error("Base root unit not set");
        return false;
    }
    spdlog::debug("Loading dotfile for project: {}", principal_unit->root.native());
    const fs::path file = dotfile_path();
    if (!path_exists(file)) {
        spdlog::error("Dotfile does not exist: {}", file.native());
        return false;
    }
    const auto dotfile = parse_dotfile(file);
    if (!dotfile)
        dotfile_problem = dotfile.error();
    else if (!dotfile->is_object())
        dotfile_problem = "it holds no JSON object";
    else
        dotfile_problem.reset();
    if (dotfile_problem) {
        // Nothing is loaded, and the file stays as the user left it until it can be read.
        spdlog::warn("Failed to parse dotfile: {}. Settings changes are refused until it is "
                     "mended",
                     *dotfile_problem);
    }
    else {
        spdlog::debug("Dotfile: {}", LogJson{*dotfile, DOTFILE_INDENT});
        load_settings(*this, *dotfile);
    }
    if (rescan)
        scan_root_units();
    return true;
}

void Project::set_excluded_paths(const std::vector<std::string>& entries) {
    const fs::path& project_dir = principal_unit->root;
    for (const std::string& entry : entries) {
        // Joined onto the project's folder, the empty entry would name the folder itself and
        // exclude the whole project; nobody writes that on purpose.
        if (entry.empty()) {
            spdlog::warn("Skipping excluded path as it is empty");
            continue;
        }
        fs::path joined = normal_path_from(project_dir, entry);
        if (path_exists(joined)) {
            written_exclusions.insert_or_assign(joined, entry);
            excluded_paths.push_back(std::move(joined));
        }
        else {
            spdlog::warn("Excluded path does not exist: {}", joined.native());
        }
    }
}

std::string Project::unreadable_dotfile_text() const {
    return fmt::format("{} cannot be read ({}); mend it, then reload it", dotfile_path().native(),
                       dotfile_problem.value_or(""));
}

nonstd::expected<void, std::string> Project::write_dotfile() const {
    const fs::path& project_dir = principal_unit->root;
    spdlog::info("Writing dotfile for project: {}", project_dir.native());
    const fs::path file = dotfile_path();
    auto cannot_write = [&](std::string_view reason) {
        return nonstd::make_unexpected(fmt::format("cannot write {}: {}", file.native(), reason));
    };

    // The file as it is now, for the members of the user's own; a file that cannot be read
    // now (a hand edit half done since it was loaded) is not written over.
    // A file that is gone is made afresh; one that is not a regular file is refused by
    // replace_file, which names where its links lead.
    std::string current;
    std::vector<WrittenMember> own_members;
    if (std::error_code error = read_regular_file(file, current)) {
        const bool gone_or_not_regular = error == std::errc::no_such_file_or_directory ||
                                         error == std::errc::not_supported ||
                                         error == std::errc::is_a_directory;
        if (!gone_or_not_regular)
            return cannot_write(fmt::format("it cannot be read ({})", read_problem(error)));
    }
    else {
        auto dotfile = parse_dotfile_text(current);
        if (!dotfile)
            return cannot_write(fmt::format("it cannot be read ({})", dotfile.error()));
        if (!dotfile->is_object())
            return cannot_write("it holds no JSON object");
        for (WrittenMember& member : written_members(current)) {
            if (!is_settings_member(member.key))
                own_members.push_back(std::move(member));
        }
    }

    std::string text;
    try {
        text = settings_json(*this).dump(DOTFILE_INDENT);
    }
    catch (const json::exception& error) {
        // A path or macro that is not valid UTF-8 cannot be written as JSON; the old file
        // stays as it was.
        spdlog::error("Cannot write dotfile for project {}: {}", project_dir.native(),
                      error.what());
        return cannot_write("a path or macro is not valid UTF-8");
    }
    if (!own_members.empty()) {
        // After the four members, each as its user wrote it: the dump ends in "\n}".
        text.resize(text.size() - 2);
        for (const WrittenMember& member : own_members)
            text += fmt::format(",\n{:{}}{}: {}", "", DOTFILE_INDENT, member.key_text,
                                member.value_text);
        text += "\n}";
    }
    if (auto replaced = replace_file(file, text); !replaced)
        return cannot_write(replaced.error());
    return {};
}

fs::path Project::dotfile_path() const {
    return principal_unit->root / DOTFILE_NAME;
}

} // namespace brevant
