// The transport: reads framed JSON-RPC messages from standard input, hands each to the
// dispatcher, and writes framed replies and notifications to standard output.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace brevant {

class PacketHandler;

/// Frames a message: "Content-Length: N\r\n\r\n" and the compact JSON text. Empty when
/// the message cannot be serialised (a string that is not valid UTF-8).
std::string frame_message(const nlohmann::json& message);
/// Frames a message already written as compact JSON text.
std::string frame_text(std::string_view text);

// Thread contract:
// - The main thread reads, parses and dispatches; `buffer` and the reading state are
//   touched by no other thread.
// - send() is called from the main thread and from the assistant's worker thread. It
//   writes and flushes each framed message under one process-wide output mutex, so
//   frames never interleave. Framing happens before the lock.
// - Other objects reach the client only through weak references (see PacketHandler).
class LanguageClient : public std::enable_shared_from_this<LanguageClient> {
public:
    /// Largest body accepted; a longer announced body is skipped unread.
    static constexpr int64_t MAX_CONTENT_LENGTH = 256LL * 1024 * 1024;

    explicit LanguageClient(std::istream& input = defaultInput(),
                            std::ostream& output = defaultOutput());
    ~LanguageClient();
    LanguageClient(const LanguageClient&) = delete;
    LanguageClient& operator=(const LanguageClient&) = delete;

    /// Creates the PacketHandler; call once the client is held in shared ownership.
    void init();
    /// Serves messages until standard input has ended for good (status 0) or "exit" was
    /// handled (the status it asks for); returns the process's exit status.
    int run();
    /// Writes one framed text and flushes; an empty text writes nothing. Always true.
    bool send(std::string_view framed);
    /// True when input is already waiting to be read (in the stream's buffer or, for a
    /// pipe or file, in the system's), so reading would not block.
    bool input_waiting() const;

    /// The digits after the first "Content-Length: " of a header line that has digits
    /// after it; -1 when there is none or the number does not fit in 32 bits.
    static int64_t parse_content_length(std::string_view header);

private:
    enum class ReadOutcome { Paused, InputEnded, ExitRequested };

    /// One frame's header block, as far as it was read.
    struct FrameHeader {
        /// How the block ended: at its blank line, at an empty first line, or with input.
        enum class End { Blank, EmptyLine, InputEnded };
        End end = End::InputEnded;
        std::string first_line;
        /// The first usable Content-Length of its lines; -1 when none has one.
        int64_t length = -1;
    };

    static std::istream& defaultInput();
    static std::ostream& defaultOutput();

    /// Reads and handles frames until a header line is empty, input ends or "exit" was
    /// handled.
    ReadOutcome read_messages();
    /// Reads the header block of the next frame.
    static FrameHeader read_header(std::streambuf& in);
    /// Reads the body that `header` announces and handles it: a body without a usable
    /// length is not read, and one beyond MAX_CONTENT_LENGTH is skipped unread. False when
    /// input ended while a body was skipped.
    bool read_body(std::streambuf& in, const FrameHeader& header);
    void handle_packet();

    std::istream& input;
    std::ostream& output;
    std::string buffer;
    std::shared_ptr<PacketHandler> packet_handler;
};

} // namespace brevant
