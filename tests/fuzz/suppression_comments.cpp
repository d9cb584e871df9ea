// Fuzzes the suppression comment scanner with any file text, and the lookup of the names it
// finds.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "compile/suppressions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const brevant::SuppressionComment& comment : brevant::find_suppression_comments(text)) {
        if (comment.end > text.size())
            std::abort();
        for (const std::string& name : comment.names) {
            // A name is ended by "," or ")"; blanks and "(" are never part of it.
            if (name.find_first_of(",)( \t\v\f\r\n") != std::string::npos)
                std::abort();
            brevant::find_diag_codes_by_name(name);
        }
    }
    return 0;
}
