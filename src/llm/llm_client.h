// The assistant's request queue: one worker thread sends queued requests, newest first,
// as streamed chat-completions transfers and hands the answer, or the failure, back through
// callbacks.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <expected.hpp>

#include "llm/curl_owned.h"

namespace brevant {

struct ServiceConfig;

struct LLMRequest {
    std::string query;
    std::string selection; // may be empty; its emptiness selects the prompt
    std::string suffix;
    std::string prefix;
};

/// The worker's pause after every cycle; a new request waits at most this long.
constexpr std::chrono::milliseconds POLL_INTERVAL{50};

/// Receives the answer text parsed from one received block (never empty).
using ChunkCallback = std::function<void(std::string_view chunk)>;
/// Receives the complete answer, then the user message that was sent.
using EofCallback = std::function<void(std::string_view response, std::string_view prompt)>;
/// Receives what the user should be told of a request (never the API key): why it failed,
/// after its end if it had one; or, for an answer that arrived, that events were lost from
/// it, before its end.
using WarningCallback = std::function<void(std::string_view message)>;

/// Why a request brought no answer.
struct RequestFailure {
    std::string message;
    /// The client stopped the transfer in hand because it is ending. A transfer that had
    /// ended on its own keeps its own reason, even when the client ends right after it.
    bool stopped = false;
};

// Thread contract:
// - The main thread calls the three set_*_callback functions and add_request.
// - The worker thread runs worker_loop and, inside it, the transfer and all three
//   callbacks, so the callbacks run on the worker thread.
// - queue_mutex guards `requests` only: the worker takes the newest request out under it
//   and serves it without it, so add_request never waits for a transfer.
// - What a transfer receives (the stream parser, the answer so far) lives in the frame of
//   transfer() on the worker thread; no other thread sees it, so no lock guards it.
// - The callbacks are stored before the first request is queued and never replaced; the
//   queue lock orders that store before every use on the worker thread.
// - The destructor, on the main thread, clears `running` under queue_mutex and wakes both
//   the worker's pause between cycles (`stopping`) and the transfer in hand through
//   `transfers` (curl_multi_wakeup may be called from any thread); the worker stops that
//   transfer at once and leaves its loop.
class LLMClient {
public:
    LLMClient();
    ~LLMClient();
    LLMClient(const LLMClient&) = delete;
    LLMClient& operator=(const LLMClient&) = delete;

    /// Starts the worker thread; called once, right after construction. The destructor
    /// stops the transfer in hand, joins the worker and drops the requests still queued,
    /// so that the server ends at once whatever the service is doing.
    void start();
    /// Keeps the first callback given; later ones are ignored.
    void set_chunk_callback(const ChunkCallback& callback);
    void set_eof_callback(const EofCallback& callback);
    void set_warning_callback(const WarningCallback& callback);
    void add_request(LLMRequest request);

    /// One transfer; false with `error` set when it fails. A reply with an error status
    /// also fails, after its (empty) answer has gone to the end callback as before. An
    /// answer with events lost from it succeeds, and the warning callback is told of them
    /// before the end callback.
    bool query_model(const LLMRequest& request, std::string& error);

private:
    void worker_loop();
    /// The newest queued request, taken out of the queue; empty when none waits.
    std::optional<LLMRequest> take_newest_request();
    /// Runs one request; a failure is logged and told through the warning callback.
    void serve(const LLMRequest& request);
    /// query_model's work, with the reason of a failure kept apart from a stop.
    nonstd::expected<void, RequestFailure> answer(const LLMRequest& request);
    /// One transfer to `service`: answer's work, which may throw.
    nonstd::expected<void, RequestFailure> transfer(const LLMRequest& request,
                                                    const ServiceConfig& service);
    /// Runs one transfer on `transfers` until it ends; CURLE_ABORTED_BY_CALLBACK when the
    /// client stopped it first.
    CURLcode perform(CURL* handle);

    std::optional<ChunkCallback> chunk_callback;
    std::optional<EofCallback> eof_callback;
    std::optional<WarningCallback> warning_callback;
    std::vector<LLMRequest> requests;
    std::optional<std::thread> worker;
    std::mutex queue_mutex;
    /// Ends the worker's pause between cycles early when the client ends.
    std::condition_variable stopping;
    std::atomic<bool> running{true};
    /// Runs every transfer, one at a time; it outlives the worker, so the destructor can
    /// wake it safely.
    MultiHandle transfers;
};

/// A new client, not yet started.
std::unique_ptr<LLMClient> make_llm_client();

} // namespace brevant
