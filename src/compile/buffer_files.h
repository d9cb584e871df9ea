// Which file a source buffer holds text of. slang keeps one text per path for the life of a
// source manager; when a file that it already holds is read again with new text (an edit of
// a kept tree's file), the new text is entered under a second spelling of the same path,
// which these functions map back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include <slang/text/SourceLocation.h>

namespace slang {
class SourceManager;
namespace syntax {
class SyntaxTree;
}
} // namespace slang

namespace brevant {

/// A number for edited_text_path that no text entered before was given, by any thread.
uint64_t next_edition();

/// A spelling of `file` (an absolute path) that no other text of the source manager has:
/// `file`'s folder, a folder that is never there, "..", and its name. It names the same
/// file, so includes relative to the file are found where they are.
std::filesystem::path edited_text_path(const std::filesystem::path& file, uint64_t edition);

/// The file whose text `buffer` holds, as the compiler names files (absolute, links
/// resolved), whichever spelling the text was entered under; the empty path for text of no
/// file (a macro expansion, the predefined macros, directives given to a tree).
std::filesystem::path buffer_file(const slang::SourceManager& sources, slang::BufferID buffer);

/// The buffers of the file texts that `tree` was parsed from: its own, then those it
/// included; the texts of no file (the directives given to it) are left out.
std::vector<slang::BufferID> file_buffers(const slang::syntax::SyntaxTree& tree);

} // namespace brevant
