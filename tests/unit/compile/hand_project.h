// Projects assembled by hand for the compile tests, without the folder scan.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "project/project.h"
#include "support/temp_dir.h"

namespace brevant::testing {

inline std::shared_ptr<RootUnit> add_unit(Project& project, const std::filesystem::path& root,
                                          std::vector<std::filesystem::path> targets,
                                          bool principal = false,
                                          std::vector<std::filesystem::path> headers = {}) {
    auto unit = make_root_unit(root, principal);
    unit->target_files = std::move(targets);
    unit->header_files = std::move(headers);
    unit->stale = false;
    project.root_units[root] = unit;
    if (principal)
        project.principal_unit = unit;
    return unit;
}

/// Enters `file` into the unit's include-name index.
inline void add_include_name(RootUnit& unit, const std::filesystem::path& file) {
    auto index = std::make_shared<IncludeNameIndex>(*unit.include_names);
    index->add(file);
    unit.include_names = std::move(index);
}

/// A project of one principal unit, the folder "p" of a temporary folder, whose target files
/// a test writes.
struct OneUnitProject {
    TempDir dir;
    Project project;
    std::shared_ptr<RootUnit> principal = add_unit(project, dir.path() / "p", {}, true);

    /// Writes a file below the temporary folder ("p/a.sv") and makes it a target.
    std::filesystem::path target(std::string_view relative, std::string_view text) {
        auto path = dir.write(relative, text);
        principal->target_files.push_back(path);
        return path;
    }
};

/// (file name, code, 1-based line) of every record.
using Seen = std::set<std::tuple<std::string, std::string, uint64_t>>;

inline Seen seen(const std::vector<DiagnosticRecord>& records) {
    Seen result;
    for (const auto& record : records)
        result.emplace(record.file.filename().string(), record.code, record.start.line + 1);
    return result;
}

} // namespace brevant::testing
