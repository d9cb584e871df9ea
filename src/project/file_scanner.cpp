// The file scanner: lists a root's HDL files (walking the disk once per root after a cache
// reset), indexes them by include name and finds the source files that nothing includes.
#include "project/file_scanner.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <regex>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "project/paths.h"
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
    if (period == std::string_view::npos || period == 0 || name == "..")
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

/// A depth-first walk of a folder in the order the file system lists each folder, a
/// folder's contents following the folder at once. It works on path texts with POSIX
/// calls and makes path objects only for HDL files: building a path per entry, as the
/// standard directory iterator does, costs more than the walk itself.
class FolderWalk {
public:
    FolderWalk(const PathList& excluded_paths, PathList& sources, PathList& headers)
        : excluded_paths(excluded_paths), sources(sources), headers(headers) {}

    /// Walks the folder and everything below it, until a limit or an error stops the walk.
    void walk(const std::string& folder) {
        DIR* listing = ::opendir(folder.c_str());
        if (!listing) {
            fail(folder);
            return;
        }
        std::string prefix = folder;
        if (prefix.empty() || prefix.back() != '/')
            prefix += '/';
        while (!stopped) {
            errno = 0;
            const dirent* entry = ::readdir(listing);
            if (!entry) {
                if (errno != 0)
                    fail(folder);
                break;
            }
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            visit(prefix + entry->d_name, name, entry->d_type);
        }
        ::closedir(listing);
    }

    WalkCounts counts;
    bool limit_reached = false;

private:
    void visit(const std::string& path, std::string_view name, unsigned char type) {
        if (!excluded_paths.empty() && is_within_any(fs::path(path), excluded_paths)) {
            ++counts.skipped;
            return;
        }
        bool real_folder = type == DT_DIR;
        bool folder = real_folder;
        if (type == DT_UNKNOWN || type == DT_LNK) {
            // The listing does not say: ask the file system, following a symbolic link.
            struct stat status {};
            if (::lstat(path.c_str(), &status) != 0) {
                fail(path);
                return;
            }
            real_folder = S_ISDIR(status.st_mode);
            folder = real_folder;
            if (S_ISLNK(status.st_mode)) {
                if (::stat(path.c_str(), &status) == 0)
                    folder = S_ISDIR(status.st_mode);
                else if (errno != ENOENT && errno != ENOTDIR) {
                    fail(path);
                    return;
                }
                // A link that points nowhere is taken by its name like a file.
            }
        }
        if (folder) {
            // Links to folders are neither counted nor entered, so the walk cannot loop.
            if (real_folder)
                walk(path);
            return;
        }
        if (++counts.total > MAX_TOTAL_FILES) {
            spdlog::warn("Exceeded total file count limit of {}", MAX_TOTAL_FILES);
            stop_at_limit();
            return;
        }
        if (counts.hdl > MAX_HDL_FILES) {
            spdlog::warn("Exceeded HDL file count limit of {}", MAX_HDL_FILES);
            stop_at_limit();
            return;
        }
        switch (kind_of_name(name)) {
            case HdlKind::Source:
                sources.emplace_back(path);
                ++counts.hdl;
                break;
            case HdlKind::Header:
                headers.emplace_back(path);
                ++counts.hdl;
                break;
            case HdlKind::None: ++counts.skipped; break;
        }
    }

    void fail(const std::string& path) {
        const std::string description = fmt::format("{}: {}", path, std::strerror(errno));
        spdlog::error("Error while traversing directory: {}", description);
        stopped = true;
    }

    void stop_at_limit() {
        limit_reached = true;
        stopped = true;
    }

    const PathList& excluded_paths;
    PathList& sources;
    PathList& headers;
    bool stopped = false;
};

/// Walks a folder, collecting its HDL files; true when a file limit stopped it. However
/// the walk ends, the root's cache entry is filled with what was found.
bool walk_folder(const fs::path& root, const PathList& excluded_paths, PathList& sources,
                 PathList& headers) {
    FolderWalk walk(excluded_paths, sources, headers);
    walk.walk(root.native());
    fill_scanned_files(root, headers, sources);
    spdlog::info("Found {} hdl files {} total files, skipped {} files", walk.counts.hdl,
                 walk.counts.total, walk.counts.skipped);
    return walk.limit_reached;
}

/// Reads a whole regular file; false when it cannot be opened or read, or is something
/// else (a FIFO named like an HDL file would block the server, a device could never end).
bool read_file(const fs::path& path, std::string& text) {
    text.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status {};
    ssize_t got = -1;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        char chunk[65536];
        while ((got = ::read(fd, chunk, sizeof chunk)) > 0)
            text.append(chunk, static_cast<size_t>(got));
    }
    ::close(fd);
    return got == 0;
}

/// A cheap test that a line can be an include line at all, so that the regular expression
/// runs only on the few lines that start with the directive.
bool may_be_include_line(std::string_view line) {
    if (line.size() > MAX_INCLUDE_LINE_LENGTH)
        return false;
    return trim_start(line).starts_with(INCLUDE_DIRECTIVE);
}

} // namespace

HdlKind hdl_kind(const fs::path& path) {
    return kind_of_name(path.filename().native());
}

bool classify_file(PathList& sources, PathList& headers, const fs::path& path) {
    switch (hdl_kind(path)) {
        case HdlKind::Source: sources.push_back(path); return true;
        case HdlKind::Header: headers.push_back(path); return true;
        case HdlKind::None: break;
    }
    return false;
}

void add_include_names(IncludeNameIndex& index, const fs::path& file) {
    fs::path current = file;
    std::string suffix;
    while (!current.empty()) {
        std::string name = current.filename().native();
        auto& files = index[name + suffix];
        files.insert(file);
        if (files.size() > 1)
            spdlog::debug("Duplicate include name found: {}", name);
        suffix = fmt::format("/{}{}", name, suffix);
        fs::path parent = current.parent_path();
        if (parent.native() == current.native())
            break;
        current = std::move(parent);
    }
}

void find_included_files(const PathList& files, const IncludeNameIndex& index,
                         std::set<fs::path>& included) {
    static const std::regex pattern(INCLUDE_LINE_PATTERN.begin(), INCLUDE_LINE_PATTERN.end(),
                                    std::regex::ECMAScript);
    uint64_t missing = 0;
    std::string text;
    std::match_results<std::string_view::const_iterator> match;
    for (const fs::path& file : files) {
        if (!read_file(file, text))
            continue;
        std::string_view rest = text;
        while (!rest.empty()) {
            size_t end = rest.find('\n');
            std::string_view line = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
            if (!may_be_include_line(line) ||
                !std::regex_match(line.begin(), line.end(), match, pattern))
                continue;
            auto named = index.find(match[1].str());
            if (named == index.end())
                ++missing;
            else
                included.insert(named->second.begin(), named->second.end());
        }
    }
    if (missing != 0)
        spdlog::warn("Found {} files not in the map", missing);
}

ScanResult scan_project_files(const fs::path& root, const PathList& excluded_paths) {
    ScanResult result;
    PathList sources;
    PathList headers;
    try {
        // Follows symbolic links; throws only for errors other than "not found".
        const fs::file_type kind = fs::status(root).type();
        if (kind == fs::file_type::not_found) {
            // Nothing to list; the cache is left as it is.
        }
        else if (const ScannedFiles* cached = cached_files(root)) {
            sources.assign(cached->sources.begin(), cached->sources.end());
            headers.assign(cached->headers.begin(), cached->headers.end());
        }
        else if (kind == fs::file_type::regular) {
            classify_file(sources, headers, root);
        }
        else if (kind == fs::file_type::directory) {
            result.limit_reached = walk_folder(root, excluded_paths, sources, headers);
        }
        else {
            spdlog::warn("Path {} is not a regular file or directory", root.native());
        }
    }
    catch (const std::exception& error) {
        // The root's kind could not be determined (e.g. no search permission above it).
        // Its cache entry stays disengaged, so a later scan tries the disk again.
        spdlog::error("Error while traversing directory: {}", error.what());
    }

    for (const fs::path& file : sources)
        add_include_names(result.include_names, file);
    for (const fs::path& file : headers)
        add_include_names(result.include_names, file);
    find_included_files(sources, result.include_names, result.included_files);
    find_included_files(headers, result.include_names, result.included_files);
    for (fs::path& file : sources) {
        if (!result.included_files.contains(file))
            result.non_inlined_files.push_back(std::move(file));
    }
    result.header_files = std::move(headers);
    return result;
}

} // namespace brevant
