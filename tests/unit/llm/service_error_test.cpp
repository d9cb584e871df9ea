// The message the user gets for a reply with an error status: the service's own words,
// short, valid UTF-8 and without the key.
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "llm/service_error.h"

namespace brevant::testing {
namespace {

// The key handed to the function; "KeyBlankedEverywhere" puts it into the body twice.
constexpr const char* KEY = "sk-secret-0123456789";

struct MessageCase {
    std::string name;
    long status;
    std::string body;
    std::string message;
};

void PrintTo(const MessageCase& c, std::ostream* os) {
    *os << c.name;
}

class ServiceError : public ::testing::TestWithParam<MessageCase> {};

TEST_P(ServiceError, TellsTheStatusAndTheServiceMessage) {
    const MessageCase& c = GetParam();
    // The message is built from the status, the raw body and the key alone.
    EXPECT_EQ(service_error_message(c.status, c.body, KEY), c.message);
}

const std::string PREFIX = "The assistant service answered HTTP ";

// The service's error.message is preferred; other JSON is shown as sent; text is trimmed;
// whitespace alone gives "with no message"; a body over 500 bytes keeps its first 500 and gets
// "..."; 499 bytes and a two-byte character make 501, so the cut splits the character and its
// first byte is shown with the same three bytes used for an invalid byte.
INSTANTIATE_TEST_SUITE_P(
    Bodies, ServiceError,
    ::testing::Values(
        MessageCase{"ErrorMessage", 429,
                    R"({"error":{"message":"Rate limit reached","type":"requests"}})",
                    PREFIX + "429: Rate limit reached"},
        MessageCase{"JsonWithoutErrorMessageIsShownAsSent", 400, R"({"detail":"bad model"})",
                    PREFIX + R"(400: {"detail":"bad model"})"},
        MessageCase{"TextTrimmed", 502, "\n  <html>Bad gateway</html>\r\n",
                    PREFIX + "502: <html>Bad gateway</html>"},
        MessageCase{"Empty", 500, " \n", PREFIX + "500 with no message"},
        MessageCase{"KeyBlankedEverywhere", 401,
                    std::string(R"({"error":{"message":"key )") + KEY + " is not " + KEY + R"("}})",
                    PREFIX + "401: key [redacted] is not [redacted]"},
        MessageCase{"LongBodyCut", 500, std::string(600, 'e'),
                    PREFIX + "500: " + std::string(500, 'e') + "..."},
        MessageCase{"CutInsideACharacter", 500, std::string(499, 'e') + "\xc3\xa9",
                    PREFIX + "500: " + std::string(499, 'e') + "\xef\xbf\xbd..."},
        MessageCase{"BytesThatAreNotUtf8", 500, "bad \xff byte",
                    PREFIX + "500: bad \xef\xbf\xbd byte"}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace brevant::testing
