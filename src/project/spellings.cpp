// Maps the compiler's resolved file paths back to the paths the project and the editor use.
#include "project/spellings.h"

#include <algorithm>
#include <iterator>
#include <system_error>

#include "project/paths.h"
#include "project/project.h"

namespace brevant {

namespace fs = std::filesystem;

fs::path resolved_path(const fs::path& path) {
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(path, error);
    return error ? path : resolved;
}

SpellingRules::SpellingRules(const Project& project) {
    for (const auto& [root, unit] : project.root_units) {
        std::error_code error;
        fs::path absolute = fs::absolute(root, error);
        root_folders.emplace_back(resolved_path(root), error ? root : absolute);
        for (const auto* listed : unit->scanned_lists())
            files.insert(files.end(), listed->begin(), listed->end());
        for (const auto& [file, text] : unit->buffers)
            files.push_back(file);
    }
    // A root nested in another root's resolved folder (a link inside one project pointing
    // into the other) must be found first.
    std::ranges::sort(root_folders, [](const auto& a, const auto& b) {
        return std::distance(a.first.begin(), a.first.end()) >
               std::distance(b.first.begin(), b.first.end());
    });
}

const std::unordered_map<fs::path, fs::path>& SpellingRules::linked_files() const {
    std::call_once(links_found, [this] {
        for (const fs::path& file : files) {
            std::error_code error;
            if (fs::is_symlink(file, error))
                links.emplace(resolved_path(file), file);
        }
    });
    return links;
}

std::shared_ptr<const SpellingRules> Project::spelling_rules() const {
    LayoutDerived& derived = layout_derived();
    if (!derived.spellings)
        derived.spellings = std::make_shared<const SpellingRules>(*this);
    return derived.spellings;
}

PathSpellings::PathSpellings(const Project& project) : rules(project.spelling_rules()) {}

PathSpellings::PathSpellings(std::shared_ptr<const SpellingRules> rules)
    : rules(std::move(rules)) {}

fs::path PathSpellings::spelled(const fs::path& resolved) {
    // Many records name the same file.
    auto [entry, added] = spellings.try_emplace(resolved);
    if (added)
        entry->second = spelling_of(resolved);
    return entry->second;
}

fs::path PathSpellings::spelling_of(const fs::path& resolved) const {
    for (const auto& [resolved_root, spelled_root] : rules->roots()) {
        if (!is_within(resolved, resolved_root))
            continue;
        // Resolved paths hold no links, so the rest of the path is spelled the same below
        // the project's spelling of the root.
        const fs::path rest = resolved.lexically_relative(resolved_root);
        return rest == "." ? spelled_root : spelled_root / rest;
    }
    // A file of the project that is itself a link to a file outside every root.
    const auto& linked_files = rules->linked_files();
    auto linked = linked_files.find(resolved);
    return linked != linked_files.end() ? linked->second : resolved;
}

} // namespace brevant
