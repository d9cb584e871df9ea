// A predefined macro as the project keeps it (`Project::macros`) and the compiler is given
// it: the name and the value joined by "=", or the name alone, which the compiler defines
// as 1. The project file and the requests name a macro by a name and a value.
#pragma once

#include <string>
#include <string_view>

namespace brevant {

/// The value of a macro stored as its name alone; the project file reads an empty value as
/// this value too.
constexpr std::string_view IMPLICIT_MACRO_VALUE = "1";

struct MacroPair {
    std::string name;
    std::string value;
};

/// "name=value", or the name alone when the value is empty.
std::string stored_macro(std::string_view name, std::string_view value);

/// A stored macro split at its first "="; the name alone gets IMPLICIT_MACRO_VALUE.
MacroPair split_stored_macro(std::string_view stored);

} // namespace brevant
