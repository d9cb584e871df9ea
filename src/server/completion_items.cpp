// The keyword snippet table and the building of completion items.
#include "server/completion_items.h"

#include <algorithm>

#include <spdlog/spdlog.h>

#include "project/text.h"

namespace brevant {

namespace {

constexpr std::string_view DETAIL_PREFIX = " - ";
constexpr std::string_view MODULE_DETAIL = " - Module instantiation";
constexpr std::string_view ITEM_DESCRIPTION = "HDL Corvella";
constexpr uint32_t PLAIN_TEXT_FORMAT = 1;
constexpr uint32_t SNIPPET_FORMAT = 2;

} // namespace

// Two rows share the label "generate"; both are offered. The system-task rows escape their
// dollar sign, which snippet syntax would otherwise read as a variable.
const std::array<StaticCompletion, 31> STATIC_COMPLETIONS = {{
    {" Define a module",
     "module ${1:name}(\n  ${2:input logic clk},\n  ${3:input logic rst}\n);\n  ${0}\nendmodule : "
     "${1:name}",
     "module"},
    {" Define a program", "program ${1:name};\n  ${0}\nendprogram : ${1:name}", "program"},
    {" Define a class", "class ${1:name};\n  ${0}\nendclass : ${1:name}", "class"},
    {" Insert a final block", "final begin\n  ${0}\nend", "final"},
    {" Define an interface", "interface ${1:name};\n  ${0}\nendinterface : ${1:name}", "interface"},
    {" Define a package", "package ${1:name};\n  ${0}\nendpackage : ${1:name}", "package"},
    {" Define a function",
     "function ${1:ret_type} ${2:name}(${3:input});\n  ${0}\nendfunction : ${2:name}", "function"},
    {" Define a task", "task ${1:name}(${2:input});\n  ${0}\nendtask : ${1:name}", "task"},
    {" Define a property", "property ${1:name} (${2:input});\n  ${0}\nendproperty : ${1:name}",
     "property"},
    {" Define a sequence",
     "sequence ${1:name} (${2:input1, input2});\n  ${0:input1 or input2};\nendsequence : ${1:name}",
     "sequence"},
    {" Insert an assertion", "${1:label}: assert property (${0:expr});", "assert"},
    {" Insert an assumption", "${1:label}: assume property (${0:expr});", "assume"},
    {" Insert a cover", "${1:label}: cover property (${2:expr}) ${0:statement};", "cover"},
    {" Insert a restriction", "${1:label}: restrict property (${0:expr});", "restrict"},
    {" Define a parameter", "parameter ${1:type} ${2:name} = ${0:value};", "parameter"},
    {" Define a local parameter", "localparam ${1:type} ${2:name} = ${0:value};", "localparam"},
    {" Define an enum", "typedef enum ${1:name} {\n  ${2:ENUM1},\n  ${3:ENUM2}\n} ${0:enum_type};",
     "typedef enum"},
    {" Generate block", "generate\n  ${0}\nendgenerate", "generate"},
    {" Generate block with for loop",
     "genvar ${1:i};\ngenerate\n  for (${1:i} = 0; ${1:i} < ${2:nloop}; ${1:i} = ${1:i} + 1) begin "
     ": ${3:block}\n    ${0}\n  end\nendgenerate",
     "generate"},
    {" Insert always_comb block", "always_comb begin\n  ${0}\nend", "always_comb"},
    {" Insert always_ff block", "always_ff @(${1:posedge clk}) begin\n  ${0}\nend", "always_ff"},
    {" Insert always block", "always @(${1:posedge clk}) begin\n  ${0}\nend", "always"},
    {" Insert initial block", "initial begin\n  ${0}\nend", "initial"},
    {" Insert info message", "\\$info(\"${0:message}\");", "$info"},
    {" Insert warning message", "\\$warning(\"${0:message}\");", "$warning"},
    {" Insert error message", "\\$error(\"${0:message}\");", "$error"},
    {" Insert fatal message", "\\$fatal(\"${0:message}\");", "$fatal"},
    {" Insert display message", "\\$display(\"${0:message}\");", "$display"},
    {" Insert write message", "\\$write(\"${0:message}\");", "$write"},
    {" Insert strobe message", "\\$strobe(\"${0:message}\");", "$strobe"},
    {" Insert monitor message", "\\$monitor(\"${0:message}\");", "$monitor"},
}};

namespace {

/// System tasks are offered as functions, every other row as a keyword.
CompletionItemKind row_kind(const StaticCompletion& row) {
    return row.label.starts_with('$') ? CompletionItemKind::Function : CompletionItemKind::Keyword;
}

/// A module's label: its name as written, without the blank that ends an escaped name.
std::string_view module_label(const ModuleInfo& module) {
    std::string_view name = module.name;
    if (name.starts_with('\\') && name.ends_with(' '))
        name.remove_suffix(1);
    return name;
}

/// The name that a label declares: an escaped name without its backslash.
std::string_view declared_name(std::string_view label) {
    return label.starts_with('\\') ? label.substr(1) : label;
}

/// Whether the typed prefix begins a module's label; an escaped name matches with or
/// without the backslash, which the user may leave out while typing.
bool module_matches(std::string_view label, std::string_view prefix) {
    return label.starts_with(prefix) || declared_name(label).starts_with(prefix);
}

/// Whether `items` already end with an item alike to `item`. Modules come in the order of
/// their declared names, so the items of one name stand together at the end.
bool offered_already(const std::vector<CompletionItem>& items, size_t first_module,
                     const CompletionItem& item) {
    for (size_t i = items.size(); i > first_module; --i) {
        const CompletionItem& other = items[i - 1];
        if (declared_name(other.label) != declared_name(item.label))
            break;
        if (other == item)
            return true;
    }
    return false;
}

bool has_continuation_byte(std::string_view text) {
    return std::ranges::any_of(text, [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte >= 0x80 && byte <= 0xBF;
    });
}

/// The part of the line that the items replace: the typed word where it stands, stretched
/// to the cursor when the cursor stands beside it (editors require the range to hold the
/// cursor). With nothing typed, the items go in at the cursor.
Range replaced_range(std::string_view text, std::string_view prefix, uint64_t line,
                     uint64_t character) {
    if (prefix.empty())
        return Range{{line, character}, {line, character}};
    // The editor's characters count UTF-16 code units. Here bytes are units: the white space
    // is ASCII, and so is every label (identifiers are ASCII), hence a word that any matches.
    const uint64_t word_start = text.size() - trim_start(text).size();
    const uint64_t word_end = word_start + prefix.size();
    return Range{{line, std::min(word_start, character)}, {line, std::max(word_end, character)}};
}

/// Text that goes into a snippet as it stands: "$", "}" and "\" would otherwise be read as
/// snippet syntax (a default value of $clog2(16) would lose its dollar sign).
std::string snippet_text(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        if (c == '$' || c == '}' || c == '\\')
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

size_t digits_at(std::string_view text, size_t pos) {
    size_t end = pos;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9')
        ++end;
    return end - pos;
}

/// Appends what the snippet text from `pos` inserts to `out`, up to the end of the text or,
/// `inside` a placeholder, up to and past the placeholder's closing brace.
void expand_snippet(std::string_view snippet, size_t& pos, bool inside, std::string& out) {
    while (pos < snippet.size()) {
        const char c = snippet[pos];
        const char next = pos + 1 < snippet.size() ? snippet[pos + 1] : '\0';
        if (c == '\\' && (next == '$' || next == '}' || next == '\\')) {
            out += next;
            pos += 2;
            continue;
        }
        if (c == '}' && inside) {
            ++pos;
            return;
        }
        if (c == '$') {
            // "$1": a tab stop without text.
            if (size_t digits = digits_at(snippet, pos + 1); digits > 0) {
                pos += 1 + digits;
                continue;
            }
            // "${1}" or "${1:default}".
            if (size_t digits = digits_at(snippet, pos + 2); next == '{' && digits > 0) {
                const size_t after = pos + 2 + digits;
                if (after < snippet.size() && snippet[after] == '}') {
                    pos = after + 1;
                    continue;
                }
                if (after < snippet.size() && snippet[after] == ':') {
                    pos = after + 1;
                    expand_snippet(snippet, pos, true, out);
                    continue;
                }
            }
        }
        out += c;
        ++pos;
    }
}

} // namespace

std::string plain_text(std::string_view snippet) {
    std::string expanded;
    size_t pos = 0;
    expand_snippet(snippet, pos, false, expanded);

    // An editor without snippets may insert the text as a completion word, where a line
    // break is not one (Neovim 0.7 writes it as a NUL byte); one line suits every editor.
    std::string text;
    std::string_view rest = expanded;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        const std::string_view line = trim(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (line.empty())
            continue;
        if (!text.empty())
            text += ' ';
        text += line;
    }
    return text;
}

void make_plain_text(CompletionItem& item) {
    item.new_text = plain_text(item.new_text);
    item.insert_text_format = PLAIN_TEXT_FORMAT;
}

nlohmann::json completion_list(nlohmann::json items) {
    return nlohmann::json{{"isIncomplete", false}, {"items", std::move(items)}};
}

std::string completion_list_text(const std::vector<CompletionItem>& items) {
    // The members in the order json::dump writes them: by key.
    std::string text = R"({"isIncomplete":false,"items":[)";
    for (const CompletionItem& item : items) {
        if (&item != &items.front())
            text += ',';
        append_json_text(item, text);
    }
    text += "]}";
    return text;
}

std::string instantiation_snippet(const ModuleInfo& module) {
    const size_t parameter_count = module.parameters.size();
    std::string snippet = snippet_text(module.name);
    if (!snippet.ends_with(' ')) // an escaped name ends with its blank already
        snippet += " ";
    if (parameter_count > 0) {
        snippet += "#(\n";
        for (size_t i = 0; i < parameter_count; ++i) {
            const ParameterInfo& parameter = module.parameters[i];
            snippet += fmt::format("  .{}(${{{}:{}}})", snippet_text(parameter.name), i + 1,
                                   snippet_text(parameter.default_value.value_or("")));
            snippet += i + 1 < parameter_count ? ",\n" : "\n";
        }
        snippet += ") ";
    }
    snippet += fmt::format("${{{}:instance_name}} (\n", parameter_count + 1);
    for (size_t j = 1; j <= module.ports.size(); ++j) {
        const std::string port = snippet_text(module.ports[j - 1]);
        // Port tab stops step by two, leaving every second number free.
        snippet += fmt::format("  .{}(${{{}:{}}})", port, parameter_count + 2 * j, port);
        snippet += j < module.ports.size() ? ",\n" : "\n";
    }
    snippet += ");\n$0";
    return snippet;
}

std::vector<CompletionItem> build_completion_items(std::string_view text, uint64_t line,
                                                   uint64_t character,
                                                   const std::vector<ModuleInfo>& modules) {
    const std::string_view prefix = trim(text);
    const Range range = replaced_range(text, prefix, line, character);

    std::vector<CompletionItem> items;
    for (const StaticCompletion& row : STATIC_COMPLETIONS) {
        if (!row.label.starts_with(prefix))
            continue;
        spdlog::info("Considering static completion: {}", row.label);
        spdlog::info("Insert text: {}", row.insert_text);
        if (has_continuation_byte(row.label) || has_continuation_byte(row.insert_text)) {
            spdlog::warn("Skipping {} due to non-UTF8 characters", row.label);
            continue;
        }
        items.push_back(CompletionItem{
            .label = std::string(row.label),
            .kind = row_kind(row),
            .range = range,
            .new_text = std::string(row.insert_text),
            .insert_text_format = SNIPPET_FORMAT,
            .detail = std::string(DETAIL_PREFIX) + std::string(row.description),
            .description = ITEM_DESCRIPTION,
        });
    }

    const size_t table_items = items.size();
    for (const ModuleInfo& module : modules) {
        spdlog::debug("Considering module: {}", module.name);
        const std::string_view label = module_label(module);
        if (!module_matches(label, prefix))
            continue;
        CompletionItem item{
            .label = std::string(label),
            .kind = CompletionItemKind::Module,
            .range = range,
            .new_text = instantiation_snippet(module),
            .insert_text_format = SNIPPET_FORMAT,
            .detail = std::string(MODULE_DETAIL),
            .description = ITEM_DESCRIPTION,
        };
        // A module declared alike in two files is offered once.
        if (!offered_already(items, table_items, item))
            items.push_back(std::move(item));
    }
    return items;
}

CompletionAnswer completion_answer(std::string_view text, uint64_t line, uint64_t character,
                                   const std::vector<ModuleInfo>& modules, bool snippets) {
    std::vector<CompletionItem> items = build_completion_items(text, line, character, modules);
    for (CompletionItem& item : items) {
        if (!snippets)
            make_plain_text(item);
        spdlog::debug("Completion: {}", item.label);
    }
    // A large design has thousands of modules: the reply is written as text straight away.
    return CompletionAnswer{completion_list_text(items), items.size()};
}

} // namespace brevant
