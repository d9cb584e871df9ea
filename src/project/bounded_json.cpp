// JSON from outside, kept within bounds: the depth-bounded parse and the log text.
#include "project/bounded_json.h"

#include <vector>

#include "project/json_string.h"

namespace brevant {

using nlohmann::json;

namespace {

/// The library's own DOM builder (the one json::parse uses), with the nesting counted: an
/// array or object that would lie deeper than MAX_JSON_DEPTH stops the parse at once, so a
/// 100,000-deep frame costs no more than its first 256 levels. The parser itself keeps its
/// nesting on the heap; only what walks the finished value recurses.
class DepthBoundedBuilder {
public:
    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    explicit DepthBoundedBuilder(json& root) : builder(root) {}

    bool too_deep() const {
        return refused;
    }

    bool null() {
        return builder.null();
    }
    bool boolean(bool value) {
        return builder.boolean(value);
    }
    bool number_integer(number_integer_t value) {
        return builder.number_integer(value);
    }
    bool number_unsigned(number_unsigned_t value) {
        return builder.number_unsigned(value);
    }
    bool number_float(number_float_t value, const string_t& text) {
        return builder.number_float(value, text);
    }
    bool string(string_t& value) {
        return builder.string(value);
    }
    bool binary(binary_t& value) {
        return builder.binary(value);
    }
    bool key(string_t& value) {
        return builder.key(value);
    }
    bool start_object(std::size_t size) {
        return enter() && builder.start_object(size);
    }
    bool end_object() {
        --depth;
        return builder.end_object();
    }
    bool start_array(std::size_t size) {
        return enter() && builder.start_array(size);
    }
    bool end_array() {
        --depth;
        return builder.end_array();
    }
    // The builder throws the exception with its own type, so the type must reach it.
    template <typename Exception>
    bool parse_error(std::size_t position, const std::string& token, const Exception& error) {
        return builder.parse_error(position, token, error);
    }

private:
    bool enter() {
        if (depth == MAX_JSON_DEPTH) {
            refused = true;
            return false;
        }
        ++depth;
        return true;
    }

    nlohmann::detail::json_sax_dom_parser<json> builder;
    int depth = 0;
    bool refused = false;
};

template <typename Input> std::optional<json> parse_bounded(Input&& input, bool strict) {
    json value;
    DepthBoundedBuilder builder(value);
    json::sax_parse(std::forward<Input>(input), &builder, json::input_format_t::json, strict);
    if (builder.too_deep())
        return std::nullopt;
    return value;
}

/// Keeps the first `limit` bytes of what is written and counts all of it.
class ClippedText {
public:
    explicit ClippedText(size_t limit) : limit(limit) {}

    void put(std::string_view piece) {
        total += piece.size();
        if (head.size() < limit)
            head.append(piece.substr(0, limit - head.size()));
    }
    void put_blanks(size_t count) {
        total += count;
        if (head.size() < limit)
            head.append(std::min(count, limit - head.size()), ' ');
    }
    /// A JSON string with the escapes json::dump writes for valid UTF-8 (other bytes are
    /// passed on as they are).
    void put_string(std::string_view text) {
        write_json_string(text, [this](std::string_view piece) { put(piece); });
    }

    std::string finish() && {
        if (total <= limit)
            return std::move(head);
        return fmt::format("{}… ({} bytes)", head, total);
    }

private:
    size_t limit;
    std::string head;
    size_t total = 0;
};

/// Writes the value's JSON text without recursion.
class LogTextWriter {
public:
    LogTextWriter(int indent, size_t limit) : indent(indent), text(limit) {}

    void write(const json& value) {
        open(value);
        while (!levels.empty()) {
            Level& level = levels.back();
            if (level.next == level.end) {
                const bool object = level.object;
                levels.pop_back();
                new_line();
                text.put(object ? "}" : "]");
                continue;
            }
            if (level.next != level.begin)
                text.put(",");
            new_line();
            if (level.object) {
                text.put_string(level.next.key());
                text.put(indent < 0 ? ":" : ": ");
            }
            const json& element = *level.next;
            ++level.next;
            open(element); // may add a level, so `level` is not used after it
        }
    }

    std::string finish() && {
        return std::move(text).finish();
    }

private:
    struct Level {
        json::const_iterator begin;
        json::const_iterator next;
        json::const_iterator end;
        bool object;
    };

    /// Writes a scalar, or the opening of an array or object (whose elements follow).
    void open(const json& value) {
        if (value.is_string()) {
            text.put_string(value.get_ref<const std::string&>());
            return;
        }
        if (!value.is_structured()) {
            text.put(value.dump());
            return;
        }
        const bool object = value.is_object();
        if (value.empty())
            text.put(object ? "{}" : "[]");
        else if (levels.size() >= static_cast<size_t>(LOG_TEXT_DEPTH))
            text.put(object ? "{…}" : "[…]");
        else {
            text.put(object ? "{" : "[");
            levels.push_back({value.cbegin(), value.cbegin(), value.cend(), object});
        }
    }

    void new_line() {
        if (indent < 0)
            return;
        text.put("\n");
        text.put_blanks(static_cast<size_t>(indent) * levels.size());
    }

    int indent;
    ClippedText text;
    std::vector<Level> levels;
};

} // namespace

std::optional<json> parse_bounded_json(std::string_view text) {
    return parse_bounded(text, true);
}

std::optional<json> parse_first_bounded_json(std::istream& in) {
    return parse_bounded(in, false);
}

std::string clip_text(std::string_view text, size_t limit) {
    ClippedText clipped(limit);
    clipped.put(text);
    return std::move(clipped).finish();
}

std::string log_text(const json& value, int indent, size_t limit) {
    LogTextWriter writer(indent, limit);
    writer.write(value);
    return std::move(writer).finish();
}

} // namespace brevant
