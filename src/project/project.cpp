// The project model: finding a file's root unit, logging the units, pending warnings.
#include "project/project.h"

#include <spdlog/spdlog.h>

#include <slang/ast/Compilation.h>
#include <slang/text/SourceManager.h>

#include "project/paths.h"

namespace brevant {

std::shared_ptr<Project> current_project;

// Out of line, where the slang types are complete.
Project::~Project() = default;

std::shared_ptr<RootUnit> Project::find_root_unit(const std::filesystem::path& path) const {
    // root_units is ordered by path and the first containing root wins: "/a" sorts before "/a/b",
    // so a file under "/a/b" goes to the unit of "/a" when both are roots.
    for (const auto& [root, unit] : root_units) {
        if (is_within(path, root))
            return unit;
    }
    return nullptr;
}

Project::Layout Project::layout() const {
    // Two layouts are equal only with the same rescan count and the same roots in the map's order.
    Layout now{layout_version, {}};
    now.roots.reserve(root_units.size());
    for (const auto& [root, unit] : root_units)
        now.roots.push_back(root);
    return now;
}

Project::LayoutDerived& Project::layout_derived() const {
    Layout now = layout();
    // A changed version or root list replaces the derived values with null spellings and no
    // include folders.
    if (!derived_from_layout || derived_from_layout->layout != now)
        derived_from_layout = LayoutDerived{std::move(now), nullptr, std::nullopt};
    return *derived_from_layout;
}

void Project::log_root_units() const {
    for (const auto& [root, unit] : root_units)
        spdlog::info("  - Root unit path: {}", root.native());
}

void Project::register_warning(std::string_view text) {
    // The cap is checked before duplicates, so once ten warnings are held even a repeated text is
    // logged as skipped.
    if (pending_warnings.size() >= MAX_PENDING_WARNINGS) {
        spdlog::warn("Max warnings reached, skipping: {}", text);
        return;
    }
    // The same text is held once; its view is the key, so it is compared by content, not by
    // address.
    if (pending_warnings.contains(text))
        return;
    pending_warnings.emplace(text, false);
    spdlog::warn("Registered warning: {}", text);
}

} // namespace brevant
