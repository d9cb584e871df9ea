// Text as the editor's protocol counts and carries it: a character position counts UTF-16
// code units of the line's text, and every text in a message must be valid UTF-8. Files may
// hold bytes that are not UTF-8 (Latin-1 comments, strings and file names): each such byte
// counts one code unit, as editors that keep such bytes count it, and is written as U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace brevant {

/// The length in bytes of the well-formed UTF-8 sequence that `text` begins with, or 0 when
/// its first byte begins none (overlong forms, surrogates and code points beyond U+10FFFF
/// are not UTF-8). `text` must not be empty.
size_t utf8_sequence_length(std::string_view text);

/// The UTF-16 code units of a text: one for each character up to U+FFFF, two for each
/// character beyond, one for each byte that is not part of a valid UTF-8 sequence.
uint64_t utf16_length(std::string_view text);

/// The text with every byte that is not part of a valid UTF-8 sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view text);

} // namespace brevant
