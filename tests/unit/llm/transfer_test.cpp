// One transfer against the stand-in service: which chunks reach the editor, what the
// complete answer is, and what the user is told when the service or the transfer fails, or
// when part of the answer is lost.
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "llm/assistant_fixture.h"
#include "llm/event_stream_parser.h"
#include "support/log_capture.h"

namespace brevant::testing {
namespace {

struct TransferCase {
    std::string name{};
    std::vector<std::string> blocks{};
    std::vector<std::string> chunks{};     // expected chunk callbacks, in order
    std::optional<std::string> response{}; // expected end callback; none when it must not come
    std::vector<std::string> warnings{};   // expected warning callbacks, between chunks and end
    std::string error{};                   // expected error text; empty for success
    int status = 200;
    std::string content_type = "text/event-stream";
    std::vector<std::string> headers{}; // more header lines of the reply
    bool cut = false;                   // the connection closes before the announced body has come
    bool refused = false;               // nothing listens on the port
    bool with_chunk_callback = true;
};

std::string cut(const std::string& text, size_t from, size_t to = std::string::npos) {
    return text.substr(from, to == std::string::npos ? to : to - from);
}

std::string error_body(const std::string& message) {
    return "{\n  \"error\": {\n    \"message\": \"" + message +
           "\",\n    \"type\": \"invalid_request_error\"\n  }\n}\n";
}

const std::string AB = event("ab");
const std::string CD = event("cd");
const std::string NUMERIC_CONTENT = delta_event(R"({"content":5})");
const std::string UNPARSEABLE = "data: {\"choices\":[{\"delta\":{\"content\":\"lost\"\n\n";

std::vector<TransferCase> transfer_cases() {
    return {
        {.name = "OneEventPerBlock",
         .blocks = {AB, CD, stream_end()},
         .chunks = {"ab", "cd"},
         .response = "abcd"},
        {.name = "TwoEventsInOneBlockGiveOneChunk",
         .blocks = {AB + CD, stream_end()},
         .chunks = {"abcd"},
         .response = "abcd"},
        {.name = "EventCutInThreeBlocks",
         .blocks = {cut(AB, 0, 20), cut(AB, 20, 60), cut(AB, 60), CD},
         .chunks = {"ab", "cd"},
         .response = "abcd"},
        {.name = "BlockEndingInsideDataPrefix",
         .blocks = {"da", cut(AB, 2), CD, stream_end()},
         .chunks = {"ab", "cd"},
         .response = "abcd"},
        {.name = "NullContentAddsNothing",
         .blocks = {AB, delta_event(R"({"content":null})") + CD},
         .chunks = {"ab", "cd"},
         .response = "abcd"},
        // The last event is read when the stream ends, and passed on like every other.
        {.name = "StreamEndingWithoutTheBlankLine",
         .blocks = {AB, cut(CD, 0, CD.size() - 2)},
         .chunks = {"ab", "cd"},
         .response = "abcd"},
        // An event lost from the answer is told once the rest has arrived, before the end.
        {.name = "NumericContentAmongGoodEvents",
         .blocks = {AB, NUMERIC_CONTENT, CD, stream_end()},
         .chunks = {"ab", "cd"},
         .response = "abcd",
         .warnings = {lost_events_warning(1)}},
        {.name = "LostEventsOfOneAnswerAreToldInOneWarning",
         .blocks = {AB, NUMERIC_CONTENT + CD, UNPARSEABLE + stream_end()},
         .chunks = {"ab", "cd"},
         .response = "abcd",
         .warnings = {lost_events_warning(2)}},
        {.name = "EventAboveTheSizeLimitIsToldLikeAMalformedOne",
         .blocks = {AB, "data: " + std::string(MAX_LEFTOVER, 'x') + "\n\n", CD},
         .chunks = {"ab", "cd"},
         .response = "abcd",
         .warnings = {lost_events_warning(1)}},
        {.name = "WithoutChunkCallbackTheAnswerStillArrives",
         .blocks = {AB, CD},
         .response = "abcd",
         .with_chunk_callback = false},
        // An error status ends with the empty answer, as it always has, and fails with the
        // service's own message.
        {.name = "UnauthorizedGivesTheServiceMessage",
         .blocks = {error_body("Incorrect API key provided")},
         .response = "",
         .error = "The assistant service answered HTTP 401: Incorrect API key provided",
         .status = 401},
        {.name = "KeyEchoedByTheServiceIsBlanked",
         .blocks = {error_body(std::string("Incorrect API key provided: ") + TEST_API_KEY + ".")},
         .response = "",
         .error = "The assistant service answered HTTP 401: Incorrect API key provided: "
                  "[redacted].",
         .status = 401},
        {.name = "ServerErrorWithoutJsonGivesTheFirstBytes",
         .blocks = {"upstream connect error\n"},
         .response = "",
         .error = "The assistant service answered HTTP 500: upstream connect error",
         .status = 500},
        // An answer that is no stream ends with the empty answer too, and fails with what
        // it was instead.
        {.name = "RedirectIsToldAndNotFollowed",
         .response = "",
         .error = "The assistant service answered HTTP 308 with no message (a redirect to "
                  "http://127.0.0.1:9/v1/chat/completions, not followed)",
         .status = 308,
         .headers = {"Location: http://127.0.0.1:9/v1/chat/completions"}},
        {.name = "WholeJsonAnswerIsNoStream",
         .blocks = {R"({"object":"chat.completion","choices":[{"message":{"content":"ab"}}]})"},
         .response = "",
         .error = "The assistant service answered HTTP 200 with application/json, not an event "
                  "stream",
         .content_type = "application/json"},
        {.name = "StreamWithoutAnyEvent",
         .blocks = {"\x8f\x01garbage\r\n\xff\xfe\n\n", ": only a comment\n\n"},
         .response = "",
         .error = "The assistant service answered HTTP 200 without any stream event"},
        // No answer at all: the failure alone is told, by the worker.
        {.name = "StreamOfMalformedEventsOnly",
         .blocks = {"data: {\"choices\": 5}\n\n", "data: not json\n\n"},
         .response = "",
         .error = "The assistant service answered HTTP 200 without any stream event"},
        {.name = "EmptyBody",
         .response = "",
         .error = "The assistant service answered HTTP 200 without any stream event"},
        // An empty answer the service meant is no failure.
        {.name = "EndMarkerAloneIsAnEmptyAnswer", .blocks = {"data: [DONE]\n\n"}, .response = ""},
        {.name = "StreamTypeWithParametersAndCapitals",
         .blocks = {AB},
         .chunks = {"ab"},
         .response = "ab",
         .content_type = "Text/Event-Stream; charset=utf-8"},
        {.name = "CutStreamFailsAfterItsChunks",
         .blocks = {AB},
         .chunks = {"ab"},
         .error = "Failed to perform CURL request: Transferred a partial file",
         .cut = true},
        {.name = "CutStreamWithALostEventFailsWithoutAWarning",
         .blocks = {AB, NUMERIC_CONTENT},
         .chunks = {"ab"},
         .error = "Failed to perform CURL request: Transferred a partial file",
         .cut = true},
        {.name = "ConnectionRefused",
         .error = "Failed to perform CURL request: Couldn't connect to server",
         .refused = true},
    };
}

// Shown by name in failure messages instead of as raw bytes.
void PrintTo(const TransferCase& c, std::ostream* os) {
    *os << c.name;
}

class Transfer : public AssistantTest, public ::testing::WithParamInterface<TransferCase> {};

TEST_P(Transfer, DeliversTheAnswerOrTheReason) {
    const TransferCase& c = GetParam();
    std::optional<ScopedEnv> refused_url;
    if (c.refused)
        refused_url.emplace("OPENAI_BASE_URL",
                            "http://127.0.0.1:" + std::to_string(StandInServer::closed_port()) +
                                "/v1");
    server.add_reply({.status = c.status,
                      .blocks = c.blocks,
                      .cut = c.cut,
                      .content_type = c.content_type,
                      .headers = c.headers});
    auto client = make_client(c.with_chunk_callback);

    LogCapture log;
    std::string error;
    bool ok = client->query_model(request("check reset"), error);

    EXPECT_EQ(ok, c.error.empty());
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(received.chunk_list(), c.chunks);
    auto eofs = received.eof_list();
    if (c.response) {
        ASSERT_EQ(eofs.size(), 1u);
        EXPECT_EQ(eofs[0].response, *c.response);
        EXPECT_EQ(eofs[0].prompt, "<prefix>module m;<suffix>endmodule<query>check reset<code>");
    }
    else {
        EXPECT_TRUE(eofs.empty());
    }
    EXPECT_EQ(received.warning_list(), c.warnings);
    std::vector<std::string> calls(c.chunks.size(), "chunk");
    calls.insert(calls.end(), c.warnings.size(), "warning");
    if (c.response)
        calls.push_back("eof");
    EXPECT_EQ(received.call_list(), calls);
    EXPECT_EQ(log.text().find(TEST_API_KEY), std::string::npos) << "the key reached the log";
}

INSTANTIATE_TEST_SUITE_P(Replies, Transfer, ::testing::ValuesIn(transfer_cases()),
                         [](const auto& info) { return info.param.name; });

} // namespace
} // namespace brevant::testing
