// Which of slang's diagnostic kinds reach the editor: every error, and the warning kinds
// listed in published_warnings.inc; slang's other lints stay off.
#pragma once

#include <vector>

#include <slang/diagnostics/Diagnostics.h>
#include <slang/util/FlatMap.h>

#include "project/diagnostic_record.h"

namespace brevant {

/// True for errors (and notes), and for warnings whose kind is in the published list.
bool is_published_kind(slang::DiagCode code);

/// The warning codes that never reach the editor: the kinds that are not published, and
/// those the project suppresses everywhere. A compilation need not store them at all.
slang::flat_hash_set<slang::DiagCode>
unpublished_codes(const std::vector<DiagnosticRecord>& project_suppressions);

} // namespace brevant
