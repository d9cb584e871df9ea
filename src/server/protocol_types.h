// Plain protocol values (positions, ranges, locations, completion items) and their
// JSON writers. The project side builds them; the handlers write them into replies.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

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

struct CompletionItem {
    std::string label;
    std::string_view kind; // "keyword" or "module"; refers to a constant text
    Range range;
    std::string new_text;
    uint32_t insert_text_format = 2; // snippet
    std::string detail;
    std::string_view description; // refers to a constant text
};

nlohmann::json to_json(const Position& position);
nlohmann::json to_json(const Range& range);
nlohmann::json to_json(const Location& location);
nlohmann::json to_json(const CompletionItem& item);

} // namespace brevant
