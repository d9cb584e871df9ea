// A stand-in for the chat-completions service on 127.0.0.1: records each request and
// answers with scripted blocks, each written on its own so that the client receives the
// stream cut exactly where a test says.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace brevant::testing {

struct StandInReply {
    int status = 200;
    /// Written one by one, with `pause` between two blocks, then the connection closes.
    std::vector<std::string> blocks{};
    std::chrono::milliseconds pause{40};
    /// Announces a longer body than the blocks hold, so that the stream is cut when the
    /// connection closes.
    bool cut = false;
    std::string content_type = "text/event-stream";
    /// More header lines, each without its line end ("Location: ...").
    std::vector<std::string> headers{};
};

struct ReceivedRequest {
    std::string request_line; // e.g. "POST /v1/chat/completions HTTP/1.1"
    std::vector<std::pair<std::string, std::string>> headers; // in the order sent
    std::string body;
    std::chrono::steady_clock::time_point arrival;

    /// The value of the first header of that name (case-insensitive).
    std::optional<std::string> header(std::string_view name) const;
};

class StandInServer {
public:
    StandInServer();
    ~StandInServer();
    StandInServer(const StandInServer&) = delete;
    StandInServer& operator=(const StandInServer&) = delete;

    uint16_t port() const {
        return listen_port;
    }
    /// "http://127.0.0.1:<port>/v1", the value for OPENAI_BASE_URL.
    std::string base_url() const;

    /// Replies are used in the order added, one per request; without one a request gets
    /// "200" and an empty stream.
    void add_reply(StandInReply reply);
    std::vector<ReceivedRequest> requests() const;
    /// Waits until `count` requests have arrived; false after `timeout`.
    bool wait_for_requests(size_t count, std::chrono::milliseconds timeout) const;

    /// A port on 127.0.0.1 on which nothing listens.
    static uint16_t closed_port();

private:
    void serve();
    void serve_connection(int connection);
    StandInReply next_reply();
    /// Sleeps in short steps; false when the server is stopping.
    bool pause_for(std::chrono::milliseconds duration) const;

    int listen_socket = -1;
    uint16_t listen_port = 0;
    std::atomic<bool> stopping{false};
    mutable std::mutex mutex;
    std::deque<StandInReply> replies;
    std::vector<ReceivedRequest> received;
    std::thread thread;
};

} // namespace brevant::testing
