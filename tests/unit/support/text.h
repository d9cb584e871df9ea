// Rewriting a test's expected text: one character stands for a longer spelling.
#pragma once

#include <string>
#include <string_view>

namespace brevant::testing {

/// The text with each `from` replaced by `to`.
std::string replace_each(std::string_view text, char from, std::string_view to);

} // namespace brevant::testing
