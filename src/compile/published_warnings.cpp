// The published warning kinds, read once from the generated list.
#include "compile/published_warnings.h"

#include <string_view>
#include <unordered_set>

#include "compile/suppressions.h"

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

slang::flat_hash_set<slang::DiagCode>
unpublished_codes(const std::vector<DiagnosticRecord>& project_suppressions) {
    slang::flat_hash_set<slang::DiagCode> codes;
    for (slang::DiagCode code : slang::DiagCode::KnownCodes) {
        // Errors are kept whatever the project says: slang counts them, and a suppression
        // only hides them.
        if (slang::getDefaultSeverity(code) >= slang::DiagnosticSeverity::Error)
            continue;
        if (!is_published_kind(code))
            codes.insert(code);
    }
    for (const DiagnosticRecord& suppression : project_suppressions) {
        for (slang::DiagCode code : find_diag_codes_by_name(suppression.code)) {
            if (slang::getDefaultSeverity(code) < slang::DiagnosticSeverity::Error)
                codes.insert(code);
        }
    }
    return codes;
}

} // namespace brevant
