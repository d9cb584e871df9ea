// Projects assembled by hand for the compile tests, without the folder scan.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "project/project.h"

namespace brevant::testing {

inline std::shared_ptr<RootUnit> add_unit(Project& project, const std::filesystem::path& root,
                                          std::vector<std::filesystem::path> targets,
                                          bool principal = false,
                                          std::vector<std::filesystem::path> headers = {}) {
    auto unit = std::make_shared<RootUnit>();
    unit->root = root;
    unit->target_files = std::move(targets);
    unit->header_files = std::move(headers);
    unit->principal = principal;
    unit->stale = false;
    project.root_units[root] = unit;
    if (principal)
        project.principal_unit = unit;
    return unit;
}

} // namespace brevant::testing
