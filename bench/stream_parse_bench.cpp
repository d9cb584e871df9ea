// Throughput of the assistant's event-stream parser on one large streamed answer, handed
// over in reads of 1 byte, 7 bytes and 16 KiB (libcurl's usual read size).
//
// Usage: stream_parse_bench [MiB] [content bytes per event] [runs]   (defaults: 50 900 3)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include "llm/event_stream_parser.h"

namespace {

struct Stream {
    std::string bytes;
    std::string answer;
};

/// Events shaped like a chat-completions service's, with escapes and non-ASCII text in
/// their content, until the stream holds `size` bytes; then the end marker.
Stream make_stream(size_t size, size_t content_bytes) {
    Stream stream;
    const std::string words = "assert property (@(posedge clk) \"req\" |-> ##[1:3] ack);\n"
                              "\tcover é ∀ ";
    for (size_t event = 0; stream.bytes.size() < size; ++event) {
        std::string content = std::to_string(event) + ":";
        while (content.size() < content_bytes)
            content += words;
        nlohmann::json chunk = {
            {"id", "chatcmpl-bench"},
            {"object", "chat.completion.chunk"},
            {"model", "gpt-4-turbo"},
            {"choices",
             {{{"index", 0}, {"delta", {{"content", content}}}, {"finish_reason", nullptr}}}},
        };
        stream.bytes += "data: " + chunk.dump() + "\n\n";
        stream.answer += content;
    }
    stream.bytes += "data: [DONE]\n\n";
    return stream;
}

/// Seconds to parse the whole stream in reads of `read_size` bytes, doing per read what
/// the transfer does: feed the parser, then look for new text to pass on.
double parse_time(const Stream& stream, size_t read_size, bool& same_answer) {
    auto start = std::chrono::steady_clock::now();
    brevant::EventStreamParser parser;
    std::string answer;
    size_t passed_on = 0;
    std::string_view rest = stream.bytes;
    while (!rest.empty()) {
        size_t take = std::min(read_size, rest.size());
        size_t before = answer.size();
        parser.feed(rest.substr(0, take), answer);
        if (answer.size() > before)
            passed_on += answer.size() - before;
        rest.remove_prefix(take);
    }
    parser.finish(answer);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    same_answer = answer == stream.answer && passed_on == answer.size();
    return seconds;
}

} // namespace

int main(int argc, char** argv) {
    const size_t mebibytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 50;
    const size_t content_bytes = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 900;
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    spdlog::set_default_logger(spdlog::null_logger_mt("bench"));

    Stream stream = make_stream(mebibytes * 1024 * 1024, content_bytes);
    double total = static_cast<double>(stream.bytes.size()) / (1024.0 * 1024.0);
    std::printf("stream of %.1f MiB, %zu bytes of answer\n", total, stream.answer.size());

    bool all_same = true;
    double fastest = 0;
    for (size_t read_size : {size_t{16 * 1024}, size_t{7}, size_t{1}}) {
        double best = 0;
        for (int run = 0; run < runs; ++run) {
            bool same = false;
            double seconds = parse_time(stream, read_size, same);
            all_same = all_same && same;
            best = run == 0 ? seconds : std::min(best, seconds);
        }
        if (fastest == 0)
            fastest = best;
        std::printf("reads of %5zu bytes: %.3f s, %7.1f MiB/s (%.2fx the 16 KiB time)\n", read_size,
                    best, total / best, best / fastest);
    }
    if (!all_same) {
        std::printf("FAILED: some read size gave another answer\n");
        return 1;
    }
    return 0;
}
