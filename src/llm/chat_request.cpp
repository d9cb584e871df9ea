// Builds the user message and the JSON body of a chat-completions request.
#include "llm/chat_request.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "llm/prompts.h"

namespace brevant {

using nlohmann::json;

std::string make_user_message(const LLMRequest& request) {
    if (request.selection.empty())
        return fmt::format(fmt::runtime(prompts::USER_MESSAGE_FORMAT), request.prefix,
                           request.suffix, request.query);
    return fmt::format(fmt::runtime(prompts::USER_MESSAGE_FORMAT_SELECTION), request.prefix,
                       request.suffix, request.selection, request.query);
}

ChatRequest make_chat_request(const LLMRequest& request) {
    std::string_view system_prompt =
        request.selection.empty() ? prompts::SYSTEM_PROMPT : prompts::SYSTEM_PROMPT_SELECTION;
    std::string user_message = make_user_message(request);

    // nlohmann::json keeps object members sorted, which gives the key order the service
    // has always been sent: "messages", "model", "seed", "stream"; "content" before "role".
    json body = {
        {"messages", json::array({{{"role", "system"}, {"content", system_prompt}},
                                  {{"role", "user"}, {"content", user_message}}})},
        {"model", MODEL_NAME},
        {"seed", REQUEST_SEED},
        {"stream", true},
    };
    // Compact, UTF-8 kept as is; invalid UTF-8 throws (type error 316).
    std::string text = body.dump();
    return ChatRequest{std::move(user_message), std::move(text)};
}

} // namespace brevant
