// Every file that slang reads, targets and `include files alike, is read by
// read_regular_file, so an include that names a FIFO or a device can neither block the server
// nor fill its memory.
//
// slang reads files with its own OS::readFile, which opens any path blocking and reads a
// non-regular file until it ends, and it offers no hook to change that: the preprocessor
// asks the source manager for an include file and the source manager calls OS::readFile
// directly. So the link redirects slang's calls of OS::readFile to the function below (the
// linker's --wrap, set up beside the compile library in CMakeLists.txt, which also names the
// symbol).
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include <slang/util/SmallVector.h>

#include "project/regular_file.h"

#define TESSIVA_QUOTE(x) #x
#define TESSIVA_SYMBOL_TEXT(x) TESSIVA_QUOTE(x)

namespace brevant {

/// Called by slang in place of OS::readFile; like it, fills `buffer` with the file's bytes
/// and a terminating null character.
std::error_code read_file_for_slang(
    const std::filesystem::path& path,
    slang::SmallVector<char>& buffer) asm("__wrap_" TESSIVA_SYMBOL_TEXT(TESSIVA_SLANG_READ_FILE));

std::error_code read_file_for_slang(const std::filesystem::path& path,
                                    slang::SmallVector<char>& buffer) {
    std::string text;
    if (std::error_code error = read_regular_file(path, text))
        return error;
    buffer.resize_for_overwrite(text.size() + 1);
    std::memcpy(buffer.data(), text.data(), text.size());
    buffer.back() = '\0';
    return {};
}

} // namespace brevant
