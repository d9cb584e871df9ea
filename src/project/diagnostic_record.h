// One diagnostic ready for publishing; also the record of one project suppression.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "project/places.h"

namespace brevant {

/// Protocol severities.
constexpr int32_t SEVERITY_ERROR = 1;
constexpr int32_t SEVERITY_WARNING = 2;
constexpr int32_t SEVERITY_INFORMATION = 3;
constexpr int32_t SEVERITY_HINT = 4;

struct DiagnosticRecord {
    std::filesystem::path file;
    std::string message;
    int32_t severity = SEVERITY_INFORMATION;
    Position start;
    Position end;
    std::string code; // slang's name of the diagnostic code
};

} // namespace brevant
