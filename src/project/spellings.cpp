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

SpellingRules make_spelling_rules(const Project& project) {
    SpellingRules rules;
    for (const auto& [root, unit] : project.root_units) {
        std::error_code error;
        fs::path absolute = fs::absolute(root, error);
        rules.roots.emplace_back(resolved_path(root), error ? root : absolute);
    }
    // A root nested in another root's resolved folder (a link inside one project pointing
    // into the other) must be found first.
    std::ranges::sort(rules.roots, [](const auto& a, const auto& b) {
        return std::distance(a.first.begin(), a.first.end()) >
               std::distance(b.first.begin(), b.first.end());
    });

    auto enter = [&rules](const fs::path& file) {
        std::error_code error;
        if (fs::is_symlink(file, error))
            rules.linked_files.emplace(resolved_path(file), file);
    };
    for (const auto& [root, unit] : project.root_units) {
        for (const auto* files : unit->scanned_lists())
            std::ranges::for_each(*files, enter);
        for (const auto& [file, text] : unit->buffers)
            enter(file);
    }
    return rules;
}

std::shared_ptr<const SpellingRules> Project::spelling_rules() const {
    Layout now = layout();
    if (!spelling_cache.rules || spelling_cache.layout != now) {
        spelling_cache.rules = std::make_shared<const SpellingRules>(make_spelling_rules(*this));
        spelling_cache.layout = std::move(now);
    }
    return spelling_cache.rules;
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
    for (const auto& [resolved_root, spelled_root] : rules->roots) {
        if (!is_within(resolved, resolved_root))
            continue;
        // Resolved paths hold no links, so the rest of the path is spelled the same below
        // the project's spelling of the root.
        const fs::path rest = resolved.lexically_relative(resolved_root);
        return rest == "." ? spelled_root : spelled_root / rest;
    }
    // A file of the project that is itself a link to a file outside every root.
    auto linked = rules->linked_files.find(resolved);
    return linked != rules->linked_files.end() ? linked->second : resolved;
}

} // namespace brevant
