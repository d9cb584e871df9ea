// Completion items and the JSON writers of the plain protocol values (places in files come
// from the project side); the handlers write them into replies.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "project/places.h"

namespace brevant {

/// The protocol's CompletionItemKind numbers of the kinds that completion offers.
enum class CompletionItemKind : uint32_t {
    Function = 3, // a system task such as $display
    Module = 9,   // an instance of one of the project's modules
    Keyword = 14, // a keyword snippet: module, always_ff, assert ...
};

struct CompletionItem {
    std::string label;
    CompletionItemKind kind = CompletionItemKind::Keyword;
    Range range;
    std::string new_text;
    uint32_t insert_text_format = 2; // 2 snippet, 1 plain text
    std::string detail;
    std::string_view description; // refers to a constant text

    bool operator==(const CompletionItem&) const = default;
};

nlohmann::json to_json(const Position& position);
nlohmann::json to_json(const Range& range);
nlohmann::json to_json(const Location& location);
/// Texts are written as valid UTF-8 (`valid_utf8`).
nlohmann::json to_json(const CompletionItem& item);

/// Appends the compact text of `to_json(item)` to `out`, written straight from the item: a
/// completion list holds thousands of items, and making each a JSON value first costs
/// several times more than the text.
void append_json_text(const CompletionItem& item, std::string& out);

} // namespace brevant
