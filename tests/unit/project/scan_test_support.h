// Shared pieces of the project-layer tests: a fresh scanned-file cache per test, path
// helpers, a working folder of the test's own, and running a block of code with root's
// powers dropped.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "project/scanned_files.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace brevant::testing {

/// Every test starts and ends with an empty (disengaged) scanned-file cache.
class CacheReset : public ::testing::Test {
protected:
    void SetUp() override {
        reset_scanned_files();
    }
    void TearDown() override {
        reset_scanned_files();
    }
};

/// Makes a folder the process's working folder for the object's life.
class WorkingFolder {
public:
    explicit WorkingFolder(const std::filesystem::path& folder)
        : previous(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~WorkingFolder() {
        std::filesystem::current_path(previous);
    }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    std::filesystem::path previous;
};

/// The file names of paths, in the given order.
inline std::vector<std::string> names(const auto& paths) {
    std::vector<std::string> result;
    for (const std::filesystem::path& path : paths)
        result.push_back(path.filename().string());
    return result;
}

/// The file names of paths, sorted.
inline std::vector<std::string> sorted_names(const auto& paths) {
    auto result = names(paths);
    std::sort(result.begin(), result.end());
    return result;
}

/// Runs `body` with the effective user and group "nobody" when running as root, so that permission
/// bits are enforced. The folder tree must be reachable by others (0755 on the way down).
/// Returns false when permissions cannot be enforced at all.
template <typename Body> bool as_unprivileged(Body body) {
    constexpr uid_t NOBODY = 65534;
    if (geteuid() != 0) {
        body();
        return true;
    }
    constexpr gid_t NOGROUP = 65534;
    if (setegid(NOGROUP) != 0)
        return false;
    if (seteuid(NOBODY) != 0) {
        [[maybe_unused]] int ignored = setegid(0);
        return false;
    }
    body();
    return seteuid(0) == 0 && setegid(0) == 0;
}

/// Opens the temp folder to other users, for `as_unprivileged`.
inline void open_to_others(const std::filesystem::path& folder) {
    std::filesystem::permissions(
        folder, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                    std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                    std::filesystem::perms::others_exec);
}

} // namespace brevant::testing
