// Pieces of the project compile that are useful on their own.
#pragma once

#include <filesystem>
#include <vector>

namespace brevant {

/// Appends the folder that holds `path` to `dirs`, unless `path` has no parent or the
/// folder is already listed.
void add_unique_parent(const std::filesystem::path& path, std::vector<std::filesystem::path>& dirs);

} // namespace brevant
