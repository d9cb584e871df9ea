// The members of a JSON object's text as they were written, so that a file the server
// rewrites keeps the members of its user's own byte for byte.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brevant {

/// One member of an object's text: views into that text.
struct WrittenMember {
    /// The key without its quotes and escapes.
    std::string key;
    /// The key as written, quotes included.
    std::string_view key_text;
    /// The value as written, from its first character to its last.
    std::string_view value_text;
};

/// The members of the object that `text` starts with (after an optional UTF-8 byte order
/// mark and blanks), in the order written, duplicates included. `text` must hold a JSON
/// object as its first value, as a successful parse has shown; what follows the object is
/// not looked at. Empty when the text does not start with an object.
std::vector<WrittenMember> written_members(std::string_view text);

} // namespace brevant
