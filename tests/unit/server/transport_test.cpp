// Framing of outgoing messages, the header parser, and the read loop over in-memory streams.
#include <sstream>

#include <gtest/gtest.h>

#include "server/language_client.h"
#include "support/log_capture.h"

namespace brevant {
namespace {

using nlohmann::json;

TEST(Transport, ParseContentLength) {
    struct Case {
        std::string header;
        int64_t length;
    } cases[] = {
        {"Content-Length: 42\r", 42},
        {"Content-Length: 0\r", 0},
        {"X-Content-Length: 7 and more", 7}, // the search is unanchored
        {"Content-Length: 2147483647\r", 2147483647},
        {"Content-Length: 2147483648\r", -1}, // beyond 32 bits
        {"Content-Length: 99999999999\r", -1},
        {"Content-Length: -5\r", -1},
        {"content-length: 5\r", -1},
        {"Content-Type: application/json\r", -1},
        {"", -1},
        {"Content-Length: \r Content-Length: 12\r", 12}, // the first one with digits
        {"Content-Length: " + std::string(30000, '9') + "\r", -1},
        {"Content-Length: " + std::string(30000, '0') + "52\r", 52},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LanguageClient::parse_content_length(c.header), c.length)
            << c.header.substr(0, 40);
}

TEST(Transport, FrameMessageCountsBytesAndRefusesInvalidUtf8) {
    EXPECT_EQ(frame_message(json{{"b", 1}, {"a", "é"}}),
              "Content-Length: 16\r\n\r\n{\"a\":\"é\",\"b\":1}");

    testing::LogCapture log;
    EXPECT_EQ(frame_message(json{{"a", "\xff"}}), "");
    EXPECT_TRUE(log.has_part("error", "Caught exception: "));
    EXPECT_TRUE(log.has_part("error", " in serializing"));
}

// The loop keeps serving after each bad frame and stops when the input ends. A frame nested
// 100,000 deep is refused while it is parsed, before anything walks it.
TEST(Transport, ReadLoopSurvivesBadFramesAndStopsAtEndOfInput) {
    const std::string initialize = R"({"jsonrpc":"2.0","id":7,"method":"initialize","params":{}})";
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    std::string input =
        frame_text(deep) +
        frame_text(R"({"jsonrpc":"2.0","method":"initialize","id":)" + deep + "}") +
        frame_text(R"({"jsonrpc":"2.0","method":)" + deep + "}") + frame_text("not json") +
        "Content-Length: 58\r\nContent-Type: application/vscode-jsonrpc\r\n\r\n" +
        R"({"jsonrpc":"2.0","id":8,"method":"initialize","params":{}})" +
        "Content-Length: x\r\n\r\n" + frame_text(R"({"jsonrpc":"2.0","method":5})") +
        frame_text("[1,2]") +
        frame_text(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":[]})") +
        frame_text(initialize);
    std::istringstream in(input);
    std::ostringstream out;
    testing::LogCapture log;
    {
        auto client = std::make_shared<LanguageClient>(in, out);
        client->init();
        client->run();
    }
    EXPECT_TRUE(log.has_part("error", "Error parsing JSON: "));
    EXPECT_TRUE(log.has(
        "error", "Header without a usable Content-Length, frame skipped: Content-Length: x"));
    EXPECT_TRUE(log.has("error", "Method is not a text: 5"));
    EXPECT_TRUE(log.has("error", "Error handling packet: [1,2]"));
    EXPECT_EQ(log.count("error", "Message nested deeper than 256 levels, dropped"), 3u);
    EXPECT_EQ(log.count("info", "End of input stream or empty header"), 1u);
    // Only the valid initialize (and the one whose params are ignored) are answered.
    const std::string reply = out.str();
    EXPECT_NE(reply.find("\"id\":7"), std::string::npos);
    EXPECT_NE(reply.find("\"id\":8"), std::string::npos); // the frame with two header lines
    EXPECT_EQ(reply.find("Content-Length: "), 0u);
}

} // namespace
} // namespace brevant
