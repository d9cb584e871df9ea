// Turns a fresh compilation's diagnostics into records for the editor, leaving out those
// without a file, in excluded paths, suppressed, or in dependent root units.
#include "compile/diagnostics.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string_view>

#include <spdlog/spdlog.h>

#include <slang/ast/Compilation.h>
#include <slang/diagnostics/DiagnosticEngine.h>
#include <slang/diagnostics/TextDiagnosticClient.h>
#include <slang/text/SourceManager.h>

#include "compile/buffer_files.h"
#include "compile/compile.h"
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

/// Calls `enter` with the file (as the compiler names it), the code and the 1-based line of
/// each suppression record, and logs the record with `log_format`.
template <typename Enter>
void for_each_suppression(const slang::Diagnostics& records, const slang::SourceManager& sources,
                          std::string_view log_format, Enter enter) {
    for (const auto& record : records) {
        const fs::path file = buffer_file(sources, record.location.buffer());
        const size_t line = sources.getLineNumber(record.location);
        enter(file, record.code, line);
        spdlog::debug(fmt::runtime(log_format), slang::toString(record.code), file.string(), line,
                      sources.getColumnNumber(record.location));
    }
}

/// What the suppression comments of one compilation hide, by the compiler's names of files.
class CommentSuppressions {
public:
    CommentSuppressions(const slang::ast::Compilation& compilation,
                        const slang::SourceManager& sources) {
        CompilationSuppressions records(compilation);
        for_each_suppression(records.collect_line_suppressions(), sources,
                             "Line-wide suppressed diagnostic (code: {}) : {}:{}:{}",
                             [this](const fs::path& file, slang::DiagCode code, size_t line) {
                                 lines.insert(LineSuppressionKey{file, code, line});
                             });
        for_each_suppression(records.collect_file_suppressions(), sources,
                             "File-wide suppressed diagnostic (code: {}) : {}:{}:{}",
                             [this](const fs::path& file, slang::DiagCode code, size_t) {
                                 files.insert(FileSuppressionKey{file, code});
                             });
    }

    /// True when a comment hides `code` on that line (1-based) of `file`.
    bool hide(const fs::path& file, slang::DiagCode code, size_t line) const {
        return lines.contains(LineSuppressionKey{file, code, line}) ||
               files.contains(FileSuppressionKey{file, code});
    }

private:
    std::set<LineSuppressionKey> lines;
    std::set<FileSuppressionKey> files;
};

/// Turns the diagnostics of one compilation into records for the editor, one at a time,
/// and tells what it left out at the end.
class RecordMaker {
public:
    RecordMaker(const Project& project, const slang::SourceManager& sources,
                const CommentSuppressions& comments)
        : project(project), sources(sources), comments(comments), engine(sources),
          spellings(project) {
        // The rendered report (with source excerpts) is only ever written to the debug log;
        // render it only when that line is written.
        if (spdlog::should_log(spdlog::level::debug)) {
            text_client = std::make_shared<slang::TextDiagnosticClient>();
            engine.addClient(text_client);
        }
    }

    /// The record of a diagnostic that the editor is shown; none for one left out.
    std::optional<DiagnosticRecord> record_of(const slang::Diagnostic& diagnostic) {
        if (!is_published_kind(diagnostic.code))
            return std::nullopt;
        if (diagnostic.location == slang::SourceLocation::NoLocation)
            spdlog::warn("No location for diagnostic retrieved from compilation!");
        // Inside a macro expansion the diagnostic goes where its text was written.
        const slang::SourceLocation location = written_location(sources, diagnostic.location);
        const fs::path resolved = buffer_file(sources, location.buffer());
        const size_t line = sources.getLineNumber(location);
        // A text of no file (such as the predefined macros, which the setting requests
        // check) has no place in the editor.
        if (resolved.empty()) {
            ++without_path;
            return std::nullopt;
        }
        // Published, filtered and asked about under the name the editor opened the file by.
        const fs::path file = spellings.spelled(resolved);
        if (is_within_any(file, project.excluded_paths))
            return std::nullopt;

        DiagnosticRecord record = formatted(diagnostic);
        spdlog::debug("Diagnostic is {} fp: {}", record.message, file.string());
        if (comments.hide(resolved, diagnostic.code, line) || project_suppresses(diagnostic) ||
            in_dependent_unit(file))
            return std::nullopt;
        record.file = file;
        record.start = Position{line == 0 ? 0 : line - 1, editor_column(sources, location)};
        record.end = record.start;
        record.severity = protocol_severity(diagnostic.code);
        return record;
    }

    /// The closing log lines of a collection that gave `records` records.
    void log_end(Clock::time_point start, size_t records) const {
        if (without_path > 0)
            spdlog::warn("Diagnostics with empty paths skipped: {}", without_path);
        spdlog::info("Fetching diagnostics took: {}ms", milliseconds_since(start));
        if (text_client)
            spdlog::debug(" -> Diagnostics: {}", text_client->getString());
        spdlog::info(" LSP diagnostics: {}", records);
    }

private:
    /// A record with the diagnostic's message and code; the engine renders it for the debug
    /// report as well.
    DiagnosticRecord formatted(const slang::Diagnostic& diagnostic) {
        if (text_client)
            engine.issue(diagnostic);
        DiagnosticRecord record;
        record.message = engine.formatMessage(diagnostic);
        record.code = std::string(slang::toString(diagnostic.code));
        return record;
    }

    bool project_suppresses(const slang::Diagnostic& diagnostic) const {
        return std::ranges::any_of(project.project_suppressions,
                                   [&](const DiagnosticRecord& suppression) {
                                       return matches_project_suppression(diagnostic, suppression);
                                   });
    }

    /// The diagnostics of dependent root units are not shown; those of files in no unit (a
    /// header found through an include folder elsewhere) are.
    bool in_dependent_unit(const fs::path& file) const {
        auto unit = project.find_root_unit(file);
        return unit && !unit->principal;
    }

    const Project& project;
    const slang::SourceManager& sources;
    const CommentSuppressions& comments;
    slang::DiagnosticEngine engine;
    std::shared_ptr<slang::TextDiagnosticClient> text_client;
    PathSpellings spellings;
    size_t without_path = 0;
};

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
    collected_from.reset();
    auto compiled = compile();
    if (!compiled) {
        spdlog::error("Compilation failed: {}", compiled.error());
        return {};
    }
    slang::ast::Compilation& compilation = **compiled;
    spdlog::info("Compilation took: {}ms", milliseconds_since(start));

    start = Clock::now();
    const CommentSuppressions comments(compilation, *source_manager);
    spdlog::info("Fetching suppressions took: {}ms", milliseconds_since(start));

    start = Clock::now();
    RecordMaker maker(*this, *source_manager, comments);
    std::vector<DiagnosticRecord> records;
    for (const auto& diagnostic : compilation.getAllDiagnostics()) {
        if (std::optional<DiagnosticRecord> record = maker.record_of(diagnostic))
            records.push_back(std::move(*record));
    }
    maker.log_end(start, records.size());
    collected_from = diagnostics_source(*this);
    return records;
}

} // namespace brevant
