// Maps macro-expansion locations back to the file text they came from.
#include "compile/written_location.h"

#include <slang/text/SourceManager.h>

namespace brevant {

slang::SourceLocation written_location(const slang::SourceManager& sources,
                                       slang::SourceLocation location) {
    // Each step leaves one level of expansion; nested macros take one step per level.
    while (location.valid() && sources.isMacroLoc(location)) {
        location = sources.isMacroArgLoc(location) ? sources.getOriginalLoc(location)
                                                   : sources.getExpansionLoc(location);
    }
    return location;
}

} // namespace brevant
