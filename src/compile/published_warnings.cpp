// The published warning kinds, read once from the generated list.
#include "compile/published_warnings.h"

#include <string_view>
#include <unordered_set>

namespace brevant {

namespace {

const std::unordered_set<std::string_view>& published_warning_names() {
    static const std::unordered_set<std::string_view> names = {
#include "compile/published_warnings.inc"
    };
    return names;
}

} // namespace

bool is_published_kind(slang::DiagCode code) {
    if (slang::getDefaultSeverity(code) != slang::DiagnosticSeverity::Warning)
        return true;
    return published_warning_names().contains(slang::toString(code));
}

} // namespace brevant
