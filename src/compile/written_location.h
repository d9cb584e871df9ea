// Where a piece of source text was written in a file, for locations that slang gives
// inside macro expansions.
#pragma once

#include <slang/text/SourceLocation.h>

namespace slang {
class SourceManager;
}

namespace brevant {

/// The file location of the text behind `location`: a macro argument's text is where the
/// argument was written at the macro use; text of the macro's own body is placed at the
/// macro use. A location already in a file is returned unchanged.
slang::SourceLocation written_location(const slang::SourceManager& sources,
                                       slang::SourceLocation location);

} // namespace brevant
