// Streamed answers as the stand-in service cuts them: which chunks reach the editor, what
// the complete answer is, and which answers fail the request.
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "llm/assistant_fixture.h"
#include "support/log_capture.h"

namespace brevant::testing {
namespace {

struct StreamCase {
    std::string name{};
    std::vector<std::string> blocks{};
    std::vector<std::string> chunks{};     // expected chunk callbacks, in order
    std::optional<std::string> response{}; // expected end callback; none when it must not come
    std::string error{};                   // expected error text; empty for success
    int status = 200;
    bool refused = false; // nothing listens on the port
    bool with_chunk_callback = true;
    std::vector<std::string> log_lines{};        // "[level] text" lines that must be logged
    std::vector<std::string> absent_log_parts{}; // texts that no line may hold
    int successful_parses = -1;                  // checked when not negative
    int parser_errors = -1;
};

// Returns the bytes of text from `from` up to, not including, `to`, or the rest of text when `to`
// is left at npos. For example, cut(AB, 0, 40) and cut(AB, 40) together give AB back, split at
// byte 40.
std::string cut(const std::string& text, size_t from, size_t to = std::string::npos) {
    return text.substr(from, to == std::string::npos ? to : to - from);
}

// Whole events that the cases expect to come out as the chunks "ab" and "cd"; the cut cases split
// them at fixed byte offsets, so those offsets depend on the form event builds.
const std::string AB = event("ab");
const std::string CD = event("cd");
// A JSON error object spread over several lines and sent as the whole body, with no event framing,
// for the 401 case.
const std::string ERROR_BODY =
    "{\n  \"error\": {\n    \"message\": \"Incorrect API key provided\",\n"
    "    \"type\": \"invalid_request_error\"\n  }\n}\n";

// The expectations pin the parser's behaviour as it is, drops and failures included. For example,
// a 10240-byte block is kept as leftover and swallows the AB behind it, while 10241 bytes, one
// more, is cleared with an error line, so AB then parses.
std::vector<StreamCase> stream_cases() {
    return {
        {.name = "OneEventPerBlock",
         .blocks = {AB, CD, stream_end()},
         .chunks = {"ab", "cd"},
         .response = "abcd"},
        {.name = "SingleEventBlockLogsOneParseAndTwoParserErrors",
         .blocks = {AB},
         .chunks = {"ab"},
         .response = "ab",
         .successful_parses = 1,
         .parser_errors = 2},
        {.name = "TwoEventsInOneBlockGiveOneChunk",
         .blocks = {AB + CD, stream_end()},
         .chunks = {"abcd"},
         .response = "abcd"},
        {.name = "EventCutInTwoBlocks",
         .blocks = {cut(AB, 0, 40), cut(AB, 40) + CD},
         .chunks = {"abcd"},
         .response = "abcd"},
        {.name = "EventCutInThreeBlocks",
         .blocks = {cut(AB, 0, 20), cut(AB, 20, 60), cut(AB, 60), CD},
         .chunks = {"ab", "cd"},
         .response = "abcd"},
        // The joined line still starts with "data: " and never parses; what follows fails
        // behind it.
        {.name = "EventCutInsideDataPrefixIsLost",
         .blocks = {"da", cut(AB, 2), CD, stream_end()},
         .chunks = {},
         .response = ""},
        {.name = "RoleWithEmptyContentAddsNothing",
         .blocks = {delta_event(R"({"role":"assistant","content":""})"), AB, stream_end()},
         .chunks = {"ab"},
         .response = "ab",
         .successful_parses = 2},
        // The first event ends the block: "ab" behind it is never looked at.
        {.name = "BlockWhoseFirstEventHasNoContent",
         .blocks = {delta_event(R"({"role":"assistant"})") + AB, CD},
         .chunks = {"cd"},
         .response = "cd"},
        {.name = "LeftoverOfMaximumSizeIsKept",
         .blocks = {std::string(10240, 'x'), AB},
         .chunks = {},
         .response = "",
         .absent_log_parts = {"Leftover too large"}},
        {.name = "LeftoverAboveMaximumSizeIsCleared",
         .blocks = {std::string(10241, 'x'), AB},
         .chunks = {"ab"},
         .response = "ab",
         .log_lines = {"[error] Leftover too large, clearing: 10241"}},
        {.name = "NullContentFailsTheRequest",
         .blocks = {AB, delta_event(R"({"content":null})") + CD},
         .chunks = {"ab"},
         .response = std::nullopt,
         .error = "Failed to Q&A with error: [json.exception.type_error.302] type must be "
                  "string, but is null"},
        {.name = "ChoicesThatIsNotAnArrayFailsTheRequest",
         .blocks = {R"(data: {"choices":{"delta":{"content":"ab"}}})"
                    "\n\n"},
         .chunks = {},
         .response = std::nullopt,
         .error = "Failed to Q&A with error: [json.exception.type_error.305] cannot use "
                  "operator[] with a numeric argument with object"},
        {.name = "EventThatIsNotAnObjectFailsTheRequest",
         .blocks = {"data: [1,2]\n\n"},
         .chunks = {},
         .response = std::nullopt,
         .error = "Failed to Q&A with error: [json.exception.type_error.305] cannot use "
                  "operator[] with a string argument with array"},
        // The HTTP status is not looked at: the error object is collected, parses, has no
        // "choices", and the answer is empty.
        {.name = "UnauthorizedErrorBodyEndsWithEmptyAnswer",
         .blocks = {ERROR_BODY},
         .chunks = {},
         .response = "",
         .status = 401,
         .log_lines = {"[info] Complete str: "},
         .successful_parses = 0},
        {.name = "ConnectionRefused",
         .blocks = {},
         .chunks = {},
         .response = std::nullopt,
         .error = "Failed to perform CURL request: Couldn't connect to server",
         .refused = true},
        {.name = "WithoutChunkCallbackNothingIsParsed",
         .blocks = {AB, CD},
         .chunks = {},
         .response = "",
         .with_chunk_callback = false,
         .successful_parses = 0},
    };
}

// Shown by name in failure messages instead of as raw bytes.
void PrintTo(const StreamCase& c, std::ostream* os) {
    *os << c.name;
}

// Joins the fixture, which supplies server, received, make_client and request, with one StreamCase
// per test instance.
class StreamParsing : public AssistantTest, public ::testing::WithParamInterface<StreamCase> {};

// Counts captured log lines that begin with prefix; parser errors carry the library's varying
// message after a fixed start, so they are matched by that start only.
size_t count_with_prefix(const LogCapture& log, std::string_view prefix) {
    size_t count = 0;
    for (const std::string& line : log.lines())
        count += line.starts_with(prefix) ? 1 : 0;
    return count;
}

TEST_P(StreamParsing, DeliversTheAnswerOfTheStream) {
    const StreamCase& c = GetParam();
    // Stays empty unless the case is refused; then, for as long as it lives, OPENAI_BASE_URL names
    // a port on which nothing listens.
    std::optional<ScopedEnv> refused_url;
    if (c.refused)
        refused_url.emplace("OPENAI_BASE_URL",
                            "http://127.0.0.1:" + std::to_string(StandInServer::closed_port()) +
                                "/v1");
    // Queued before the query, since the server hands out one reply per request in order; only
    // status and blocks are set, so the rest keep their defaults, such as the event-stream type
    // and no cut.
    server.add_reply({.status = c.status, .blocks = c.blocks});
    auto client = make_client(c.with_chunk_callback);

    LogCapture log;
    std::string error;
    bool ok = client->query_model(request("check reset"), error);

    // A call must succeed exactly when the case expects no error text.
    EXPECT_EQ(ok, c.error.empty());
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(received.chunk_list(), c.chunks);
    auto eofs = received.eof_list();
    // An expected response means exactly one end callback, with that text and the prompt built
    // from the fixture's request; no expected response means no end callback at all.
    if (c.response) {
        ASSERT_EQ(eofs.size(), 1u);
        EXPECT_EQ(eofs[0].response, *c.response);
        EXPECT_EQ(eofs[0].prompt, "<prefix>module m;<suffix>endmodule<query>check reset<code>");
    }
    else {
        EXPECT_TRUE(eofs.empty());
    }
    for (const std::string& line : c.log_lines) {
        // Splits "[level] text" at the first bracket. For "[error] Leftover too large, clearing:
        // 10241", find gives 6, so the level is substr(1, 5) = "error" and the text starts at
        // index 8.
        EXPECT_TRUE(log.has(line.substr(1, line.find(']') - 1), line.substr(line.find(']') + 2)))
            << line << "\n"
            << log.text();
    }
    // Checked only when the case sets a count, since -1 marks it unchecked.
    if (c.successful_parses >= 0) {
        EXPECT_EQ(log.count("info", "Successful parse!"), static_cast<size_t>(c.successful_parses));
    }
    if (c.parser_errors >= 0) {
        EXPECT_EQ(count_with_prefix(log, "[error] JSON parser error: "),
                  static_cast<size_t>(c.parser_errors));
    }
    // Searched across the whole log text, so a part must not appear anywhere, even inside another
    // message.
    for (const std::string& part : c.absent_log_parts) {
        EXPECT_EQ(log.text().find(part), std::string::npos) << part;
    }
}

// Each case's name becomes the test name, so names must stay unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Blocks, StreamParsing, ::testing::ValuesIn(stream_cases()),
                         [](const auto& info) { return info.param.name; });

// The parser's message for an empty line is the library's own.
TEST_F(AssistantTest, EmptyLineLogsTheLibraryMessage) {
    server.add_reply({.blocks = {AB}});
    auto client = make_client();
    LogCapture log;
    std::string error;
    // ASSERT stops the test here and prints the error when the query fails, since the log check
    // would then prove nothing.
    ASSERT_TRUE(client->query_model(request("q"), error)) << error;
    EXPECT_TRUE(log.has("error", "JSON parser error: [json.exception.parse_error.101] parse error "
                                 "at line 1, column 1: syntax error while parsing value - "
                                 "unexpected end of input; expected '[', '{', or a literal"))
        << log.text();
}

} // namespace
} // namespace brevant::testing
