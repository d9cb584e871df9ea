// Placeholder until the assistant client is built.
#include "llm/llm_client.h"

namespace brevant {

LLMClient::LLMClient() = default;
LLMClient::~LLMClient() = default;
void LLMClient::start() {}
void LLMClient::set_chunk_callback(const ChunkCallback&) {}
void LLMClient::set_eof_callback(const EofCallback&) {}
void LLMClient::add_request(LLMRequest) {}

std::unique_ptr<LLMClient> make_llm_client() {
    return std::make_unique<LLMClient>();
}

} // namespace brevant
