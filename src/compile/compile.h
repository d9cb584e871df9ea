// Pieces of the project compile that are useful on their own.
#pragma once

#include <filesystem>
#include <vector>

namespace brevant {

class Project;
struct DiagnosticsSource;

/// Appends to `dirs` the include folders of `headers` that it does not list yet: the folder
/// of each header and the folder above it (and a "header" that is a folder itself).
void add_include_dirs(const std::vector<std::filesystem::path>& headers,
                      std::vector<std::filesystem::path>& dirs);

/// What diagnostics collected from the project now are made from, besides the texts.
DiagnosticsSource diagnostics_source(const Project& project);

} // namespace brevant
