// Converts slang's byte columns into the editor's UTF-16 columns.
#include "compile/editor_column.h"

#include <string_view>

#include <slang/text/SourceManager.h>

#include "project/utf8.h"

namespace brevant {

uint64_t editor_column(const slang::SourceManager& sources, slang::SourceLocation location) {
    // slang's 1-based column counts the bytes from the start of the line to the location;
    // 0 means it cannot place it.
    const size_t column = sources.getColumnNumber(location);
    if (column <= 1)
        return 0;
    const size_t bytes = column - 1;
    const std::string_view text = sources.getSourceText(location.buffer());
    const size_t offset = location.offset();
    if (offset < bytes || offset > text.size())
        return bytes;
    return utf16_length(text.substr(offset - bytes, bytes));
}

} // namespace brevant
