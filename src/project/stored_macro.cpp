// Joining a macro's name and value into the text the project keeps, and splitting it again.
#include "project/stored_macro.h"

#include <fmt/format.h>

namespace brevant {

std::string stored_macro(std::string_view name, std::string_view value) {
    if (value.empty())
        return std::string(name);
    return fmt::format("{}={}", name, value);
}

MacroPair split_stored_macro(std::string_view stored) {
    const size_t equals = stored.find('=');
    if (equals == std::string_view::npos)
        return {std::string(stored), std::string(IMPLICIT_MACRO_VALUE)};
    return {std::string(stored.substr(0, equals)), std::string(stored.substr(equals + 1))};
}

} // namespace brevant
