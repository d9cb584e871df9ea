// The first bytes of a text that comes from outside (a service's reply, a stream event),
// fit for a log line or a message to the editor. The log's own clip (`clip_text`, with the
// whole length in its marker) and UTF-8 mending (`valid_utf8`) live in the project layer,
// which this layer does not link; an excerpt is also what the user reads in a warning, so
// it is marked "..." alone.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brevant {

/// At most `limit` bytes of `text` ("..." added when cut), always valid UTF-8: a character
/// split by the cut, and bytes that are not UTF-8, become U+FFFD.
std::string excerpt(std::string_view text, size_t limit);

} // namespace brevant
