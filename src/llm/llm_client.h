// The assistant's request queue: one worker thread sends queued requests, newest first,
// as streamed chat-completions transfers and hands the answer back through two callbacks.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace brevant {

struct LLMRequest {
    std::string query;
    std::string selection; // may be empty; its emptiness selects the prompt
    std::string suffix;
    std::string prefix;
};

/// Receives the answer text parsed from one received block (never empty).
using ChunkCallback = std::function<void(std::string_view chunk)>;
/// Receives the complete answer, then the user message that was sent.
using EofCallback = std::function<void(std::string_view response, std::string_view prompt)>;

// Thread contract:
// - The main thread calls set_chunk_callback, set_eof_callback and add_request.
// - The worker thread runs worker_loop and, inside it, the transfer, write_callback and
//   both callbacks, so the callbacks run on the worker thread.
// - queue_mutex guards `requests`; the worker holds it for the whole handling of one
//   request, so add_request waits while a request is being served.
// - stream_mutex is taken by write_callback only, inside queue_mutex (lock order: queue,
//   then stream, then the transport's output mutex inside the chunk callback).
// - The callbacks are stored before the first request is queued and never replaced; the
//   queue lock orders that store before every use on the worker thread.
class LLMClient {
public:
    LLMClient();
    ~LLMClient();
    LLMClient(const LLMClient&) = delete;
    LLMClient& operator=(const LLMClient&) = delete;

    /// Starts the worker thread; called once, right after construction.
    void start();
    /// Keeps the first callback given; later ones are ignored.
    void set_chunk_callback(const ChunkCallback& callback);
    void set_eof_callback(const EofCallback& callback);
    void add_request(LLMRequest request);

    /// One transfer; false with `error` set when it fails.
    bool query_model(const LLMRequest& request, std::string& error);

    /// libcurl's write function; `userdata` is the client.
    static size_t write_callback(char* data, size_t size, size_t count, void* userdata);
    /// Parses one received block; reads and writes the client's leftover.
    static std::string parse_stream_chunk(const std::string& block, LLMClient& client);

private:
    void worker_loop();

    std::optional<ChunkCallback> chunk_callback;
    std::optional<EofCallback> eof_callback;
    std::string complete_response;
    std::string leftover;
    std::mutex stream_mutex;
    std::vector<LLMRequest> requests;
    std::optional<std::thread> worker;
    std::mutex queue_mutex;
    std::atomic<bool> running{true};
};

std::unique_ptr<LLMClient> make_llm_client();

} // namespace brevant
