// What the assistant's tests share: a stand-in service wired up through the environment,
// a client whose callbacks record what they receive, and event-stream builders.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "llm/llm_client.h"
#include "llm/scoped_env.h"
#include "llm/stand_in_server.h"

namespace brevant::testing {

constexpr const char* TEST_API_KEY = "sk-test-0123456789abcdefghijklmnopqrstuvwxyzABCDEFGH";

/// One server-sent event carrying `content` in choices[0].delta, with its blank line.
inline std::string event(const std::string& content) {
    return R"(data: {"id":"c1","object":"chat.completion.chunk","choices":[{"index":0,"delta":{"content":")" +
           content + R"("},"finish_reason":null}]})" + "\n\n";
}

/// An event whose delta is `delta_json`, with its blank line.
inline std::string delta_event(const std::string& delta_json) {
    return R"(data: {"choices":[{"index":0,"delta":)" + delta_json + "}]}\n\n";
}

/// The stream's last event and end marker.
inline std::string stream_end() {
    return delta_event("{}") + "data: [DONE]\n\n";
}

/// Everything the callbacks of a client received, safe to read from the test thread.
struct Received {
    mutable std::mutex mutex;
    std::vector<std::string> chunks;
    struct Eof {
        std::string response;
        std::string prompt;
    };
    std::vector<Eof> eofs;
    std::vector<std::string> warnings;
    /// "chunk", "eof" and "warning", in the order the callbacks were called.
    std::vector<std::string> calls;

    std::vector<std::string> chunk_list() const {
        std::lock_guard lock(mutex);
        return chunks;
    }
    std::vector<Eof> eof_list() const {
        std::lock_guard lock(mutex);
        return eofs;
    }
    std::vector<std::string> warning_list() const {
        std::lock_guard lock(mutex);
        return warnings;
    }
    std::vector<std::string> call_list() const {
        std::lock_guard lock(mutex);
        return calls;
    }
    ChunkCallback chunk_callback() {
        return [this](std::string_view chunk) {
            std::lock_guard lock(mutex);
            chunks.emplace_back(chunk);
            calls.emplace_back("chunk");
        };
    }
    EofCallback eof_callback() {
        return [this](std::string_view response, std::string_view prompt) {
            std::lock_guard lock(mutex);
            eofs.push_back({std::string(response), std::string(prompt)});
            calls.emplace_back("eof");
        };
    }
    WarningCallback warning_callback() {
        return [this](std::string_view message) {
            std::lock_guard lock(mutex);
            warnings.emplace_back(message);
            calls.emplace_back("warning");
        };
    }
};

class AssistantTest : public ::testing::Test {
protected:
    StandInServer server;
    ScopedEnv base_url{"OPENAI_BASE_URL", server.base_url()};
    ScopedEnv api_key{"OPENAI_API_KEY", std::string(TEST_API_KEY)};
    // A proxy from the environment would take the requests away from the stand-in.
    ScopedEnv no_proxy{"no_proxy", std::string("127.0.0.1,localhost")};
    ScopedEnv no_proxy_upper{"NO_PROXY", std::string("127.0.0.1,localhost")};
    Received received;

    /// A client that is not started, with recording callbacks.
    std::unique_ptr<LLMClient> make_client(bool with_chunk_callback = true) {
        auto client = make_llm_client();
        if (with_chunk_callback)
            client->set_chunk_callback(received.chunk_callback());
        client->set_eof_callback(received.eof_callback());
        client->set_warning_callback(received.warning_callback());
        return client;
    }
};

/// What the user is told of an answer that arrived without `count` of its events.
inline std::string lost_events_warning(size_t count) {
    return "Part of the assistant's answer was dropped: " + std::to_string(count) +
           (count == 1 ? " stream event" : " stream events") +
           " from the service could not be read";
}

inline LLMRequest request(std::string query, std::string selection = "",
                          std::string suffix = "endmodule", std::string prefix = "module m;") {
    return LLMRequest{std::move(query), std::move(selection), std::move(suffix), std::move(prefix)};
}

} // namespace brevant::testing
