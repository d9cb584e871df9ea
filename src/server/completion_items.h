// Completion proposals: the keyword snippet table and the instantiation snippets of the
// project's modules, matched against the text of the cursor's line.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "project/project.h"
#include "server/protocol_types.h"

namespace brevant {

struct StaticCompletion {
    std::string_view description; // begins with one blank
    std::string_view insert_text; // snippet syntax
    std::string_view label;
};

extern const std::array<StaticCompletion, 31> STATIC_COMPLETIONS;

/// The proposals for a line whose whole text, trimmed of white space, is `text`'s prefix:
/// matching table rows in table order, then matching `modules` (the project's, in name
/// order).
std::vector<CompletionItem> build_completion_items(std::string_view text, uint64_t line,
                                                   uint64_t character,
                                                   const std::vector<ModuleInfo>& modules);

/// The answer to a completion request at `line`, `character` of a line whose text is
/// `text`, with `modules` the project's: the items as the result's compact JSON text, in
/// plain text for an editor that takes no `snippets`. The main thread and the reader
/// thread answer through it alike.
struct CompletionAnswer {
    std::string result_text;
    size_t item_count = 0;
};
CompletionAnswer completion_answer(std::string_view text, uint64_t line, uint64_t character,
                                   const std::vector<ModuleInfo>& modules, bool snippets);

/// The result of a completion request: a complete list of the items (JSON objects).
nlohmann::json completion_list(nlohmann::json items = nlohmann::json::array());
/// The compact text of the completion list of `items`, written item by item
/// (`append_json_text`).
std::string completion_list_text(const std::vector<CompletionItem>& items);

/// The instantiation snippet of one module, with tab stops for its parameters, the
/// instance name and its ports.
std::string instantiation_snippet(const ModuleInfo& module);

/// The text that a snippet inserts when every tab stop takes its default text ("${1:name}"
/// gives "name", "${0}" and "$0" nothing, "\$" a dollar sign), written on one line: the
/// line breaks with the indentation after them become single blanks.
std::string plain_text(std::string_view snippet);

/// The item for an editor that takes no snippets: its text in plain form (`plain_text`).
void make_plain_text(CompletionItem& item);

} // namespace brevant
