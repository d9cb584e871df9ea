// Places in files: positions, ranges and locations, as the project side computes them and
// the protocol side writes them (0-based lines and characters).
#pragma once

#include <cstdint>
#include <filesystem>

namespace brevant {

struct Position {
    uint64_t line = 0;
    uint64_t character = 0;
    bool operator==(const Position&) const = default;
};

struct Range {
    Position start;
    Position end;
    bool operator==(const Range&) const = default;
};

/// A place in a file; the path becomes a document URI only when written.
struct Location {
    std::filesystem::path path;
    Range range;
    bool operator==(const Location&) const = default;
};

} // namespace brevant
