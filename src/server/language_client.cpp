// The transport: framed JSON-RPC over standard input and output.
#include "server/language_client.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <iostream>
#include <mutex>
#include <new>
#include <thread>

#include <fmt/format.h>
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
    // The reader thread has ended, or ends on its own: run() returns only after it queued
    // "exit" or the end of input.
    if (reader.joinable())
        reader.join();
    packet_handler.reset();
}

void LanguageClient::init() {
    packet_handler = std::make_shared<PacketHandler>(weak_from_this());
}

// Reading goes on while a message is handled, so that a definition request can be answered
// while a compile runs on the main thread; every other message is handled there, in order.
int LanguageClient::run() {
    reader = std::thread([this] { read_ahead(); });
    for (;;) {
        Inbound item = next_inbound();
        switch (item.kind) {
            case Inbound::Kind::Message:
                handle_packet(item);
                if (std::optional<int> status = packet_handler->exit_status())
                    return *status;
                break;
            case Inbound::Kind::Error: spdlog::error("{}", item.text); break;
            case Inbound::Kind::EmptyHeader:
                spdlog::info("End of input stream or empty header");
                break;
            case Inbound::Kind::InputEnded:
                // No further message can arrive once standard input has ended: stop serving
                // rather than polling a closed stream forever.
                spdlog::info("End of input stream or empty header");
                return 0;
        }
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

void LanguageClient::read_ahead() {
    std::streambuf& in = *input.rdbuf();
    uint64_t seq = 0;
    for (;;) {
        // From the first byte of a frame until it is queued, input is waiting.
        const bool ended = in.sgetc() == std::char_traits<char>::eof();
        if (!ended) {
            std::lock_guard lock(inbox_mutex);
            more_input = true;
        }
        const FrameHeader header = read_header(in);
        Inbound read;
        if (header.end == FrameHeader::End::EmptyLine) {
            read.kind = Inbound::Kind::EmptyHeader;
            queue(std::move(read), in.in_avail() > 0);
            continue;
        }
        const bool more_frames =
            header.end == FrameHeader::End::Blank && read_body(in, header, read);
        if (read.kind == Inbound::Kind::Error) {
            queue(std::move(read), in.in_avail() > 0);
        }
        else if (read.kind == Inbound::Kind::Message) {
            read.seq = ++seq;
            if (deliver(std::move(read), in.in_avail() > 0))
                return;
        }
        if (!more_frames) {
            queue(Inbound{}, false);
            return;
        }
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

bool LanguageClient::read_body(std::streambuf& in, const FrameHeader& header, Inbound& read) {
    const int64_t length = header.length;
    read.kind = Inbound::Kind::Error;
    if (length < 0) {
        // Nothing tells where this frame's body ends; the unanchored header search finds
        // the next frame's header behind whatever follows.
        read.text = fmt::format("Header without a usable Content-Length, frame skipped: {}",
                                header.first_line.substr(0, std::min(header.first_line.find('\r'),
                                                                     LOGGED_PACKET_BYTES)));
        return true;
    }
    if (length > MAX_CONTENT_LENGTH) {
        read.text = fmt::format("Content-Length {} exceeds the limit of {} bytes, message skipped",
                                length, MAX_CONTENT_LENGTH);
        return skip_bytes(in, length);
    }

    std::string body;
    try {
        body.resize(static_cast<size_t>(length));
    }
    catch (const std::bad_alloc&) {
        read.text = fmt::format("No memory for a message of {} bytes, message skipped", length);
        return skip_bytes(in, length);
    }
    auto received =
        static_cast<uint64_t>(std::max<std::streamsize>(0, in.sgetn(body.data(), length)));
    if (received != static_cast<uint64_t>(length)) {
        read.text = fmt::format("Incomplete content received. Expected: {}, Received: {}",
                                static_cast<int32_t>(length), received);
        return true;
    }
    read.kind = Inbound::Kind::Message;
    // Parsed here, off the main thread; a body that does not parse is parsed again where it
    // is handled, which logs why.
    try {
        read.message = parse_bounded_json(body);
    }
    catch (const std::exception&) {
        read.message.reset();
    }
    if (!read.message)
        read.text = std::move(body);
    return true;
}

bool LanguageClient::deliver(Inbound item, bool more) {
    bool is_exit = false;
    if (item.message) {
        const json& message = *item.message;
        const std::string* method = find_string(message, {"method"});
        is_exit = method && *method == "exit";
        bool busy = false;
        {
            std::lock_guard lock(inbox_mutex);
            busy = !main_idle || !inbox.empty();
        }
        try {
            if (packet_handler->answer_ahead(message, item.seq, busy)) {
                queue(std::nullopt, more);
                return false;
            }
        }
        catch (const std::exception& e) {
            // Left to the main thread, which reports what is wrong with the message.
            spdlog::debug("Not answered ahead: {}", e.what());
        }
    }
    queue(std::move(item), more);
    return is_exit;
}

void LanguageClient::queue(std::optional<Inbound> item, bool more) {
    {
        std::lock_guard lock(inbox_mutex);
        if (item)
            inbox.push_back(std::move(*item));
        more_input = more;
    }
    inbox_ready.notify_one();
}

LanguageClient::Inbound LanguageClient::next_inbound() {
    std::unique_lock lock(inbox_mutex);
    // A frame being read may put off the idle work: it is waited for.
    inbox_ready.wait(lock, [this] { return !inbox.empty() || !more_input; });
    if (!messages_waiting()) {
        // Before waiting for the editor, or stopping at the end of input, finish what
        // queued edits put off.
        lock.unlock();
        packet_handler->use_idle_time();
        lock.lock();
        main_idle = true;
        inbox_ready.wait(lock, [this] { return !inbox.empty(); });
        main_idle = false;
    }
    Inbound item = std::move(inbox.front());
    inbox.pop_front();
    return item;
}

void LanguageClient::handle_packet(Inbound& item) {
    json message;
    try {
        std::optional<json> parsed =
            item.message ? std::move(item.message) : parse_bounded_json(item.text);
        if (!parsed) {
            spdlog::error("Message nested deeper than {} levels, dropped", MAX_JSON_DEPTH);
        }
        else {
            message = std::move(*parsed);
            if (!packet_handler->handle(message, item.seq))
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
}

bool LanguageClient::input_waiting() const {
    std::lock_guard lock(inbox_mutex);
    return messages_waiting();
}

bool LanguageClient::messages_waiting() const {
    return more_input || std::ranges::any_of(inbox, [](const Inbound& item) {
               return item.kind == Inbound::Kind::Message || item.kind == Inbound::Kind::Error;
           });
}

bool LanguageClient::send(std::string_view framed) {
    std::lock_guard lock(output_mutex);
    output.write(framed.data(), static_cast<std::streamsize>(framed.size()));
    output.flush();
    return true;
}

} // namespace brevant
