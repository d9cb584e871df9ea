// Throughput of the transport: reading, parsing and dispatching large frames.
//
// Usage: transport_bench [megabytes per frame] [frames]   (defaults: 10 and 20)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include "server/language_client.h"

int main(int argc, char** argv) {
    const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10;
    const int frames = argc > 2 ? std::atoi(argv[2]) : 20;
    spdlog::set_default_logger(spdlog::null_logger_mt("bench"));

    // An "initialize" request padded to the wanted size: it is parsed whole and
    // answered, so the figure covers the full path of a message.
    const std::string head =
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{},"padding":")";
    const std::string tail = R"("})";
    std::string body =
        head + std::string(megabytes * 1024 * 1024 - head.size() - tail.size(), 'x') + tail;
    const std::string framed = brevant::frame_text(body);
    std::string input;
    input.reserve(framed.size() * frames);
    for (int i = 0; i < frames; ++i)
        input += framed;

    std::istringstream in(std::move(input));
    std::ostringstream out;
    auto client = std::make_shared<brevant::LanguageClient>(in, out);
    client->init();

    auto start = std::chrono::steady_clock::now();
    client->run();
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double total_mb = static_cast<double>(framed.size()) * frames / (1024.0 * 1024.0);
    std::printf("%d frames of %.1f MiB in %.3f s: %.1f MiB/s\n", frames,
                static_cast<double>(framed.size()) / (1024.0 * 1024.0), seconds,
                total_mb / seconds);
    return 0;
}
