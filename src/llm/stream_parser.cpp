// Turns the received blocks of a streamed chat-completions answer into answer text.
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "llm/llm_client.h"

namespace brevant {

using nlohmann::json;

namespace {

constexpr std::string_view DATA_PREFIX = "data: ";

/// k line feeds give k + 1 lines; nothing else is removed (a "\r" stays).
std::vector<std::string_view> split_lines(std::string_view block) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (size_t end = block.find('\n'); end != std::string_view::npos;
         end = block.find('\n', start)) {
        lines.push_back(block.substr(start, end - start));
        start = end + 1;
    }
    lines.push_back(block.substr(start));
    return lines;
}

/// choices[0].delta of an event, where a missing or null level counts as empty. Throws the
/// JSON library's type error when a level has the wrong kind.
json delta_of(json event) {
    // The non-const operator[] gives exactly those rules: it turns a null level into an
    // empty object or array and adds a missing member as null, and it raises type error
    // 305 (naming the kind found) for a value that is neither null nor the right kind.
    return event["choices"][0]["delta"];
}

} // namespace

std::string LLMClient::parse_stream_chunk(const std::string& block, LLMClient& client) {
    std::string result;
    if (client.leftover.size() > MAX_LEFTOVER) {
        spdlog::error("Leftover too large, clearing: {}", client.leftover.size());
        client.leftover.clear();
    }

    for (std::string_view line : split_lines(block)) {
        // Only "data:" goes: the blank after it is harmless white space before the JSON.
        if (line.starts_with(DATA_PREFIX))
            line.remove_prefix(5);
        std::string candidate = client.leftover;
        candidate.append(line);

        json event;
        try {
            event = json::parse(candidate);
        }
        catch (const json::parse_error& error) {
            // An event cut by the block border, an empty separator line or the end
            // marker: kept and tried again in front of the next line.
            spdlog::error("JSON parser error: {}", error.what());
            client.leftover = std::move(candidate);
            continue;
        }

        json delta = delta_of(std::move(event));
        if (!delta.is_object() || !delta.contains("content"))
            return result;
        result += delta["content"].get<std::string>(); // type error 302 unless a string
        client.leftover.clear();
        spdlog::info("Successful parse!");
    }
    return result;
}

size_t LLMClient::write_callback(char* data, size_t size, size_t count, void* userdata) {
    auto& client = *static_cast<LLMClient*>(userdata);
    size_t length = size * count;
    if (!client.chunk_callback)
        return length;

    std::lock_guard lock(client.stream_mutex);
    try {
        std::string text = parse_stream_chunk(std::string(data, length), client);
        client.complete_response += text;
        if (!text.empty())
            (*client.chunk_callback)(text);
    }
    catch (const std::exception& error) {
        // Nothing may unwind through libcurl: keep the message for query_model and stop
        // the transfer by taking fewer bytes than were given.
        client.transfer_error = error.what();
        return 0;
    }
    catch (...) {
        client.transfer_error = "unknown error while reading the answer";
        return 0;
    }
    return length;
}

} // namespace brevant
