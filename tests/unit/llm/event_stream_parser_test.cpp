// The event-stream parser on streams as services send them: each stream gives the same
// answer and the same log lines however its bytes are split into reads.
#include <algorithm>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "llm/assistant_fixture.h"
#include "llm/event_stream_parser.h"
#include "project/text.h"
#include "support/log_capture.h"

namespace brevant::testing {
namespace {

struct Parsed {
    std::string answer;
    size_t skipped = 0; // events logged as malformed
    size_t dropped = 0; // events logged as too large
    size_t lost = 0;    // events the parser counts as lost
};

/// Parses `stream` handed over in reads that end at `cuts` (ascending positions).
Parsed parse(std::string_view stream, const std::vector<size_t>& cuts = {}) {
    // Created before the parser, so every warning from the feeds and from finish is captured.
    LogCapture log;
    EventStreamParser parser;
    Parsed parsed;
    size_t start = 0;
    // Each cut is a position in the whole stream: cuts {3, 5} on a 7-byte stream feed bytes 0 to
    // 2, 3 to 4, and then 5 to 6 after the loop.
    for (size_t cut : cuts) {
        parser.feed(stream.substr(start, cut - start), parsed.answer);
        start = cut;
    }
    parser.feed(stream.substr(start), parsed.answer);
    // finish hands over what is still buffered, such as a last event without its blank line.
    parser.finish(parsed.answer);
    parsed.lost = parser.lost_events();
    // Counts log lines by their text: a skipped event by prefix, because its reason follows; a
    // dropped event by the whole line.
    for (const std::string& line : log.lines()) {
        parsed.skipped += line.starts_with("[warning] Skipped a malformed stream event (");
        parsed.dropped += line == "[warning] Dropped a stream event of more than 1048576 bytes";
    }
    return parsed;
}

/// Reads of `size` bytes each.
std::vector<size_t> reads_of(size_t size, size_t length) {
    // Size 4 and length 10 give cuts {4, 8}, so reads of 4, 4 and 2 bytes; a size of at least the
    // length gives no cut and one read.
    std::vector<size_t> cuts;
    for (size_t at = size; at < length; at += size)
        cuts.push_back(at);
    return cuts;
}

/// An event line "data: ..." of exactly `length` bytes whose content is x's.
std::string data_line_of(size_t length) {
    // The head is 39 bytes and the tail 5, so a length of 50 holds 6 x's; the length must be at
    // least 44.
    const std::string head = R"(data: {"choices":[{"delta":{"content":")";
    const std::string tail = R"("}}]})";
    return head + std::string(length - head.size() - tail.size(), 'x') + tail;
}

// Whole events; the last two small cases cut one or two bytes off CD to remove its blank line or
// its last line end.
const std::string AB = event("ab");
const std::string CD = event("cd");

struct ParserCase {
    std::string name;
    std::string stream;
    std::string answer;
    size_t skipped = 0;
    size_t dropped = 0;
};

void PrintTo(const ParserCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<ParserCase> small_streams() {
    // The first data line stops in the middle of the JSON; only joined to the second does it parse
    // and give "ab".
    const std::string two_data_lines =
        "data: {\"choices\":[{\"delta\":\ndata:{\"content\":\"ab\"}}]}\n\n" + CD;
    // A comment line, the event, id and retry fields, a lone colon and a bare id line must all be
    // passed over without adding text or logging.
    const std::string fields =
        ": keep-alive\n\nevent: delta\nid: 7\nretry: 1000\n" + AB + ":\nid\n\n" + CD + stream_end();
    // "CarriageReturns" uses a lone CR as the line end; "EventsOfTheWrongShapeAreSkipped" logs
    // five events (a numeric content, an object for choices, an array, a numeric choice and a
    // string delta); text after [DONE] is ignored.
    return {
        {"LineFeeds", AB + CD + stream_end(), "abcd"},
        {"CarriageReturnLineFeeds", replace_each(AB + CD + stream_end(), '\n', "\r\n"), "abcd"},
        {"CarriageReturns", replace_each(AB + CD + stream_end(), '\n', "\r"), "abcd"},
        {"CommentsAndOtherFields", fields, "abcd"},
        {"CommentsAndOtherFieldsWithCarriageReturnLineFeeds", replace_each(fields, '\n', "\r\n"),
         "abcd"},
        {"DataLinesOfOneEventAreJoined", two_data_lines, "abcd"},
        {"DataLinesOfOneEventWithCarriageReturnLineFeeds",
         replace_each(two_data_lines, '\n', "\r\n"), "abcd"},
        {"MalformedEventIsSkipped",
         AB + "data: {\"choices\":[{\"delta\":{\"content\":\"lost\"\n\n" + CD, "abcd", 1},
        {"EventsOfTheWrongShapeAreSkipped",
         AB + delta_event(R"({"content":5})") + "data: {\"choices\":{}}\n\n" + "data: [1,2]\n\n" +
             "data: {\"choices\":[7]}\n\n" + delta_event("\"x\"") + CD,
         "abcd", 5},
        {"EventsWithoutTextAddNothing",
         delta_event(R"({"role":"assistant","content":null})") + AB + delta_event("{}") +
             "data: {\"choices\":[]}\n\ndata: {\"choices\":[null]}\n\ndata: {}\n\n"
             "data: null\n\ndata:\n\n" +
             CD,
         "abcd"},
        {"DoneEndsTheAnswer", AB + "data: [DONE]\n\n" + event("late"), "ab"},
        {"LastEventWithoutItsBlankLine", AB + CD.substr(0, CD.size() - 1), "abcd"},
        {"LastLineWithoutItsLineEnd", AB + CD.substr(0, CD.size() - 2), "abcd"},
    };
}

std::vector<ParserCase> large_streams() {
    std::string many_lines;
    // 1100 lines of 1007 bytes make 1,107,700 bytes, more than 1,048,576, though each line alone
    // is short.
    for (size_t i = 0; i < 1100; ++i)
        many_lines += "data: " + std::string(1000, 'y') + "\n";
    const std::string at_limit = data_line_of(MAX_LEFTOVER);
    // Counts the x's in the line at the limit, so the expected answer holds every one of them.
    const auto xs = static_cast<size_t>(std::count(at_limit.begin(), at_limit.end(), 'x'));
    // A data line one byte over the limit is dropped with one log line, and the events on both
    // sides of it still arrive.
    return {
        {"LineOfTheLimitIsKept", AB + at_limit + "\n\n" + CD, "ab" + std::string(xs, 'x') + "cd"},
        {"LineAboveTheLimitIsDropped", AB + data_line_of(MAX_LEFTOVER + 1) + "\n\n" + CD, "abcd", 0,
         1},
        {"EventOfManyLinesAboveTheLimitIsDropped", AB + many_lines + "\n" + CD + stream_end(),
         "abcd", 0, 1},
    };
}

class SmallStream : public ::testing::TestWithParam<ParserCase> {};
class LargeStream : public ::testing::TestWithParam<ParserCase> {};

// reads names the way the stream was split, so a failure shows which split broke it.
void expect_parsed(const ParserCase& c, const Parsed& parsed, const std::string& reads) {
    EXPECT_EQ(parsed.answer, c.answer) << reads;
    EXPECT_EQ(parsed.skipped, c.skipped) << reads;
    EXPECT_EQ(parsed.dropped, c.dropped) << reads;
    // Every event logged as skipped or dropped is counted, once.
    EXPECT_EQ(parsed.lost, c.skipped + c.dropped) << reads;
}

TEST_P(SmallStream, EverySplitGivesTheSameAnswer) {
    const ParserCase& c = GetParam();
    expect_parsed(c, parse(c.stream), "one read");
    // A stream of n bytes is then split once at each of its n - 1 inner positions.
    expect_parsed(c, parse(c.stream, reads_of(1, c.stream.size())), "reads of one byte");
    for (size_t cut = 1; cut < c.stream.size(); ++cut)
        expect_parsed(c, parse(c.stream, {cut}), "split at " + std::to_string(cut));
}

TEST_P(LargeStream, ReadsOfAnySizeGiveTheSameAnswer) {
    const ParserCase& c = GetParam();
    // Too long to split at every position: read whole, in 1, 7 and 16 KiB reads, and then in
    // random cuts.
    for (size_t size : {c.stream.size(), size_t{1}, size_t{7}, size_t{16 * 1024}})
        expect_parsed(c, parse(c.stream, reads_of(size, c.stream.size())),
                      "reads of " + std::to_string(size));
    // A fixed seed gives the same cuts on every run, so a failure can be repeated.
    std::mt19937 random(12);
    for (int run = 0; run < 5; ++run) {
        std::vector<size_t> cuts(50);
        for (size_t& cut : cuts)
            cut = std::uniform_int_distribution<size_t>(1, c.stream.size() - 1)(random);
        std::sort(cuts.begin(), cuts.end());
        expect_parsed(c, parse(c.stream, cuts), "random run " + std::to_string(run));
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, SmallStream, ::testing::ValuesIn(small_streams()),
                         [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(Streams, LargeStream, ::testing::ValuesIn(large_streams()),
                         [](const auto& info) { return info.param.name; });

// The log line of a skipped event shows its first bytes only, whatever its size.
TEST(EventStreamParser, SkippedEventIsLoggedByItsFirstBytes) {
    LogCapture log;
    EventStreamParser parser;
    std::string answer;
    // The malformed event holds 100000 z's and never closes its string; AB follows in the same
    // read, so the next event is still found after it.
    parser.feed("data: {\"choices\":\"" + std::string(100000, 'z') + "\n\n" + AB, answer);
    EXPECT_EQ(answer, "ab");
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    const std::string& line = lines[0];
    EXPECT_TRUE(line.starts_with("[warning] Skipped a malformed stream event ([json.exception."))
        << line;
    // Under 400 bytes and ending in "zzz...": the event is cut short in the log, not printed
    // whole.
    EXPECT_LT(line.size(), 400u);
    EXPECT_TRUE(line.ends_with("zzz...")) << line;
}

} // namespace
} // namespace brevant::testing
