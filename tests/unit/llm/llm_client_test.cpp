// The request queue and its worker: newest first, one per cycle, failures logged and
// dropped, the first callbacks kept, and a teardown that stops the transfer in hand and
// drops the queue without waiting for the worker's pause.
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "llm/assistant_fixture.h"
#include "support/log_capture.h"

namespace brevant::testing {
namespace {

using namespace std::chrono_literals;

bool body_has_prefix(const ReceivedRequest& sent, const std::string& prefix) {
    return sent.body.find("<prefix>" + prefix + "<suffix>") != std::string::npos;
}

bool wait_for_eofs(const Received& received, size_t count) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (received.eof_list().size() < count) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST_F(AssistantTest, QueuedRequestsAreServedNewestFirstOnePerCycle) {
    for (const char* answer : {"3", "2", "1"})
        server.add_reply({.blocks = {event(answer)}, .pause = 5ms});
    auto client = make_client();
    LogCapture log;
    // Queued before the worker exists, so all three wait for its first cycle.
    client->add_request(request("q1", "", "s", "first"));
    client->add_request(request("q2", "", "s", "second"));
    client->add_request(request("q3", "", "s", "third"));
    client->start();

    ASSERT_TRUE(wait_for_eofs(received, 3));
    client.reset();

    auto sent = server.requests();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_TRUE(body_has_prefix(sent[0], "third"));
    EXPECT_TRUE(body_has_prefix(sent[1], "second"));
    EXPECT_TRUE(body_has_prefix(sent[2], "first"));
    EXPECT_GE(sent[1].arrival - sent[0].arrival, POLL_INTERVAL);
    EXPECT_GE(sent[2].arrival - sent[1].arrival, POLL_INTERVAL);

    auto eofs = received.eof_list();
    EXPECT_EQ(eofs[0].prompt, "<prefix>third<suffix>s<query>q3<code>");
    EXPECT_EQ(eofs[2].prompt, "<prefix>first<suffix>s<query>q1<code>");
    EXPECT_TRUE(log.has("info", "Added request: q3"));
    EXPECT_TRUE(log.has("info", "LLMRequest: query q3 selection  suffix s prefix third"));
}

TEST_F(AssistantTest, FailedRequestIsLoggedDroppedAndTheNextIsServed) {
    server.add_reply({.blocks = {event("ok")}});
    auto client = make_client();
    LogCapture log;
    client->add_request(request("good", "", "s", "first"));
    client->add_request(request("bad\xff"));
    client->start();

    ASSERT_TRUE(wait_for_eofs(received, 1));
    client.reset();

    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(log.has_part("error", "Failed to query model: Failed to Q&A with error: "
                                      "[json.exception.type_error.316]"))
        << log.text();
    EXPECT_EQ(received.eof_list()[0].prompt, "<prefix>first<suffix>s<query>good<code>");
    auto warnings = received.warning_list();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with(
        "Assistant request failed: Failed to Q&A with error: [json.exception.type_error.316]"))
        << warnings[0];
}

TEST_F(AssistantTest, MissingKeyIsReportedByTheWorker) {
    ScopedEnv no_key("OPENAI_API_KEY", std::nullopt);
    auto client = make_client();
    LogCapture log;
    client->add_request(request("q"));
    client->start();
    std::this_thread::sleep_for(3 * POLL_INTERVAL);
    client.reset();

    EXPECT_TRUE(log.has("error", "Failed to query model: OPENAI_API_KEY is not set; set it to an "
                                 "OpenAI API key in the environment the server is started from "
                                 "(and OPENAI_BASE_URL to use another endpoint)"))
        << log.text();
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(received.warning_list(),
              std::vector<std::string>{"Assistant request failed: OPENAI_API_KEY is not set; set "
                                       "it to an OpenAI API key in the environment the server "
                                       "is started from (and OPENAI_BASE_URL to use another "
                                       "endpoint)"});
}

// An error status still ends with the (empty) answer, then the user is told the service's
// reason — also when the client ends right after the answer: the transfer had ended on its
// own, so it was not stopped.
TEST_F(AssistantTest, ErrorStatusIsReportedAfterTheEmptyAnswer) {
    server.add_reply({.status = 429, .blocks = {R"({"error":{"message":"Rate limit reached"}})"}});
    auto client = make_llm_client();
    // Holds the worker after the answer long enough for the teardown below to begin.
    client->set_eof_callback([this](std::string_view response, std::string_view prompt) {
        received.eof_callback()(response, prompt);
        std::this_thread::sleep_for(3 * POLL_INTERVAL);
    });
    client->set_warning_callback(received.warning_callback());
    LogCapture log;
    client->add_request(request("q"));
    client->start();
    ASSERT_TRUE(wait_for_eofs(received, 1));
    client.reset(); // waits for the worker's cycle, the failure report included

    EXPECT_EQ(received.eof_list()[0].response, "");
    EXPECT_EQ(received.warning_list(),
              std::vector<std::string>{"Assistant request failed: The assistant service "
                                       "answered HTTP 429: Rate limit reached"});
    EXPECT_TRUE(log.has("error", "Failed to query model: The assistant service answered HTTP "
                                 "429: Rate limit reached"));
    EXPECT_FALSE(log.has_part("info", "Stopped the assistant request in hand")) << log.text();
}

TEST_F(AssistantTest, FirstCallbacksStayInPlace) {
    server.add_reply({.blocks = {event("ab")}});
    auto client = make_client();
    Received later;
    client->set_chunk_callback(later.chunk_callback());
    client->set_eof_callback(later.eof_callback());
    std::string error;
    ASSERT_TRUE(client->query_model(request("q"), error)) << error;

    EXPECT_EQ(received.chunk_list(), std::vector<std::string>{"ab"});
    EXPECT_EQ(received.eof_list().size(), 1u);
    EXPECT_TRUE(later.chunk_list().empty());
    EXPECT_TRUE(later.eof_list().empty());
}

// Queuing never waits for the transfer in hand: the editor keeps being served.
TEST_F(AssistantTest, RequestQueuedDuringATransferIsQueuedAtOnceAndServedAfterIt) {
    server.add_reply({.blocks = {event("a"), event("b")}, .pause = 150ms});
    server.add_reply({.blocks = {event("c")}, .pause = 150ms});
    auto client = make_client();
    client->start();
    client->add_request(request("slow"));
    ASSERT_TRUE(server.wait_for_requests(1, 5s));

    auto queued = std::chrono::steady_clock::now();
    client->add_request(request("next"));
    EXPECT_LT(std::chrono::steady_clock::now() - queued, 100ms) << "add_request waited";
    EXPECT_TRUE(received.eof_list().empty()) << "add_request waited for the transfer";

    ASSERT_TRUE(wait_for_eofs(received, 2));
    EXPECT_EQ(received.eof_list()[1].response, "c");
}

// Neither does the teardown: a slow service cannot hold up the server's end.
TEST_F(AssistantTest, TeardownStopsTheTransferInHandAndDropsTheQueue) {
    server.add_reply({.blocks = {event("late")}, .pause = 30s});
    auto client = make_client();
    LogCapture log;
    client->start();
    client->add_request(request("slow"));
    ASSERT_TRUE(server.wait_for_requests(1, 5s));
    client->add_request(request("next"));

    auto stopping = std::chrono::steady_clock::now();
    client.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 1s) << "the teardown waited";

    EXPECT_EQ(server.requests().size(), 1u) << "the queued request was sent";
    EXPECT_TRUE(received.chunk_list().empty());
    EXPECT_TRUE(received.eof_list().empty());
    EXPECT_TRUE(received.warning_list().empty()) << "nobody is left to tell";
    EXPECT_TRUE(log.has("info", "Stopped the assistant request in hand: the server is ending"))
        << log.text();
    EXPECT_TRUE(log.has("info", "Dropped 1 queued assistant requests")) << log.text();
    EXPECT_FALSE(log.has_part("error", "")) << log.text();
}

// Nor does the worker's pause between cycles: an idle client ends without waiting it out.
TEST_F(AssistantTest, TeardownOfAnIdleClientEndsItsPause) {
    constexpr int CLIENTS = 10;
    auto stopping = std::chrono::steady_clock::duration{};
    for (int i = 0; i < CLIENTS; ++i) {
        auto client = make_client();
        client->start();
        std::this_thread::sleep_for(5ms); // the worker is in its pause by now
        auto started = std::chrono::steady_clock::now();
        client.reset();
        stopping += std::chrono::steady_clock::now() - started;
    }
    // Waiting each pause out takes about CLIENTS * POLL_INTERVAL.
    EXPECT_LT(stopping, CLIENTS * POLL_INTERVAL / 2);
}

TEST_F(AssistantTest, TransferStopsAfterThirtyFiveSeconds) {
    if (!std::getenv("TESSIVA_SLOW_TESTS"))
        GTEST_SKIP() << "takes 35 s; set TESSIVA_SLOW_TESTS=1 to run it";
    server.add_reply({.blocks = {event("ab"), event("late")}, .pause = 20s});
    auto client = make_client();
    std::string error;
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(client->query_model(request("q"), error));
    auto took = std::chrono::steady_clock::now() - started;

    EXPECT_EQ(error, "Failed to perform CURL request: Timeout was reached");
    EXPECT_EQ(received.chunk_list(), std::vector<std::string>{"ab"});
    EXPECT_TRUE(received.eof_list().empty());
    EXPECT_GE(took, 35s);
    EXPECT_LT(took, 40s);
}

} // namespace
} // namespace brevant::testing
