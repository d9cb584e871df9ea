// The transport: reads framed JSON-RPC messages from standard input, hands each to the
// dispatcher, and writes framed replies and notifications to standard output.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <istream>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

namespace brevant {

class PacketHandler;

/// Frames a message: "Content-Length: N\r\n\r\n" and the compact JSON text. Empty when
/// the message cannot be serialised (a string that is not valid UTF-8).
std::string frame_message(const nlohmann::json& message);
/// Frames a message already written as compact JSON text.
std::string frame_text(std::string_view text);

// Thread contract:
// - run() starts the reader thread, which alone reads standard input: it reads each frame,
//   parses its body, lets the PacketHandler follow it (answer_ahead) and queues it in
//   `inbox`, with what the main thread must log for frames it could not use, in input
//   order. It ends after queuing "exit" or the end of input, so that the main thread,
//   which stops on either, can join it.
// - The main thread takes the queued messages one at a time and dispatches them; while it
//   waits for one, with nothing queued, it is idle, which the reader thread is told, so
//   that definition requests are answered ahead only while the main thread is busy.
// - `inbox`, `more_input` and `main_idle` are guarded by `inbox_mutex`; `inbox_ready` is
//   signalled whenever one of them changes in a way the other thread waits for.
// - send() is called from the main thread, the reader thread and the assistant's worker
//   thread. It writes and flushes each framed message under one process-wide output
//   mutex, so frames never interleave. Framing happens before the lock.
// - Other objects reach the client only through weak references (see PacketHandler).
// Why a thread of its own: the compile runs on the main thread and the project belongs to
// it; reading on another thread lets a definition request be answered while a compile
// runs, from what the last compile left (EarlyDefinitions), without touching either.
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
    /// True when a message has been read and waits to be handled, or input waiting to be
    /// read (in the stream's buffer or, for a pipe or file, in the system's) is being read.
    bool input_waiting() const;

    /// The digits after the first "Content-Length: " of a header line that has digits
    /// after it; -1 when there is none or the number does not fit in 32 bits.
    static int64_t parse_content_length(std::string_view header);

private:
    /// What the reader thread hands the main thread, in input order.
    struct Inbound {
        enum class Kind {
            Message,     // a frame's body: `message` when it parsed, else `text`
            Error,       // a frame that could not be used: `text` is logged at error
            EmptyHeader, // an empty header line
            InputEnded,
        };
        Kind kind = Kind::InputEnded;
        std::string text;
        std::optional<nlohmann::json> message;
        uint64_t seq = 0;
    };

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

    /// The reader thread: reads frames until "exit" or the end of input.
    void read_ahead();
    /// Reads the header block of the next frame.
    static FrameHeader read_header(std::streambuf& in);
    /// Reads the body that `header` announces: a body without a usable length is not read,
    /// and one beyond MAX_CONTENT_LENGTH is skipped unread. False when input ended while a
    /// body was skipped.
    bool read_body(std::streambuf& in, const FrameHeader& header, Inbound& read);
    /// Reader thread: queues `item` unless it is a request answered ahead; true when it
    /// was "exit".
    bool deliver(Inbound item, bool more);
    /// Queues `item`, if any, and tells the main thread whether more input is being read.
    void queue(std::optional<Inbound> item, bool more);

    /// input_waiting() with `inbox_mutex` held.
    bool messages_waiting() const;
    /// Main thread: the next item, doing the idle work first when nothing is waiting.
    Inbound next_inbound();
    void handle_packet(Inbound& item);

    std::istream& input;
    std::ostream& output;
    std::shared_ptr<PacketHandler> packet_handler;
    std::thread reader;

    mutable std::mutex inbox_mutex;
    std::condition_variable inbox_ready;
    std::deque<Inbound> inbox;
    /// The reader thread is reading a frame, or bytes were waiting after the last one.
    bool more_input = false;
    /// The main thread waits for a message and has no work of its own.
    bool main_idle = false;
};

} // namespace brevant
