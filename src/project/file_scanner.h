// Lists the HDL files of one root folder, indexes them by include name and finds the
// source files that no listed file includes (the compilation targets).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "project/include_name_index.h"

namespace brevant {

constexpr std::array<std::string_view, 5> SOURCE_EXTENSIONS = {".sv", ".v", ".SV", ".V",
                                                               ".verilog"};
constexpr std::array<std::string_view, 6> HEADER_EXTENSIONS = {".svh", ".vh",       ".SVH",
                                                               ".VH",  ".verilogh", ".h"};

/// A walk stops at the entry that makes the count of counted entries exceed this.
constexpr uint64_t MAX_TOTAL_FILES = 1000000;
/// A walk stops at the first counted entry that comes when more HDL files than this
/// have been accepted (so at most MAX_HDL_FILES + 1 are accepted).
constexpr uint64_t MAX_HDL_FILES = 10000;

/// The start of an include line, up to the closing quote: "`include" and a double-quoted HDL
/// file name. The rest of the line may hold only white space and comments.
constexpr std::string_view INCLUDE_LINE_PATTERN =
    R"re(^\s*`include\s+"([^"]+\.(?:sv|v|SV|V|verilog|svh|vh|SVH|VH|verilogh|h))")re";

enum class HdlKind { None, Source, Header };

/// The kind of a path by its last extension, compared exactly.
HdlKind hdl_kind(const std::filesystem::path& path);

/// Of a list of sources and a list of headers, the one that a file of `kind` goes in; null
/// for no HDL file.
template <typename Files> Files* files_of_kind(HdlKind kind, Files& sources, Files& headers) {
    switch (kind) {
        case HdlKind::Source: return &sources;
        case HdlKind::Header: return &headers;
        case HdlKind::None: break;
    }
    return nullptr;
}

struct ScanResult {
    bool limit_reached = false;
    IncludeNameIndex include_names;
    std::vector<std::filesystem::path> header_files;
    std::set<std::filesystem::path> included_files;
    std::vector<std::filesystem::path> non_inlined_files;
};

/// The editor's texts of files, which the include lines are read from in place of the disk.
using UnsavedFileTexts = std::unordered_map<std::filesystem::path, std::string>;

ScanResult scan_project_files(const std::filesystem::path& root,
                              const std::vector<std::filesystem::path>& excluded_paths,
                              const UnsavedFileTexts* unsaved = nullptr);

/// Appends the path to `sources` or `headers` by its kind; true when it was appended.
bool classify_file(std::vector<std::filesystem::path>& sources,
                   std::vector<std::filesystem::path>& headers, const std::filesystem::path& path);

/// The include name of an include line (the quoted file name, as written); nothing when the
/// line is not one. A comment may follow the name: `include "b.sv" // why.
std::optional<std::string> include_line_name(std::string_view line);

/// The include names of every include line of a text, in order.
std::vector<std::string> include_line_names(std::string_view text);

/// The files of the index that an include line of `includer` naming `name` includes: the
/// name with "." components and "dir/.." pairs taken out (so "./b.sv" names what "b.sv"
/// names); a name that still climbs out ("../b.sv") is taken from the includer's folder.
/// Empty when the index holds none.
std::set<std::filesystem::path> included_by_name(const IncludeNameIndex& index,
                                                 const std::filesystem::path& includer,
                                                 std::string_view name);

void find_included_files(const std::vector<std::filesystem::path>& files,
                         const IncludeNameIndex& index, std::set<std::filesystem::path>& included,
                         const UnsavedFileTexts* unsaved = nullptr);

} // namespace brevant
