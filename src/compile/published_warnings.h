// Which of slang's diagnostic kinds reach the editor: every error, and the warning kinds
// listed in published_warnings.inc; slang's other lints stay off.
#pragma once

#include <slang/diagnostics/Diagnostics.h>

namespace brevant {

/// True for errors (and notes), and for warnings whose kind is in the published list.
bool is_published_kind(slang::DiagCode code);

} // namespace brevant
