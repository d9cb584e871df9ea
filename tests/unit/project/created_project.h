// A project opened the way the editor opens one, from a temporary folder holding the
// ".hdl-project" that a test gives it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "project/project.h"
#include "support/temp_dir.h"

namespace brevant::testing {

/// Writes `dotfile` as the ".hdl-project" of `folder` (below the temporary folder; the
/// temporary folder itself when empty) and opens the project there. Null, with a failed
/// expectation, when it does not open.
inline std::shared_ptr<Project> create_project(const TempDir& dir, std::string_view dotfile = "{}",
                                               std::string_view folder = {}) {
    const std::filesystem::path root = folder.empty() ? dir.path() : dir.path() / folder;
    dir.write((std::filesystem::path(folder) / ".hdl-project").string(), dotfile);
    auto created = Project::create(root);
    EXPECT_TRUE(created) << (created ? "" : created.error());
    return created ? *created : nullptr;
}

} // namespace brevant::testing
