// The project file ".hdl-project": reading it into the project and writing it back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "project/bounded_json.h"
#include "project/paths.h"
#include "project/project.h"
#include "project/regular_file.h"
#include "project/stored_macro.h"

namespace brevant {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

constexpr std::string_view DOTFILE_NAME = ".hdl-project";
constexpr int DOTFILE_INDENT = 2;

/// Reads the first JSON value of the file; what follows it is not read. Null when the
/// file cannot be read, holds no JSON or nests deeper than MAX_JSON_DEPTH.
json parse_dotfile(const fs::path& file) {
    std::string problem;
    std::string text;
    // A FIFO or device planted under the name would block the load or never end.
    if (std::error_code error = read_regular_file(file, text)) {
        problem = error.message();
    }
    else {
        try {
            std::istringstream in(std::move(text));
            if (std::optional<json> value = parse_first_bounded_json(in))
                return std::move(*value);
            problem = fmt::format("nested deeper than {} levels", MAX_JSON_DEPTH);
        }
        catch (const std::exception& error) {
            problem = error.what();
        }
    }
    spdlog::warn("Failed to parse dotfile: {}. Overwriting with new!", problem);
    return nullptr;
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

json macro_object(const std::string& macro) {
    MacroPair pair = split_stored_macro(macro);
    return json{{"name", std::move(pair.name)}, {"value", std::move(pair.value)}};
}

/// Writes the whole text to a file; false when it cannot be opened or written.
bool write_text(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    out << text;
    out.close();
    return static_cast<bool>(out);
}

/// Writes the whole text to a descriptor and makes it durable; false on any failure.
bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        text.remove_prefix(static_cast<size_t>(written));
    }
    return ::fsync(fd) == 0;
}

/// The file that writing `file` replaces: `file` itself, or the end of its chain of
/// symbolic links, so that a project file shared through a link stays shared. Empty when
/// the chain is longer than the system follows (a loop).
std::optional<fs::path> link_target(const fs::path& file) {
    constexpr int MAX_LINKS = 40; // the kernel's own limit on a chain of links
    fs::path current = file;
    for (int links = 0; links <= MAX_LINKS; ++links) {
        std::error_code error;
        if (!fs::is_symlink(current, error))
            return current;
        const fs::path target = fs::read_symlink(current, error);
        if (error)
            return current;
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    return std::nullopt;
}

/// The permissions a new file gets: 0666 without the process's umask.
mode_t new_file_mode() {
    // The umask can only be read by setting it; it is put back at once, and only the
    // main thread creates files.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

/// Writes the text to a temporary file beside `file` and renames it over `file`, so that
/// the file is never left empty or half-written. The temporary file is made by mkstemp:
/// a predictable name could have been planted as a link to some other file. A `file`
/// that is a symbolic link keeps its link; the file it leads to is replaced. Where no
/// file can be created beside it (a read-only folder), the file is written in place.
/// False when the file cannot be opened; an error line and false when writing or
/// renaming fails.
bool replace_file(const fs::path& file, const std::string& text) {
    const std::optional<fs::path> target = link_target(file);
    if (!target) {
        spdlog::error("Failed to replace {}: too many levels of symbolic links", file.native());
        return false;
    }
    // A file that may not be written is not replaced behind its back.
    if (::faccessat(AT_FDCWD, target->c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT)
        return false;
    std::string temporary = target->native() + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        // Writing in place opens the file itself, which for a FIFO would wait for a reader.
        std::error_code error;
        const fs::file_status status = fs::status(*target, error);
        if (fs::exists(status) && !fs::is_regular_file(status))
            return false;
        if (!std::ofstream(*target, std::ios::binary | std::ios::app))
            return false;
        if (!write_text(*target, text)) {
            spdlog::error("Failed to write {}", target->native());
            return false;
        }
        return true;
    }
    // Keep the permissions of the file being replaced; mkstemp made it 0600.
    struct stat old_status {};
    const mode_t mode =
        ::stat(target->c_str(), &old_status) == 0 ? old_status.st_mode & 07777 : new_file_mode();
    const bool written = ::fchmod(fd, mode) == 0 && write_all(fd, text);
    ::close(fd);
    if (!written) {
        spdlog::error("Failed to write {}", temporary);
        ::unlink(temporary.c_str());
        return false;
    }
    if (::rename(temporary.c_str(), target->c_str()) != 0) {
        spdlog::error("Failed to replace {}: {}", target->native(), std::strerror(errno));
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace

bool Project::load_dotfile(bool rescan) {
    if (!principal_unit) {
        spdlog::error("Base root unit not set");
        return false;
    }
    const fs::path& project_dir = principal_unit->root;
    spdlog::debug("Loading dotfile for project: {}", project_dir.native());
    const fs::path file = project_dir / DOTFILE_NAME;
    if (!path_exists(file)) {
        spdlog::error("Dotfile does not exist: {}", file.native());
        return false;
    }
    const json dotfile = parse_dotfile(file);
    spdlog::debug("Dotfile: {}", LogJson{dotfile, DOTFILE_INDENT});

    if (dotfile.is_object()) {
        if (dotfile.contains("macros"))
            macros = read_macros(dotfile["macros"]);
        if (dotfile.contains("imports")) {
            // A folder listed again keeps its unit, and with it the editor's unsaved texts.
            auto previous = std::move(root_units);
            root_units.clear();
            root_units.emplace(principal_unit->root, principal_unit);
            written_imports.clear();
            for (const std::string& text : text_elements(
                     dotfile["imports"], "Skipping root unit path as it is not a string: {}")) {
                // A relative entry names a folder beside the project, wherever the server
                // runs: a shared project file cannot know the folder it is opened from.
                const fs::path import = normal_path_from(project_dir, text);
                if (!path_exists(import)) {
                    spdlog::warn("Root unit path does not exist: {}", text);
                    continue;
                }
                if (is_within(import, project_dir) || is_within(project_dir, import)) {
                    spdlog::warn("Skipping root unit path as it either includes or is included "
                                 "by project dir: {}",
                                 text);
                    continue;
                }
                spdlog::debug("Adding root unit path: {}", text);
                auto kept = previous.find(import);
                auto unit = kept != previous.end() && !kept->second->principal
                                ? kept->second
                                : std::make_shared<RootUnit>();
                unit->root = import;
                unit->stale = true;
                root_units.insert_or_assign(import, std::move(unit));
                written_imports.insert_or_assign(import, text);
            }
        }
        if (dotfile.contains("projectSuppressions")) {
            project_suppressions.clear();
            for (std::string& code :
                 text_elements(dotfile["projectSuppressions"],
                               "Skipping project suppression as it is not a string: {}")) {
                DiagnosticRecord suppression;
                suppression.code = std::move(code);
                project_suppressions.push_back(std::move(suppression));
            }
        }
        if (dotfile.contains("excludePaths")) {
            // A member that is not an array is left out of the load: the exclusions stay.
            const json& entries = dotfile["excludePaths"];
            if (entries.is_array()) {
                excluded_paths.clear();
                written_exclusions.clear();
                set_excluded_paths(
                    text_elements(entries, "Skipping excluded path as it is not a string: {}"));
            }
            else {
                spdlog::warn("Skipping excludePaths as it is not an array: {}", LogJson{entries});
            }
        }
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

bool Project::write_dotfile() const {
    const fs::path& project_dir = principal_unit->root;
    spdlog::info("Writing dotfile for project: {}", project_dir.native());

    // An entry read from the file is written back as it was written; one that a request
    // made is written in its normal spelling.
    auto as_written = [](const std::map<fs::path, std::string>& texts, const fs::path& path) {
        auto text = texts.find(path);
        return text != texts.end() ? text->second : path.native();
    };
    json excludes = json::array();
    for (const fs::path& path : excluded_paths)
        excludes.push_back(as_written(written_exclusions, path));
    json imports = json::array();
    for (const auto& [root, unit] : root_units) {
        if (!unit->principal)
            imports.push_back(as_written(written_imports, root));
    }
    json macro_list = json::array();
    for (const std::string& macro : macros)
        macro_list.push_back(macro_object(macro));
    json suppressions = json::array();
    for (const DiagnosticRecord& suppression : project_suppressions)
        suppressions.push_back(suppression.code);
    const json dotfile = {{"excludePaths", std::move(excludes)},
                          {"imports", std::move(imports)},
                          {"macros", std::move(macro_list)},
                          {"projectSuppressions", std::move(suppressions)}};

    std::string text;
    try {
        text = dotfile.dump(DOTFILE_INDENT);
    }
    catch (const json::exception& error) {
        // A path or macro that is not valid UTF-8 cannot be written as JSON; the old file
        // stays as it was.
        spdlog::error("Cannot write dotfile for project {}: {}", project_dir.native(),
                      error.what());
        return false;
    }
    return replace_file(project_dir / DOTFILE_NAME, text);
}

} // namespace brevant
