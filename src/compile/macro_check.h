// Checking predefined macros the way a compilation reads them, so that one the compiler
// rejects can be reported to the user instead of turning into a diagnostic of no file.
#pragma once

#include <string>
#include <vector>

namespace brevant {

/// For each of `macros` (each "name=value" or "name") that the compiler does not accept,
/// one text saying so and why, in list order.
std::vector<std::string> macro_rejections(const std::vector<std::string>& macros);

} // namespace brevant
