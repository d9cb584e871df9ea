// Fuzzes the include-line matcher with any line of a file, and the lookup of the name it
// gives against an index.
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
        // Whatever its "." and ".." components, the name is looked up without harm.
        static const brevant::IncludeNameIndex index = [] {
            brevant::IncludeNameIndex made;
            made.add("/p/rtl/b.sv");
            return made;
        }();
        if (brevant::included_by_name(index, "/p/rtl/a.sv", *name).size() > 1)
            std::abort();
    }
    // A line is a text of one line: it has as many include lines as it is one.
    if (line.find('\n') == std::string_view::npos &&
        brevant::include_line_names(line).size() != (brevant::include_line_name(line) ? 1U : 0U))
        std::abort();
    return 0;
}
