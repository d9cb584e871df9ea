// Pieces of the project compile that are useful on their own.
#pragma once

#include <filesystem>
#include <vector>

namespace brevant {

class Project;
struct DiagnosticsSource;

/// Appends the folder that holds `path` to `dirs`, unless `path` has no parent or the
/// folder is already listed.
void add_unique_parent(const std::filesystem::path& path, std::vector<std::filesystem::path>& dirs);

/// What diagnostics collected from the project now are made from, besides the texts.
DiagnosticsSource diagnostics_source(const Project& project);

} // namespace brevant
