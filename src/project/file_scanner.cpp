// The file scanner: lists a root's HDL files (walking the disk once per root after a cache
// reset), indexes them by include name and finds the source files that nothing includes.
#include "project/file_scanner.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>
#include <regex>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "project/paths.h"
#include "project/regular_file.h"
#include "project/scanned_files.h"
#include "project/text.h"

namespace brevant {

namespace fs = std::filesystem;

namespace {

using PathList = std::vector<fs::path>;

// std::regex matches recursively, one stack frame per character, and overflows the stack
// on lines of some ten thousand characters. No include line can be that long and still
// name a file (a path is at most 4096 bytes), so longer lines are never matched.
constexpr size_t MAX_INCLUDE_LINE_LENGTH = 8192;
constexpr std::string_view INCLUDE_DIRECTIVE = "`include";

struct WalkCounts {
    uint64_t hdl = 0;
    uint64_t total = 0;
    uint64_t skipped = 0;
};

/// The kind of an HDL file by its name's last extension, as the path type's `extension()`
/// gives it: from the last period on, unless that period is the name's first character.
HdlKind kind_of_name(std::string_view name) {
    const size_t period = name.rfind('.');
    if (period == std::string_view::npos || period == 0)
        return HdlKind::None;
    const std::string_view extension = name.substr(period);
    if (std::find(SOURCE_EXTENSIONS.begin(), SOURCE_EXTENSIONS.end(), extension) !=
        SOURCE_EXTENSIONS.end())
        return HdlKind::Source;
    if (std::find(HEADER_EXTENSIONS.begin(), HEADER_EXTENSIONS.end(), extension) !=
        HEADER_EXTENSIONS.end())
        return HdlKind::Header;
    return HdlKind::None;
}

/// What a walk makes of one entry, once links are followed.
enum class EntryKind { Folder, LinkToFolder, RegularFile, Other, Unknown };

/// Why an entry that is neither a folder nor a regular file is skipped.
std::string_view kind_text(mode_t mode) {
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    return "a link that points nowhere";
}

/// A depth-first walk of a folder in the order the file system lists each folder, a
/// folder's contents following the folder at once. It works on path texts with POSIX
/// calls and makes path objects only for HDL files: building a path per entry, as the
/// standard directory iterator does, costs more than the walk itself.
///
/// An entry that cannot be looked at (a link that loops, a path longer than the system
/// allows, a folder that vanished or may not be read) is skipped with a warning and the walk
/// goes on: one bad entry must not hide every file listed after it.
class FolderWalk {
public:
    FolderWalk(const PathList& excluded_paths, PathList& sources, PathList& headers)
        : excluded_paths(excluded_paths), sources(sources), headers(headers) {}

    /// Walks the root folder and everything below it, until a limit stops the walk.
    void walk_root(const std::string& root) {
        if (!walk(root))
            spdlog::error("Error while traversing directory: {}: {}", root, std::strerror(errno));
    }

    WalkCounts counts;
    bool limit_reached = false;

private:
    /// Lists one folder and walks its entries; false when the folder cannot be opened.
    bool walk(const std::string& folder) {
        std::vector<std::pair<std::string, unsigned char>> entries;
        if (!list_folder(folder, entries))
            return false;
        std::string prefix = folder;
        if (prefix.empty() || prefix.back() != '/')
            prefix += '/';
        for (const auto& [name, type] : entries) {
            if (limit_reached)
                break;
            visit(prefix + name, name, type);
        }
        return true;
    }

    /// The entries of a folder, in the order the file system lists them, with their kinds
    /// as the listing gives them; false when the folder cannot be opened. The listing is
    /// closed before any entry is visited: one listing held open per level would run out of
    /// descriptors in folders nested a thousand deep (1,024 is a common limit).
    bool list_folder(const std::string& folder,
                     std::vector<std::pair<std::string, unsigned char>>& entries) {
        DIR* listing = ::opendir(folder.c_str());
        if (!listing)
            return false;
        while (true) {
            errno = 0;
            const dirent* entry = ::readdir(listing);
            if (!entry) {
                if (errno != 0)
                    skip_after_error(folder);
                break;
            }
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..")
                entries.emplace_back(name, entry->d_type);
        }
        ::closedir(listing);
        return true;
    }

    void visit(const std::string& path, std::string_view name, unsigned char type) {
        if (!excluded_paths.empty() && is_within_any(fs::path(path), excluded_paths)) {
            ++counts.skipped;
            return;
        }
        if (path.size() >= PATH_MAX) {
            // Nothing can open it; say so here rather than list a file that no read finds.
            errno = ENAMETOOLONG;
            skip_after_error(path);
            return;
        }
        mode_t mode = 0;
        const EntryKind kind = entry_kind(path, type, mode);
        if (kind == EntryKind::Folder) {
            if (!walk(path))
                skip_after_error(path);
            return;
        }
        // Links to folders are neither counted nor entered, so the walk cannot loop.
        if (kind == EntryKind::LinkToFolder)
            return;
        if (++counts.total > MAX_TOTAL_FILES) {
            spdlog::warn("Exceeded total file count limit of {}", MAX_TOTAL_FILES);
            limit_reached = true;
            return;
        }
        if (counts.hdl > MAX_HDL_FILES) {
            spdlog::warn("Exceeded HDL file count limit of {}", MAX_HDL_FILES);
            limit_reached = true;
            return;
        }
        if (kind == EntryKind::Unknown) {
            skip_after_error(path);
            ++counts.skipped;
            return;
        }
        if (kind == EntryKind::Other) {
            // Only regular files can be read; reading a FIFO would wait for a writer.
            spdlog::debug("Not a regular file, skipped: {} ({})", path, kind_text(mode));
            ++counts.skipped;
            return;
        }
        PathList* files = files_of_kind(kind_of_name(name), sources, headers);
        if (!files) {
            ++counts.skipped;
            return;
        }
        files->emplace_back(path);
        ++counts.hdl;
    }

    /// The entry's kind from the listing, asking the file system when the listing gives no
    /// kind or a link. `mode` gets the file type of what the entry stands for, when known.
    static EntryKind entry_kind(const std::string& path, unsigned char type, mode_t& mode) {
        switch (type) {
            case DT_DIR: return EntryKind::Folder;
            case DT_REG: return EntryKind::RegularFile;
            case DT_UNKNOWN:
            case DT_LNK: break;
            case DT_FIFO: mode = S_IFIFO; return EntryKind::Other;
            case DT_SOCK: mode = S_IFSOCK; return EntryKind::Other;
            default: mode = S_IFCHR; return EntryKind::Other;
        }
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0)
            return EntryKind::Unknown;
        const bool link = S_ISLNK(status.st_mode);
        if (link && ::stat(path.c_str(), &status) != 0) {
            // A link that points nowhere is no file; one that loops is an error.
            if (errno != ENOENT && errno != ENOTDIR)
                return EntryKind::Unknown;
            return EntryKind::Other;
        }
        mode = status.st_mode;
        if (S_ISDIR(mode))
            return link ? EntryKind::LinkToFolder : EntryKind::Folder;
        return S_ISREG(mode) ? EntryKind::RegularFile : EntryKind::Other;
    }

    /// Warns about an entry that could not be looked at; `errno` holds the reason.
    static void skip_after_error(const std::string& path) {
        spdlog::warn("Error while traversing directory, skipped: {}: {}", path,
                     std::strerror(errno));
    }

    const PathList& excluded_paths;
    PathList& sources;
    PathList& headers;
};

/// Puts files in path order (component by component, bytes compared), the order in which
/// the scanned-file cache serves them. The order of the targets is the order in which they
/// are compiled, and macros and `timescale pass from each file to the next: a walk must
/// give what a rescan gives, and the same on every machine, whatever order the file
/// system lists a folder in.
void sort_by_path(PathList& files) {
    std::sort(files.begin(), files.end());
}

/// Walks a folder, collecting its HDL files in path order; true when a file limit stopped
/// it. However the walk ends, the root's cache entry is filled with what was found.
bool walk_folder(const fs::path& root, const PathList& excluded_paths, PathList& sources,
                 PathList& headers) {
    FolderWalk walk(excluded_paths, sources, headers);
    walk.walk_root(root.native());
    sort_by_path(sources);
    sort_by_path(headers);
    fill_scanned_files(root, headers, sources);
    spdlog::info("Found {} hdl files {} total files, skipped {} files", walk.counts.hdl,
                 walk.counts.total, walk.counts.skipped);
    return walk.limit_reached;
}

/// The HDL files of a root: from the scanned-file cache when it holds the root, else from
/// the disk (the root itself when it is a file, a walk when it is a folder). True when a
/// file limit stopped a walk.
bool list_hdl_files(const fs::path& root, const PathList& excluded_paths, PathList& sources,
                    PathList& headers) {
    try {
        // Follows symbolic links; throws only for errors other than "not found".
        const fs::file_type kind = fs::status(root).type();
        if (kind == fs::file_type::not_found)
            return false; // nothing to list; the cache is left as it is
        if (const ScannedFiles* cached = cached_files(root)) {
            sources.assign(cached->sources.begin(), cached->sources.end());
            headers.assign(cached->headers.begin(), cached->headers.end());
            return false;
        }
        if (kind == fs::file_type::regular) {
            classify_file(sources, headers, root);
            return false;
        }
        if (kind == fs::file_type::directory)
            return walk_folder(root, excluded_paths, sources, headers);
        spdlog::warn("Path {} is not a regular file or directory", root.native());
    }
    catch (const std::exception& error) {
        // The root's kind could not be determined (e.g. no search permission above it).
        // Its cache entry stays disengaged, so a later scan tries the disk again.
        spdlog::error("Error while traversing directory: {}", error.what());
    }
    return false;
}

/// A cheap test that a line can be an include line at all, so that the regular expression
/// runs only on the few lines that start with the directive.
bool may_be_include_line(std::string_view line) {
    if (line.size() > MAX_INCLUDE_LINE_LENGTH)
        return false;
    return trim_start(line).starts_with(INCLUDE_DIRECTIVE);
}

/// Whether the rest of an include line after its file name holds nothing but white space
/// and comments. A block comment left open runs on into the next lines; the directive
/// before it still stands.
bool only_comments(std::string_view rest) {
    while (true) {
        rest = trim_start(rest);
        if (rest.empty() || rest.starts_with("//"))
            return true;
        if (!rest.starts_with("/*"))
            return false;
        const size_t end = rest.find("*/", 2);
        if (end == std::string_view::npos)
            return true;
        rest.remove_prefix(end + 2);
    }
}

/// The text whose include lines a file has: the editor's when it holds the file, else the
/// disk's. Null when the file cannot be read (gone, or no regular file).
const std::string* text_of(const fs::path& file, const UnsavedFileTexts* unsaved,
                           std::string& read) {
    if (unsaved) {
        if (auto found = unsaved->find(file); found != unsaved->end())
            return &found->second;
    }
    return read_regular_file(file, read) ? nullptr : &read;
}

/// Calls `take` with the include name of each include line of `text`, in order.
template <typename Take> void for_each_include_name(std::string_view text, Take take) {
    std::string_view rest = text;
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (std::optional<std::string> name = include_line_name(line))
            take(*name);
    }
}

} // namespace

HdlKind hdl_kind(const fs::path& path) {
    return kind_of_name(path.filename().native());
}

bool classify_file(PathList& sources, PathList& headers, const fs::path& path) {
    PathList* files = files_of_kind(hdl_kind(path), sources, headers);
    if (!files)
        return false;
    files->push_back(path);
    return true;
}

std::optional<std::string> include_line_name(std::string_view line) {
    static const std::regex pattern(INCLUDE_LINE_PATTERN.begin(), INCLUDE_LINE_PATTERN.end(),
                                    std::regex::ECMAScript);
    if (!may_be_include_line(line))
        return std::nullopt;
    // The pattern runs up to the name's closing quote: the second quote of the line.
    const size_t open = line.find('"');
    const size_t close = open == std::string_view::npos ? open : line.find('"', open + 1);
    if (close == std::string_view::npos)
        return std::nullopt;
    const std::string_view head = line.substr(0, close + 1);
    std::match_results<std::string_view::const_iterator> match;
    if (!std::regex_match(head.begin(), head.end(), match, pattern) ||
        !only_comments(line.substr(close + 1)))
        return std::nullopt;
    return match[1].str();
}

std::vector<std::string> include_line_names(std::string_view text) {
    std::vector<std::string> names;
    for_each_include_name(text, [&](std::string& name) { names.push_back(std::move(name)); });
    return names;
}

std::set<fs::path> included_by_name(const IncludeNameIndex& index, const fs::path& includer,
                                    std::string_view name) {
    fs::path normal = fs::path(name).lexically_normal();
    // A name that climbs out of its folder can only mean a place from the includer's folder,
    // where the compile looks first.
    if (normal.empty() || *normal.begin() == "..")
        normal = (includer.parent_path() / name).lexically_normal();
    return index.files_named(normal.native());
}

void find_included_files(const PathList& files, const IncludeNameIndex& index,
                         std::set<fs::path>& included, const UnsavedFileTexts* unsaved) {
    uint64_t missing = 0;
    std::string read;
    for (const fs::path& file : files) {
        const std::string* text = text_of(file, unsaved, read);
        if (!text)
            continue; // it includes nothing
        for_each_include_name(*text, [&](const std::string& name) {
            std::set<fs::path> named = included_by_name(index, file, name);
            if (named.empty())
                ++missing;
            else
                included.merge(named);
        });
    }
    if (missing != 0)
        spdlog::warn("Found {} files not in the map", missing);
}

ScanResult scan_project_files(const fs::path& root, const PathList& excluded_paths,
                              const UnsavedFileTexts* unsaved) {
    ScanResult result;
    PathList sources;
    PathList headers;
    result.limit_reached = list_hdl_files(root, excluded_paths, sources, headers);

    for (const fs::path& file : sources)
        result.include_names.add(file);
    for (const fs::path& file : headers)
        result.include_names.add(file);
    find_included_files(sources, result.include_names, result.included_files, unsaved);
    find_included_files(headers, result.include_names, result.included_files, unsaved);
    for (fs::path& file : sources) {
        if (!result.included_files.contains(file))
            result.non_inlined_files.push_back(std::move(file));
    }
    result.header_files = std::move(headers);
    return result;
}

} // namespace brevant
