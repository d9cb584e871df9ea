// The editor's open documents: opening, changing and closing them, and reading one line of
// a document's text.
#include <algorithm>

#include <spdlog/spdlog.h>

#include "project/paths.h"
#include "project/project.h"
#include "project/regular_file.h"
#include "project/scanned_files.h"
#include "project/text.h"

namespace brevant {

namespace {

/// The root unit of a document; null, logged, when no unit holds it.
std::shared_ptr<RootUnit> unit_of(const Project& project, const std::filesystem::path& path) {
    auto unit = project.find_root_unit(path);
    if (!unit)
        spdlog::error("Unit not found for path: {}", path.native());
    return unit;
}

/// The root unit of a document that is opened, changed or closed, marked for the next
/// rescan; null, logged, when no unit holds it.
std::shared_ptr<RootUnit> touched_unit(const Project& project, const std::filesystem::path& path) {
    auto unit = unit_of(project, path);
    if (unit)
        unit->stale = true;
    return unit;
}

bool lists_file(const RootUnit& unit, const std::filesystem::path& path) {
    return std::ranges::any_of(unit.scanned_lists(), [&](const auto* files) {
        return std::ranges::find(*files, path) != files->end();
    });
}

/// Enters a document of `unit` into the scanned-file cache; true when the file is new to
/// the project. The project is then rescanned, so that the file is compiled from now on.
/// A root whose cache entry was emptied since its last walk is walked again first, which
/// also finds a file created on disk in the meantime.
bool take_in(Project& project, RootUnit& unit, const std::filesystem::path& path) {
    bool listed = true;
    if (!cached_files(unit.root)) {
        listed = lists_file(unit, path);
        unit.stale = true;
        project.scan_root_units();
    }
    if (add_scanned_file(unit.root, path)) {
        unit.stale = true;
        project.scan_root_units();
        return true;
    }
    return !listed;
}

/// The text that a compilation reads for a file: the editor's, else the disk's.
std::string compiled_text(const RootUnit& unit, const std::filesystem::path& path) {
    if (auto buffer = unit.buffers.find(path); buffer != unit.buffers.end())
        return buffer->second;
    std::string text;
    read_regular_file(path, text); // empty when it cannot be read, as for a missing file
    return text;
}

/// Rescans the unit of a document whose include lines are no longer those of the text that
/// the last scan read, so that what it includes is compiled where it is included, and what it
/// no longer includes as a file of its own, from the next compile on.
void follow_include_lines(Project& project, RootUnit& unit, std::string_view scanned,
                          std::string_view now) {
    if (include_line_names(scanned) == include_line_names(now))
        return;
    unit.stale = true;
    project.scan_root_units();
}

} // namespace

bool Project::open_file(const std::filesystem::path& path, std::string text) {
    touched_documents.insert(path);
    auto unit = touched_unit(*this, path);
    if (!unit)
        return false;
    const bool is_new = take_in(*this, *unit, path);
    // From now on the editor's text stands for the file (an editor may open a document
    // with unsaved changes). Whether the next compile reads anything new is for the
    // compile to tell: it compares what it would read with what it read last.
    const std::string before = compiled_text(*unit, path);
    const bool text_differs = text != before;
    unit->buffers[path] = std::move(text);
    if (text_differs)
        follow_include_lines(*this, *unit, before, unit->buffers[path]);
    return is_new;
}

void Project::change_file(const std::filesystem::path& path, std::string text) {
    touched_documents.insert(path);
    auto unit = touched_unit(*this, path);
    if (!unit)
        return;
    std::string before = compiled_text(*unit, path);
    unit->buffers[path] = std::move(text);
    take_in(*this, *unit, path);
    if (unit->stale) // not rescanned with the new text already
        follow_include_lines(*this, *unit, before, unit->buffers[path]);
}

void Project::close_file(const std::filesystem::path& path) {
    touched_documents.insert(path);
    auto unit = touched_unit(*this, path);
    if (!unit)
        return;
    // The disk's text counts again; a file on disk stays in the project.
    auto buffer = unit->buffers.extract(path);
    if (path_exists(path)) {
        if (!buffer.empty())
            follow_include_lines(*this, *unit, buffer.mapped(), compiled_text(*unit, path));
        return;
    }
    // A document that only the editor had leaves the project with its text.
    if (remove_scanned_file(unit->root, path))
        scan_root_units();
    else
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
