// The assistant's request queue: one worker thread sends queued requests, newest first,
// as streamed chat-completions transfers and hands the answer back through two callbacks.
#pragma once

#include <atomic>
#include <chrono>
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

/// The worker's pause after every cycle; a new request waits at most this long.
constexpr std::chrono::milliseconds POLL_INTERVAL{50};
/// Unparsed stream text kept for the next block; a longer leftover is dropped.
constexpr size_t MAX_LEFTOVER = 10240;

/// Receives the answer text parsed from one received block (never empty).
using ChunkCallback = std::function<void(std::string_view chunk)>;
/// Receives the complete answer, then the user message that was sent.
using EofCallback = std::function<void(std::string_view response, std::string_view prompt)>;

// Thread contract:
// - The main thread calls set_chunk_callback, set_eof_callback and add_request.
// - The worker thread runs worker_loop and, inside it, the transfer, write_callback and
//   both callbacks, so the callbacks run on the worker thread.
// - queue_mutex guards `requests` only: the worker takes the newest request out under it
//   and serves it without it, so add_request never waits for a transfer.
// - stream_mutex is taken by write_callback only (lock order: stream, then the
//   transport's output mutex inside the chunk callback). No two locks are held otherwise.
// - The callbacks are stored before the first request is queued and never replaced; the
//   queue lock orders that store before every use on the worker thread.
class LLMClient {
public:
    LLMClient();
    ~LLMClient();
    LLMClient(const LLMClient&) = delete;
    LLMClient& operator=(const LLMClient&) = delete;

    /// Starts the worker thread; called once, right after construction. Stopped and joined
    /// by the destructor.
    void start();
    /// Keeps the first callback given; later ones are ignored.
    void set_chunk_callback(const ChunkCallback& callback);
    void set_eof_callback(const EofCallback& callback);
    void add_request(LLMRequest request);

    /// One transfer; false with `error` set when it fails.
    bool query_model(const LLMRequest& request, std::string& error);

    /// libcurl's write function; `userdata` is the client. Never throws: an error raised
    /// while parsing is kept for query_model and stops the transfer.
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
    // What went wrong inside write_callback during the transfer in hand; libcurl cannot
    // carry an exception, so query_model reads it after the transfer has stopped.
    std::optional<std::string> transfer_error;
};

/// A new client, not yet started.
std::unique_ptr<LLMClient> make_llm_client();

} // namespace brevant
