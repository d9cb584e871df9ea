// The transport: framed JSON-RPC over standard input and output.
#include "server/language_client.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <iostream>
#include <mutex>
#include <thread>

#include <spdlog/spdlog.h>

#include "project/bounded_json.h"
#include "server/message.h"
#include "server/packet_handler.h"

namespace brevant {

using nlohmann::json;

namespace {

/// Guards every framed write to standard output, from either thread.
std::mutex output_mutex;

/// Longest header line kept; the rest of a longer line is read and dropped, so a frame
/// that lost its sync cannot make a header line grow without bound.
constexpr size_t MAX_HEADER_LINE = 64 * 1024;
/// Bytes of a message's compact text quoted in "Error handling packet: {}".
constexpr size_t LOGGED_PACKET_BYTES = 75;
/// A body buffer larger than this is released after its message instead of kept.
constexpr size_t KEPT_BUFFER_CAPACITY = 1024 * 1024;

/// Reads up to a line feed, which is removed; false when input ended before it.
bool read_line(std::streambuf& in, std::string& line) {
    line.clear();
    for (;;) {
        int c = in.sbumpc();
        if (c == std::char_traits<char>::eof())
            return false;
        if (c == '\n')
            return true;
        if (line.size() < MAX_HEADER_LINE)
            line.push_back(static_cast<char>(c));
    }
}

/// Reads and drops `count` bytes; false when input ended first.
bool skip_bytes(std::streambuf& in, int64_t count) {
    char scratch[64 * 1024];
    while (count > 0) {
        auto chunk = static_cast<std::streamsize>(std::min<int64_t>(count, sizeof scratch));
        std::streamsize got = in.sgetn(scratch, chunk);
        if (got <= 0)
            return false;
        count -= got;
    }
    return true;
}

/// The line that ends a header block: empty once its line feed is removed, or a lone
/// carriage return.
bool is_blank_line(const std::string& line) {
    return line.empty() || line == "\r";
}

} // namespace

std::string frame_message(const json& message) {
    std::string text;
    try {
        text = message.dump();
    }
    catch (const json::type_error& e) {
        spdlog::error("Caught exception: {} in serializing", e.what());
        return {};
    }
    return frame_text(text);
}

std::string frame_text(std::string_view text) {
    std::string framed = "Content-Length: " + std::to_string(text.size()) + "\r\n\r\n";
    framed += text;
    return framed;
}

std::istream& LanguageClient::defaultInput() {
    return std::cin;
}

std::ostream& LanguageClient::defaultOutput() {
    return std::cout;
}

LanguageClient::LanguageClient(std::istream& input, std::ostream& output)
    : input(input), output(output) {}

LanguageClient::~LanguageClient() {
    packet_handler.reset();
}

void LanguageClient::init() {
    packet_handler = std::make_shared<PacketHandler>(weak_from_this());
}

int LanguageClient::run() {
    // No further message can arrive once standard input has ended: stop serving rather
    // than polling a closed stream forever.
    for (;;) {
        switch (read_messages()) {
            case ReadOutcome::InputEnded: return 0;
            case ReadOutcome::ExitRequested: return *packet_handler->exit_status();
            case ReadOutcome::Paused: break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int64_t LanguageClient::parse_content_length(std::string_view header) {
    // A plain search for the first "Content-Length: " followed by a digit: std::regex
    // matches recursively, one stack frame per character, and a header line of some ten
    // thousand digits overflowed the stack.
    constexpr std::string_view NAME = "Content-Length: ";
    for (size_t at = header.find(NAME); at != std::string_view::npos;
         at = header.find(NAME, at + 1)) {
        const size_t first = at + NAME.size();
        size_t last = first;
        while (last < header.size() && header[last] >= '0' && header[last] <= '9')
            ++last;
        if (last == first)
            continue;
        int32_t length = 0;
        auto [end, error] = std::from_chars(header.data() + first, header.data() + last, length);
        if (error != std::errc() || end != header.data() + last)
            return -1;
        return length;
    }
    return -1;
}

LanguageClient::ReadOutcome LanguageClient::read_messages() {
    std::streambuf& in = *input.rdbuf();
    for (;;) {
        // Before waiting for the editor, finish what queued edits put off.
        if (!input_waiting())
            packet_handler->use_idle_time();
        const FrameHeader header = read_header(in);
        if (header.end == FrameHeader::End::Blank && read_body(in, header)) {
            if (packet_handler->exit_status())
                return ReadOutcome::ExitRequested;
            continue;
        }
        spdlog::info("End of input stream or empty header");
        return header.end == FrameHeader::End::EmptyLine ? ReadOutcome::Paused
                                                         : ReadOutcome::InputEnded;
    }
}

// Clients may send more header lines than Content-Length (pygls and others add
// Content-Type), so the header block runs up to its blank line; taking the second line for
// the separator would shift the body by a line.
LanguageClient::FrameHeader LanguageClient::read_header(std::streambuf& in) {
    FrameHeader header;
    if (!read_line(in, header.first_line))
        return header;
    if (header.first_line.empty()) {
        header.end = FrameHeader::End::EmptyLine;
        return header;
    }
    header.length = parse_content_length(header.first_line);
    std::string line;
    while (read_line(in, line)) {
        if (is_blank_line(line)) {
            header.end = FrameHeader::End::Blank;
            return header;
        }
        if (header.length < 0)
            header.length = parse_content_length(line);
    }
    return header;
}

bool LanguageClient::read_body(std::streambuf& in, const FrameHeader& header) {
    const int64_t length = header.length;
    if (length < 0) {
        // Nothing tells where this frame's body ends; the unanchored header search finds
        // the next frame's header behind whatever follows.
        spdlog::error("Header without a usable Content-Length, frame skipped: {}",
                      header.first_line.substr(
                          0, std::min(header.first_line.find('\r'), LOGGED_PACKET_BYTES)));
        return true;
    }
    if (length > MAX_CONTENT_LENGTH) {
        spdlog::error("Content-Length {} exceeds the limit of {} bytes, message skipped", length,
                      MAX_CONTENT_LENGTH);
        return skip_bytes(in, length);
    }

    buffer.resize(static_cast<size_t>(length));
    auto received =
        static_cast<uint64_t>(std::max<std::streamsize>(0, in.sgetn(buffer.data(), length)));
    if (received == static_cast<uint64_t>(length)) {
        handle_packet();
    }
    else {
        spdlog::error("Incomplete content received. Expected: {}, Received: {}",
                      static_cast<int32_t>(length), received);
        buffer.clear();
    }
    return true;
}

void LanguageClient::handle_packet() {
    json message;
    try {
        std::optional<json> parsed = parse_bounded_json(buffer);
        if (!parsed) {
            spdlog::error("Message nested deeper than {} levels, dropped", MAX_JSON_DEPTH);
        }
        else {
            message = std::move(*parsed);
            if (!packet_handler->handle(message))
                spdlog::error("Error handling packet: {}",
                              log_text(message).substr(0, LOGGED_PACKET_BYTES));
        }
    }
    catch (const json::parse_error& e) {
        spdlog::error("Error parsing JSON: {}", e.what());
    }
    catch (const std::exception& e) {
        // A member of an unexpected type, or a failure inside a project operation: drop
        // this message and keep serving.
        const std::string* method = find_string(message, {"method"});
        spdlog::error("Error handling {} message: {}",
                      clip_text(method ? std::string_view(*method) : "unknown"), e.what());
    }
    if (buffer.capacity() > KEPT_BUFFER_CAPACITY)
        std::string().swap(buffer);
    else
        buffer.clear();
}

bool LanguageClient::input_waiting() const {
    // For standard input, libstdc++ asks the system how many bytes the pipe holds once its
    // own buffer is empty; that is why main unties it from stdio.
    return input.rdbuf()->in_avail() > 0;
}

bool LanguageClient::send(std::string_view framed) {
    std::lock_guard lock(output_mutex);
    output.write(framed.data(), static_cast<std::streamsize>(framed.size()));
    output.flush();
    return true;
}

} // namespace brevant
