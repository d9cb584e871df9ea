// The assistant's request queue and its worker thread.
#include "llm/llm_client.h"

#include <optional>

#include <curl/curl.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace brevant {

LLMClient::LLMClient() {
    // Its result is not examined: if it failed, every transfer fails and is logged.
    curl_global_init(CURL_GLOBAL_ALL);
    transfers.reset(curl_multi_init());
}

LLMClient::~LLMClient() {
    {
        // Under the lock, so that the worker cannot miss the change between testing it and
        // starting its pause.
        std::lock_guard lock(queue_mutex);
        running = false;
    }
    stopping.notify_all();
    // A transfer waiting for a slow service would otherwise hold the process up to the
    // transfer timeout: woken, the worker stops it and leaves its loop.
    if (transfers)
        curl_multi_wakeup(transfers.get());
    if (worker && worker->joinable())
        worker->join();
    if (!requests.empty())
        spdlog::info("Dropped {} queued assistant requests", requests.size());
    transfers.reset();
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

void LLMClient::set_warning_callback(const WarningCallback& callback) {
    if (!warning_callback)
        warning_callback = callback;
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
        // The queue is not held during the transfer: a request that arrives meanwhile is
        // queued at once, and the main thread goes on serving the editor instead of
        // waiting up to the transfer timeout.
        if (std::optional<LLMRequest> request = take_newest_request())
            serve(*request);
        // The pause ends early only when the client ends, which then need not wait for it.
        std::unique_lock lock(queue_mutex);
        stopping.wait_for(lock, POLL_INTERVAL, [this] { return !running; });
    }
}

std::optional<LLMRequest> LLMClient::take_newest_request() {
    std::lock_guard lock(queue_mutex);
    if (requests.empty())
        return std::nullopt;
    LLMRequest request = std::move(requests.back());
    requests.pop_back();
    return request;
}

void LLMClient::serve(const LLMRequest& request) {
    spdlog::info("LLMRequest: query {} selection {} suffix {} prefix {}", request.query,
                 request.selection, request.suffix, request.prefix);
    auto answered = answer(request);
    if (answered)
        return;
    if (answered.error().stopped) {
        spdlog::info("Stopped the assistant request in hand: the server is ending");
        return;
    }
    const std::string& reason = answered.error().message;
    spdlog::error("Failed to query model: {}", reason);
    if (warning_callback)
        (*warning_callback)(fmt::format("Assistant request failed: {}", reason));
}

std::unique_ptr<LLMClient> make_llm_client() {
    return std::make_unique<LLMClient>();
}

} // namespace brevant
