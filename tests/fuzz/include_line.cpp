// Fuzzes the include-line matcher with any line of a file.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "project/file_scanner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    if (const auto name = brevant::include_line_name(line)) {
        // The quoted file name, taken from the line as it stands.
        if (name->empty() || line.find('"' + *name + '"') == std::string_view::npos)
            std::abort();
    }
    return 0;
}
