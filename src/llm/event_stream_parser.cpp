// Turns the bytes of a streamed chat-completions answer into answer text, one event at a
// time, with the line and event in progress carried from one read to the next.
#include "llm/event_stream_parser.h"

#include <expected.hpp>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "llm/excerpt.h"

namespace brevant {

using nlohmann::json;

namespace {

constexpr std::string_view END_OF_ANSWER = "[DONE]";
/// How much of a skipped event, and of the reason, goes into its log line.
constexpr size_t LOGGED_EVENT_BYTES = 80;
constexpr size_t LOGGED_REASON_BYTES = 200;

/// Where the first line end (CR or LF) lies in `bytes`, or npos.
size_t line_end(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n' || bytes[i] == '\r')
            return i;
    }
    return std::string_view::npos;
}

/// The object member `name`, or nullptr when it is missing or null.
const json* member(const json& object, std::string_view name) {
    auto found = object.find(name);
    return found == object.end() || found->is_null() ? nullptr : &*found;
}

/// An event of a shape that carries no answer text, for the reason given.
nonstd::unexpected_type<std::string> malformed(const char* why) {
    return nonstd::make_unexpected(std::string(why));
}

/// Appends choices[0].delta.content to `answer`; a null or missing level, or an empty
/// "choices" (the usage event some services send last), means the event has no text.
/// The error tells what is wrong with an event of another shape; then nothing is appended.
nonstd::expected<void, std::string> append_content(const json& event, std::string& answer) {
    if (event.is_null())
        return {};
    if (!event.is_object())
        return malformed("not a JSON object");
    const json* choices = member(event, "choices");
    if (!choices)
        return {};
    if (!choices->is_array())
        return malformed("\"choices\" is not an array");
    if (choices->empty() || choices->front().is_null())
        return {};
    const json& choice = choices->front();
    if (!choice.is_object())
        return malformed("choices[0] is not an object");
    const json* delta = member(choice, "delta");
    if (!delta)
        return {};
    if (!delta->is_object())
        return malformed("choices[0].delta is not an object");
    // A null "content" is what several services send with a role or a finish reason.
    const json* content = member(*delta, "content");
    if (!content)
        return {};
    if (!content->is_string())
        return malformed("choices[0].delta.content is not a string");
    answer += content->get_ref<const std::string&>();
    return {};
}

} // namespace

void EventStreamParser::feed(std::string_view bytes, std::string& answer) {
    if (after_cr && !bytes.empty()) {
        after_cr = false;
        if (bytes.front() == '\n')
            bytes.remove_prefix(1);
    }
    while (!bytes.empty() && !ended) {
        size_t end = line_end(bytes);
        if (end == std::string_view::npos) {
            keep(bytes);
            return;
        }
        std::string_view part = bytes.substr(0, end);
        bool cr = bytes[end] == '\r';
        bytes.remove_prefix(end + 1);
        if (cr) {
            if (bytes.empty())
                after_cr = true;
            else if (bytes.front() == '\n')
                bytes.remove_prefix(1);
        }

        // A line that lies whole in this read is read where it lies, without a copy.
        bool whole = line.empty() && !dropping && data.size() + part.size() <= MAX_LEFTOVER;
        if (!whole)
            keep(part);
        if (dropping) {
            // The event being dropped ends at the first blank line.
            if (!dropped_line)
                dropping = false;
            dropped_line = false;
            continue;
        }
        take_line(whole ? part : std::string_view(line), answer);
        line.clear();
    }
}

void EventStreamParser::finish(std::string& answer) {
    if (ended || dropping)
        return;
    if (!line.empty()) {
        take_line(line, answer);
        line.clear();
    }
    end_event(answer);
}

void EventStreamParser::keep(std::string_view part) {
    if (dropping) {
        dropped_line = dropped_line || !part.empty();
        return;
    }
    if (line.size() + part.size() + data.size() <= MAX_LEFTOVER) {
        line.append(part);
        return;
    }
    spdlog::warn("Dropped a stream event of more than {} bytes", MAX_LEFTOVER);
    ++events_lost;
    line.clear();
    data.clear();
    has_data = false;
    dropping = true;
    dropped_line = true;
}

void EventStreamParser::take_line(std::string_view text, std::string& answer) {
    if (text.empty()) {
        end_event(answer);
        return;
    }
    // Comments (":" first) and every field but "data" ("event", "id", "retry", ...) carry
    // nothing of the answer.
    size_t colon = text.find(':');
    if (colon == 0 || text.substr(0, colon) != "data")
        return;
    std::string_view value = colon == std::string_view::npos ? "" : text.substr(colon + 1);
    if (value.starts_with(' '))
        value.remove_prefix(1);
    if (has_data)
        data += '\n';
    data.append(value);
    has_data = true;
}

void EventStreamParser::end_event(std::string& answer) {
    if (data == END_OF_ANSWER)
        ended = true;
    else if (!data.empty())
        ++(read_event(answer) ? events_read : events_lost);
    data.clear();
    has_data = false;
}

bool EventStreamParser::read_event(std::string& answer) const {
    nonstd::expected<void, std::string> read;
    try {
        read = append_content(json::parse(data), answer);
    }
    catch (const json::parse_error& error) {
        read = nonstd::make_unexpected(std::string(error.what()));
    }
    if (!read)
        spdlog::warn("Skipped a malformed stream event ({}): {}",
                     excerpt(read.error(), LOGGED_REASON_BYTES), excerpt(data, LOGGED_EVENT_BYTES));
    return read.has_value();
}

} // namespace brevant
