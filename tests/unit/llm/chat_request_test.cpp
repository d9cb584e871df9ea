// The request as the service receives it, and where it goes: headers, the body byte for
// byte, the key from the environment, and the refusals made before anything is sent.
#include <algorithm>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "llm/assistant_fixture.h"
#include "llm/prompts.h"
#include "llm/service_config.h"
#include "support/log_capture.h"

namespace brevant::testing {
namespace {

/// The JSON text of a string's content, for the few characters the prompts hold.
std::string escaped(std::string_view text) {
    // Builds the text by copying each byte and replacing only a line feed, a tab and a double
    // quote with their two-character JSON escapes; every other byte, a backslash included, is
    // copied as it is, so this matches the service's body only for text that needs no other
    // escapes.
    std::string result;
    for (char c : text) {
        switch (c) {
            case '\n': result += "\\n"; break;
            case '\t': result += "\\t"; break;
            case '"': result += "\\\""; break;
            default: result += c;
        }
    }
    return result;
}

// Spells the body out with its keys in the order messages, model, seed, stream, and content before
// role, so the comparison checks the bytes exactly; only the system prompt goes through escaped(),
// so a user message must be passed already escaped, as the first request test does with \"rst\".
std::string expected_body(std::string_view system_prompt, std::string_view user_message) {
    return R"({"messages":[{"content":")" + escaped(system_prompt) +
           R"(","role":"system"},{"content":")" + std::string(user_message) +
           R"(","role":"user"}],"model":"gpt-4-turbo","seed":3735928559,"stream":true})";
}

// Pins each prompt's size, line count and a few fragments, so any edit to their text, whitespace
// included, fails here first.
TEST(Prompts, HaveTheirExactLengthsAndLines) {
    EXPECT_EQ(prompts::SYSTEM_PROMPT.size(), 1716u);
    EXPECT_EQ(prompts::SYSTEM_PROMPT_SELECTION.size(), 1354u);
    EXPECT_EQ(std::count(prompts::SYSTEM_PROMPT.begin(), prompts::SYSTEM_PROMPT.end(), '\n'), 19);
    EXPECT_EQ(std::count(prompts::SYSTEM_PROMPT_SELECTION.begin(),
                         prompts::SYSTEM_PROMPT_SELECTION.end(), '\n'),
              9);
    // The two spaces after "given." and the run of tabs in the next fragment are part of the
    // expected text, so reflowing the prompt breaks these checks.
    EXPECT_NE(prompts::SYSTEM_PROMPT.find("context given.  Do not provide"), std::string::npos);
    EXPECT_NE(
        prompts::SYSTEM_PROMPT.find("\n\t\t\t\t\t\t\t   (!rst_ni |=> tick_count == 0));<eof>\n"),
        std::string::npos);
    EXPECT_NE(prompts::SYSTEM_PROMPT_SELECTION.find("the selected code (\"selection\") and meets"),
              std::string::npos);
    // The main prompt must end without a line feed, because it is placed into the body exactly as
    // it stands.
    EXPECT_FALSE(prompts::SYSTEM_PROMPT.ends_with("\n"));
}

TEST_F(AssistantTest, RequestWithoutSelectionAsReceived) {
    // One reply, a text event and then the end event; replies are handed out in the order they are
    // added.
    server.add_reply({.blocks = {event("ok"), stream_end()}});
    auto client = make_client();
    LogCapture log;
    std::string error;
    // A quote and a non-ASCII letter: escaped and kept as UTF-8 respectively.
    ASSERT_TRUE(
        client->query_model(request("assert \"rst\" é", "", "endmodule", "module m;"), error))
        << error;

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const ReceivedRequest& sent = requests[0];
    // The path is the base URL's /v1 followed by /chat/completions, the same rule the Endpoint
    // cases check.
    EXPECT_EQ(sent.request_line, "POST /v1/chat/completions HTTP/1.1");
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    // The key travels in this header; the last check of this test requires that it never appears
    // in the captured log.
    EXPECT_EQ(sent.header("Authorization"), std::string("Bearer ") + TEST_API_KEY);
    // Without a selection, the user message is the prefix, suffix and query, each after its tag in
    // that order, closed by an empty <code> tag, and the main system prompt is used.
    EXPECT_EQ(sent.body,
              expected_body(prompts::SYSTEM_PROMPT,
                            R"(<prefix>module m;<suffix>endmodule<query>assert \"rst\" é<code>)"));

    // The end callback gets the whole answer and the prompt as written, before JSON escaping, so
    // the quote appears here without its backslash.
    auto eofs = received.eof_list();
    ASSERT_EQ(eofs.size(), 1u);
    EXPECT_EQ(eofs[0].response, "ok");
    EXPECT_EQ(eofs[0].prompt, "<prefix>module m;<suffix>endmodule<query>assert \"rst\" é<code>");
    EXPECT_EQ(log.text().find(TEST_API_KEY), std::string::npos) << "the key reached the log";
}

TEST_F(AssistantTest, RequestWithSelectionAsReceived) {
    // No end event: the answer is complete when the reply ends, and the request still succeeds.
    server.add_reply({.blocks = {event("ok")}});
    auto client = make_client();
    std::string error;
    // A single blank is a selection too.
    ASSERT_TRUE(client->query_model(request("q", " ", "s", "p"), error)) << error;

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    // A selection switches to the selection prompt and adds a <selection> tag between the suffix
    // and the query.
    EXPECT_EQ(requests[0].body, expected_body(prompts::SYSTEM_PROMPT_SELECTION,
                                              "<prefix>p<suffix>s<selection> <query>q<code>"));
    auto eofs = received.eof_list();
    ASSERT_EQ(eofs.size(), 1u);
    EXPECT_EQ(eofs[0].prompt, "<prefix>p<suffix>s<selection> <query>q<code>");
}

// Refusals made before anything goes out: the service sees no request, no callback runs.
struct RefusalCase {
    std::string name;
    // nullopt removes OPENAI_API_KEY for the test; any string sets it, even an empty one.
    std::optional<std::string> api_key;
    LLMRequest request;
    // Only the start of the error is compared, so the details that follow it may vary.
    std::string error_start;
    // When absent, this test leaves OPENAI_BASE_URL untouched.
    std::optional<std::string> base_url = std::nullopt; // the stand-in's when not given
};

// Lets gtest print a case by its name in failure messages rather than by its bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

// Joins the fixture to the parameters, so each case gets its own server, client and callback
// record.
class Refusal : public AssistantTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusal, SendsNothing) {
    const RefusalCase& c = GetParam();
    // ScopedEnv puts back the earlier value when the test ends, so no case leaves its key behind
    // for the next.
    ScopedEnv key("OPENAI_API_KEY", c.api_key);
    // Held in an optional so that OPENAI_BASE_URL is set only by cases that give one; emplace
    // builds the guard in place because ScopedEnv cannot be copied.
    std::optional<ScopedEnv> base;
    if (c.base_url)
        base.emplace("OPENAI_BASE_URL", c.base_url);
    auto client = make_client();
    LogCapture log;
    std::string error;
    EXPECT_FALSE(client->query_model(c.request, error));
    EXPECT_TRUE(error.starts_with(c.error_start)) << error;
    // An empty request list shows each refusal happens before any connection is made.
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(received.eof_list().empty());
    EXPECT_EQ(log.text().find(TEST_API_KEY), std::string::npos);
}

// "OtherScheme" is given as GOPHER but the message names "gopher", so the scheme is lowered before
// it is reported; "TextThatIsNotUtf8" fails while the body is built, reporting the JSON library's
// error 316; "KeyWithLineBreak" refuses a key that would otherwise put an extra header line into
// the request.
INSTANTIATE_TEST_SUITE_P(
    BeforeSending, Refusal,
    ::testing::Values(
        RefusalCase{"NoKey", std::nullopt, request("q"),
                    "OPENAI_API_KEY is not set; set it to an OpenAI API key"},
        RefusalCase{"EmptyKey", std::string(), request("q"), "OPENAI_API_KEY is not set"},
        RefusalCase{"KeyWithLineBreak", std::string("sk-abc\r\nX-Injected: 1"), request("q"),
                    "OPENAI_API_KEY holds a line break"},
        RefusalCase{"TextThatIsNotUtf8", std::string(TEST_API_KEY), request("q\xff"),
                    "Failed to Q&A with error: [json.exception.type_error.316] invalid UTF-8 "
                    "byte"},
        // Only http and https: libcurl would read a file, or speak another protocol, with
        // the key in hand.
        RefusalCase{"FileEndpoint", std::string(TEST_API_KEY), request("q"),
                    "OPENAI_BASE_URL uses the scheme \"file\"; only http:// and https:// "
                    "endpoints are allowed",
                    "file:///etc"},
        RefusalCase{"OtherScheme", std::string(TEST_API_KEY), request("q"),
                    "OPENAI_BASE_URL uses the scheme \"gopher\"", "GOPHER://example.com/v1"},
        RefusalCase{"NoScheme", std::string(TEST_API_KEY), request("q"),
                    "OPENAI_BASE_URL is not a usable URL (", "api.openai.com/v1"}),
    [](const auto& info) { return info.param.name; });

struct EndpointCase {
    std::string name;
    // nullopt removes OPENAI_BASE_URL; an empty string counts as unset, as "EmptyMeansDefault"
    // shows.
    std::optional<std::string> base_url;
    // The full URL the config must hold, the chat-completions path included.
    std::string url;
    bool key_in_clear = false; // plain http to another machine: one warning line
};

void PrintTo(const EndpointCase& c, std::ostream* os) {
    *os << c.name;
}

// Not built on the assistant fixture: these cases only read the environment and need no server.
class Endpoint : public ::testing::TestWithParam<EndpointCase> {};

TEST_P(Endpoint, IsTheBaseUrlWithTheChatCompletionsPath) {
    ScopedEnv key("OPENAI_API_KEY", std::string(TEST_API_KEY));
    ScopedEnv base("OPENAI_BASE_URL", GetParam().base_url);
    LogCapture log;
    // Reads both variables; the result is either the config or an error text, shown when the
    // assertion fails.
    auto config = read_service_config();
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->url, GetParam().url);
    EXPECT_EQ(config->token, TEST_API_KEY);
    // A warning is the only log line allowed, and only for a key sent in clear.
    EXPECT_EQ(log.lines().size(), GetParam().key_in_clear ? 1u : 0u) << log.text();
    EXPECT_EQ(log.has_part("warning", "is plain http on another machine: the API key travels "
                                      "unencrypted"),
              GetParam().key_in_clear);
}

INSTANTIATE_TEST_SUITE_P(
    FromEnvironment, Endpoint,
    ::testing::Values(
        EndpointCase{"Default", std::nullopt, "https://api.openai.com/v1/chat/completions"},
        EndpointCase{"EmptyMeansDefault", std::string(),
                     "https://api.openai.com/v1/chat/completions"},
        EndpointCase{"Given", std::string("http://127.0.0.1:8080/v1"),
                     "http://127.0.0.1:8080/v1/chat/completions"},
        EndpointCase{"TrailingSlash", std::string("https://llm.example/api/v1/"),
                     "https://llm.example/api/v1/chat/completions"},
        EndpointCase{"Localhost", std::string("http://LocalHost:11434/v1"),
                     "http://LocalHost:11434/v1/chat/completions"},
        EndpointCase{"LoopbackV6", std::string("http://[::1]:8080/v1"),
                     "http://[::1]:8080/v1/chat/completions"},
        EndpointCase{"PlainHttpElsewhere", std::string("http://llm.example/v1"),
                     "http://llm.example/v1/chat/completions", true},
        EndpointCase{"NameThatLooksLikeLoopback", std::string("http://127.0.0.1.example/v1"),
                     "http://127.0.0.1.example/v1/chat/completions", true}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace brevant::testing
