// The assistant's request queue and its worker thread.
#include "llm/llm_client.h"

#include <curl/curl.h>
#include <spdlog/spdlog.h>

namespace brevant {

LLMClient::LLMClient() {
    // Its result is not examined: if it failed, every transfer fails and is logged.
    curl_global_init(CURL_GLOBAL_ALL);
}

LLMClient::~LLMClient() {
    running = false;
    // The worker sees the flag at the top of its next cycle, after the request in hand.
    if (worker && worker->joinable())
        worker->join();
    curl_global_cleanup();
}

void LLMClient::start() {
    worker.emplace([this] { worker_loop(); });
}

void LLMClient::set_chunk_callback(const ChunkCallback& callback) {
    if (!chunk_callback)
        chunk_callback = callback;
}

void LLMClient::set_eof_callback(const EofCallback& callback) {
    if (!eof_callback)
        eof_callback = callback;
}

void LLMClient::add_request(LLMRequest request) {
    std::string query = request.query;
    {
        std::lock_guard lock(queue_mutex);
        requests.push_back(std::move(request));
    }
    spdlog::info("Added request: {}", query);
}

void LLMClient::worker_loop() {
    while (running) {
        {
            // Held through the whole transfer: add_request waits for the request in hand.
            std::lock_guard lock(queue_mutex);
            if (!requests.empty()) {
                const LLMRequest& request = requests.back();
                spdlog::info("LLMRequest: query {} selection {} suffix {} prefix {}", request.query,
                             request.selection, request.suffix, request.prefix);
                std::string error;
                if (!query_model(request, error))
                    spdlog::error("Failed to query model: {}", error);
                requests.pop_back();
            }
        }
        // libstdc++'s sleep_for resumes an interrupted sleep for the time remaining.
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
}

std::unique_ptr<LLMClient> make_llm_client() {
    return std::make_unique<LLMClient>();
}

} // namespace brevant
