// The chat-completions request made from one assistant request: the user message and the
// JSON body that carries it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "llm/llm_client.h"

namespace brevant {

constexpr std::string_view MODEL_NAME = "gpt-4-turbo";
constexpr uint64_t REQUEST_SEED = 0xDEADBEEF;
/// The longest a whole transfer may take, connection included.
constexpr std::chrono::seconds TRANSFER_TIMEOUT{35};

struct ChatRequest {
    /// The user message; also the prompt handed back with the complete answer.
    std::string user_message;
    /// Compact JSON, keys sorted.
    std::string body;
};

/// The request's texts between the markers of the format chosen by its selection.
std::string make_user_message(const LLMRequest& request);

/// Builds the message and the body. Throws the JSON library's type error when a text is
/// not valid UTF-8.
ChatRequest make_chat_request(const LLMRequest& request);

} // namespace brevant
