// The second spellings of edited files' paths, and the files behind buffers.
#include "compile/buffer_files.h"

#include <atomic>
#include <string_view>

#include <fmt/format.h>

#include <slang/syntax/SyntaxTree.h>
#include <slang/text/SourceManager.h>

namespace brevant {

namespace {

// The folder is never looked at: slang resolves the path before it opens anything, and
// "<folder>/<this>/.." resolves to "<folder>" whether or not the folder exists.
constexpr std::string_view EDITION_FOLDER_PREFIX = ".tessiva-edition-";

} // namespace

uint64_t next_edition() {
    // Source managers outlive one another's editions (a snapshot keeps an older one), and
    // texts are entered from the main thread and the reader thread alike.
    static std::atomic<uint64_t> editions{0};
    return ++editions;
}

std::filesystem::path edited_text_path(const std::filesystem::path& file, uint64_t edition) {
    return file.parent_path() / fmt::format("{}{}", EDITION_FOLDER_PREFIX, edition) / ".." /
           file.filename();
}

std::filesystem::path buffer_file(const slang::SourceManager& sources, slang::BufferID buffer) {
    const std::filesystem::path& path = sources.getFullPath(buffer);
    // Only files have absolute paths.
    if (!path.is_absolute())
        return {};
    if (path.native().find(EDITION_FOLDER_PREFIX) == std::string::npos)
        return path;
    return path.lexically_normal();
}

std::vector<slang::BufferID> file_buffers(const slang::syntax::SyntaxTree& tree) {
    const slang::SourceManager& sources = tree.sourceManager();
    std::vector<slang::BufferID> buffers;
    auto add = [&](slang::BufferID buffer) {
        if (buffer && !buffer_file(sources, buffer).empty())
            buffers.push_back(buffer);
    };
    for (slang::BufferID buffer : tree.getSourceBufferIds())
        add(buffer);
    for (const slang::parsing::IncludeMetadata& include : tree.getIncludeDirectives())
        add(include.buffer.id);
    return buffers;
}

} // namespace brevant
