// Turns a fresh compilation's diagnostics into records for the editor, leaving out those
// without a file, in excluded paths, suppressed, or in dependent root units.
#include "compile/diagnostics.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>

#include <spdlog/spdlog.h>

#include <slang/ast/Compilation.h>
#include <slang/diagnostics/DiagnosticEngine.h>
#include <slang/diagnostics/TextDiagnosticClient.h>
#include <slang/text/SourceManager.h>

#include "compile/buffer_files.h"
#include "compile/editor_column.h"
#include "compile/published_warnings.h"
#include "compile/suppressions.h"
#include "compile/written_location.h"
#include "project/elapsed.h"
#include "project/paths.h"
#include "project/project.h"
#include "project/spellings.h"

namespace brevant {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::system_clock;

void fill_line_set(const slang::Diagnostics& records, const slang::SourceManager& sources,
                   std::set<LineSuppressionKey>& set) {
    for (const auto& record : records) {
        const fs::path file = buffer_file(sources, record.location.buffer());
        size_t line = sources.getLineNumber(record.location);
        set.insert(LineSuppressionKey{file, record.code, line});
        spdlog::debug("Line-wide suppressed diagnostic (code: {}) : {}:{}:{}",
                      slang::toString(record.code), file.string(), line,
                      sources.getColumnNumber(record.location));
    }
}

void fill_file_set(const slang::Diagnostics& records, const slang::SourceManager& sources,
                   std::set<FileSuppressionKey>& set) {
    for (const auto& record : records) {
        const fs::path file = buffer_file(sources, record.location.buffer());
        set.insert(FileSuppressionKey{file, record.code});
        spdlog::debug("File-wide suppressed diagnostic (code: {}) : {}:{}:{}",
                      slang::toString(record.code), file.string(),
                      sources.getLineNumber(record.location),
                      sources.getColumnNumber(record.location));
    }
}

Position position_of(const slang::SourceManager& sources, slang::SourceLocation location,
                     size_t line) {
    return Position{line == 0 ? 0 : line - 1, editor_column(sources, location)};
}

} // namespace

int FileSuppressionKey::compare(const FileSuppressionKey& a, const FileSuppressionKey& b) {
    if (a.code != b.code)
        return a.code > b.code ? 1 : -1;
    int order = a.file.compare(b.file);
    return (order > 0) - (order < 0);
}

bool LineSuppressionKey::operator<(const LineSuppressionKey& other) const {
    if (line != other.line)
        return line < other.line;
    if (code != other.code)
        return code < other.code;
    return file.compare(other.file) < 0;
}

bool matches_project_suppression(const slang::Diagnostic& diagnostic,
                                 const DiagnosticRecord& suppression) {
    return suppression.code == slang::toString(diagnostic.code);
}

int32_t protocol_severity(slang::DiagCode code) {
    switch (slang::getDefaultSeverity(code)) {
        case slang::DiagnosticSeverity::Ignored: return SEVERITY_HINT;
        case slang::DiagnosticSeverity::Note: return SEVERITY_INFORMATION;
        case slang::DiagnosticSeverity::Warning: return SEVERITY_WARNING;
        case slang::DiagnosticSeverity::Error:
        case slang::DiagnosticSeverity::Fatal: return SEVERITY_ERROR;
    }
    return SEVERITY_INFORMATION;
}

std::vector<DiagnosticRecord> Project::collect_diagnostics() {
    auto start = Clock::now();
    cached_compilation.reset();

    auto compiled = compile();
    if (!compiled) {
        spdlog::error("Compilation failed: {}", compiled.error());
        return {};
    }
    slang::ast::Compilation& compilation = **compiled;
    spdlog::info("Compilation took: {}ms", milliseconds_since(start));
    start = Clock::now();

    const slang::SourceManager& sources = *source_manager;
    slang::DiagnosticEngine engine(sources);
    // The rendered report (with source excerpts) is only ever written to the debug log;
    // render it only when that line is written.
    std::shared_ptr<slang::TextDiagnosticClient> text_client;
    if (spdlog::should_log(spdlog::level::debug)) {
        text_client = std::make_shared<slang::TextDiagnosticClient>();
        engine.addClient(text_client);
    }

    CompilationSuppressions suppressions(compilation);
    std::set<LineSuppressionKey> line_suppressed;
    std::set<FileSuppressionKey> file_suppressed;
    fill_line_set(suppressions.collect_line_suppressions(), sources, line_suppressed);
    fill_file_set(suppressions.collect_file_suppressions(), sources, file_suppressed);
    spdlog::info("Fetching suppressions took: {}ms", milliseconds_since(start));
    start = Clock::now();

    std::vector<DiagnosticRecord> records;
    size_t without_path = 0;
    PathSpellings spellings(*this);
    for (const auto& diagnostic : compilation.getAllDiagnostics()) {
        if (!is_published_kind(diagnostic.code))
            continue;
        if (diagnostic.location == slang::SourceLocation::NoLocation)
            spdlog::warn("No location for diagnostic retrieved from compilation!");
        // Inside a macro expansion the diagnostic goes where its text was written.
        const slang::SourceLocation location = written_location(sources, diagnostic.location);
        const fs::path resolved = buffer_file(sources, location.buffer());
        size_t line = sources.getLineNumber(location);
        // A text of no file (such as the predefined macros, which the setting requests
        // check) has no place in the editor.
        if (resolved.empty()) {
            ++without_path;
            continue;
        }
        // Published, filtered and asked about under the name the editor opened the file by.
        const fs::path file = spellings.spelled(resolved);
        if (is_within_any(file, excluded_paths))
            continue;

        if (text_client)
            engine.issue(diagnostic);
        DiagnosticRecord record;
        record.message = engine.formatMessage(diagnostic);
        record.code = std::string(slang::toString(diagnostic.code));
        spdlog::debug("Diagnostic is {} fp: {}", record.message, file.string());

        if (line_suppressed.contains(LineSuppressionKey{resolved, diagnostic.code, line}))
            continue;
        if (file_suppressed.contains(FileSuppressionKey{resolved, diagnostic.code}))
            continue;
        if (std::any_of(project_suppressions.begin(), project_suppressions.end(),
                        [&](const DiagnosticRecord& suppression) {
                            return matches_project_suppression(diagnostic, suppression);
                        }))
            continue;
        auto unit = find_root_unit(file);
        if (unit && !unit->principal)
            continue;

        record.file = file;
        record.start = position_of(sources, location, line);
        record.end = record.start;
        record.severity = protocol_severity(diagnostic.code);
        records.push_back(std::move(record));
    }

    if (without_path > 0)
        spdlog::warn("Diagnostics with empty paths skipped: {}", without_path);
    spdlog::info("Fetching diagnostics took: {}ms", milliseconds_since(start));
    if (text_client)
        spdlog::debug(" -> Diagnostics: {}", text_client->getString());
    spdlog::info(" LSP diagnostics: {}", records.size());
    return records;
}

} // namespace brevant
