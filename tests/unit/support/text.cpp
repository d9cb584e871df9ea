// Rewriting a test's expected text.
#include "support/text.h"

namespace brevant::testing {

// Each match is replaced independently, e.g. ('a|b', '|', "--") gives "a--b"; the reserve fits the
// case with no match.
std::string replace_each(std::string_view text, char from, std::string_view to) {
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        if (c == from)
            result += to;
        else
            result += c;
    }
    return result;
}

} // namespace brevant::testing
