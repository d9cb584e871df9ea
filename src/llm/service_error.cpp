// The message for a reply with an error status, from the service's own words.
#include "llm/service_error.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "llm/excerpt.h"

namespace brevant {

namespace {

/// The body's "error.message" when the body is a JSON object that has one, else the body.
std::string message_of(std::string_view body) {
    using nlohmann::json;
    json reply = json::parse(body, nullptr, false);
    if (reply.is_object()) {
        auto error = reply.find("error");
        if (error != reply.end() && error->is_object()) {
            auto message = error->find("message");
            if (message != error->end() && message->is_string())
                return message->get<std::string>();
        }
    }
    return std::string(body);
}

} // namespace

std::string service_error_message(long status, std::string_view body, std::string_view api_key) {
    std::string message = message_of(body);
    // Some services quote the key they were sent; it must reach neither log nor editor.
    blank_out_key(message, api_key);
    size_t first = message.find_first_not_of(" \t\r\n");
    size_t last = message.find_last_not_of(" \t\r\n");
    if (first == std::string::npos)
        return fmt::format("The assistant service answered HTTP {} with no message", status);
    return fmt::format(
        "The assistant service answered HTTP {}: {}", status,
        excerpt(std::string_view(message).substr(first, last + 1 - first), MAX_ERROR_MESSAGE));
}

void blank_out_key(std::string& text, std::string_view api_key) {
    if (api_key.empty())
        return;
    for (size_t at = text.find(api_key); at != std::string::npos; at = text.find(api_key, at))
        text.replace(at, api_key.size(), "[redacted]");
}

} // namespace brevant
