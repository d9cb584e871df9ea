// Columns as the editor counts them: slang places a location by the bytes before it on its
// line, the editor by the UTF-16 code units of those bytes.
#pragma once

#include <cstdint>

#include <slang/text/SourceLocation.h>

namespace slang {
class SourceManager;
}

namespace brevant {

/// The 0-based character of a file location in UTF-16 code units of its line's text; 0 for
/// a location that slang cannot place.
uint64_t editor_column(const slang::SourceManager& sources, slang::SourceLocation location);

} // namespace brevant
