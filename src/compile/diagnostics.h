// Collecting the diagnostics that the editor is shown, `Project::collect_diagnostics`
// (declared with the project, defined in diagnostics.cpp): here the keys of its suppression
// sets, its project-suppression match and the severity it gives each record.
#pragma once

#include <cstddef>
#include <filesystem>

#include <slang/diagnostics/Diagnostics.h>

#include "project/diagnostic_record.h"

namespace brevant {

/// A diagnostic code silenced in one file.
struct FileSuppressionKey {
    std::filesystem::path file;
    slang::DiagCode code;

    /// -1, 0 or 1: codes first (subsystem, then number), then paths.
    static int compare(const FileSuppressionKey& a, const FileSuppressionKey& b);

    bool operator<(const FileSuppressionKey& other) const {
        return compare(*this, other) < 0;
    }
};

/// A diagnostic code silenced on one line (1-based) of one file.
struct LineSuppressionKey {
    std::filesystem::path file;
    slang::DiagCode code;
    size_t line = 0;

    bool operator<(const LineSuppressionKey& other) const;
};

/// True when the suppression's code is the diagnostic's code name, byte for byte.
bool matches_project_suppression(const slang::Diagnostic& diagnostic,
                                 const DiagnosticRecord& suppression);

/// The protocol severity for slang's default severity of a code.
int32_t protocol_severity(slang::DiagCode code);

} // namespace brevant
