// A temporary folder for on-disk fixtures, removed with its contents at the end, and
// reading a file back whole.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace brevant::testing {

/// The bytes of a file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& file);

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const {
        return root;
    }
    /// Writes a file below the folder (creating parent folders) and returns its path.
    std::filesystem::path write(std::string_view relative, std::string_view content = {}) const;
    /// Creates a folder below the folder and returns its path.
    std::filesystem::path mkdir(std::string_view relative) const;

private:
    std::filesystem::path root;
};

} // namespace brevant::testing
