// A temporary folder for on-disk fixtures.
#include "support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace brevant::testing {

std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TempDir::TempDir() {
    // mkdtemp rewrites the trailing six X in place and creates the folder, so pattern then holds
    // the unique name; a null result means nothing was created and no TempDir exists.
    std::string pattern = (std::filesystem::temp_directory_path() / "tessiva-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    root = pattern;
}

// Every call reports through ignored instead of throwing, because an exception leaving a
// destructor would end the program.
TempDir::~TempDir() {
    std::error_code ignored;
    // Restore permissions that a test may have taken away, so everything can go.
    for (auto it = std::filesystem::recursive_directory_iterator(
             root, std::filesystem::directory_options::skip_permission_denied, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // Runs before the iterator's increment, so a folder whose read or search bit a test
        // removed becomes enterable before the iterator descends into it.
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::permissions(root, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    // Comes last because removing an entry needs write permission on the folder that holds it.
    std::filesystem::remove_all(root, ignored);
}

// relative may contain slashes; an existing file is truncated, and a failing create_directories
// throws.
std::filesystem::path TempDir::write(std::string_view relative, std::string_view content) const {
    std::filesystem::path file = root / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return file;
}

std::filesystem::path TempDir::mkdir(std::string_view relative) const {
    std::filesystem::path dir = root / relative;
    std::filesystem::create_directories(dir);
    return dir;
}

} // namespace brevant::testing
