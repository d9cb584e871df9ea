// The editor's open documents: opening, changing and closing them, and reading one line of
// a document's unsaved text.
#include <spdlog/spdlog.h>

#include "project/project.h"
#include "project/scanned_files.h"

namespace brevant {

namespace {

std::shared_ptr<RootUnit> unit_of(const Project& project, const std::filesystem::path& path) {
    auto unit = project.find_root_unit(path);
    if (!unit)
        spdlog::error("Unit not found for path: {}", path.native());
    return unit;
}

/// The line at `index` of a text split at line feeds (a carriage return stays in its line).
/// Past the end it is the last line, or the empty text when the text ends with a line feed;
/// a negative index gives the empty text.
std::string line_at(std::string_view text, int32_t index) {
    if (index < 0)
        return {};
    std::string_view line;
    bool ended_by_feed = true; // of the line read last; true before the first read
    for (int32_t i = 0; i <= index; ++i) {
        if (text.empty())
            return ended_by_feed ? std::string() : std::string(line);
        size_t end = text.find('\n');
        ended_by_feed = end != std::string_view::npos;
        line = text.substr(0, end);
        text = ended_by_feed ? text.substr(end + 1) : std::string_view{};
    }
    return std::string(line);
}

} // namespace

bool Project::open_file(const std::filesystem::path& path) {
    auto unit = unit_of(*this, path);
    if (!unit)
        return false;
    unit->stale = true;
    return add_scanned_file(unit->root, path);
}

void Project::change_file(const std::filesystem::path& path, std::string text) {
    auto unit = unit_of(*this, path);
    if (!unit)
        return;
    unit->stale = true;
    unit->buffers[path] = std::move(text);
    if (add_scanned_file(unit->root, path))
        scan_root_units();
}

void Project::close_file(const std::filesystem::path& path) {
    auto unit = unit_of(*this, path);
    if (!unit)
        return;
    unit->stale = true;
    if (!remove_scanned_file(unit->root, path))
        spdlog::error("Failed to remove file from cache: {}", path.native());
}

bool Project::get_line_text(const std::filesystem::path& path, int32_t line,
                            std::string& text) const {
    auto unit = unit_of(*this, path);
    if (!unit)
        return false;
    auto buffer = unit->buffers.find(path);
    if (buffer == unit->buffers.end()) {
        spdlog::error("File buffer not found in project: {}", path.native());
        return false;
    }
    text = line_at(buffer->second, line);
    return true;
}

} // namespace brevant
