// Reads a streamed chat-completions answer, an event stream ("text/event-stream"), into
// answer text, whatever the sizes of the reads it arrives in.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brevant {

/// The most bytes held for one event (its data lines and the line in progress). A larger
/// event is dropped with a log line; the events after it are read as usual.
constexpr size_t MAX_LEFTOVER = 1024 * 1024;

/// Lines end at LF, CRLF or CR; a blank line ends an event; the "data:" lines of an event
/// are joined with LF and read as one JSON value, whose choices[0].delta.content is the
/// event's text. Comments and the other fields are ignored, and "data: [DONE]" ends the
/// answer. A malformed event is logged, skipped and counted as lost. Any split of the same
/// bytes into reads gives the same text and the same count.
class EventStreamParser {
public:
    /// Reads the next bytes of the stream and appends the text of every event they
    /// complete to `answer`.
    void feed(std::string_view bytes, std::string& answer);
    /// The stream has ended: an event that lacks only its blank line (or the end of its
    /// last line) is read as if it were complete, so that nothing received is left out.
    void finish(std::string& answer);
    /// True once "data: [DONE]" has been read; later bytes are ignored.
    bool done() const {
        return ended;
    }
    /// True once one event has been read whole: "[DONE]", or a JSON value of the answer's
    /// shape (with or without text). Bytes that are no event stream give none.
    bool read_an_event() const {
        return ended || events_read > 0;
    }
    /// The events whose text, if they had any, is missing from the answer: skipped as
    /// malformed or dropped as too large. Each is counted once, however its bytes were split.
    size_t lost_events() const {
        return events_lost;
    }

private:
    /// Keeps part of the line in progress, or drops the event when it grows too large.
    void keep(std::string_view part);
    void take_line(std::string_view line, std::string& answer);
    void end_event(std::string& answer);
    /// True when the event was of the answer's shape.
    bool read_event(std::string& answer) const;

    std::string line;          // the line in progress, when it spans reads
    std::string data;          // the data lines of the event in progress, joined with LF
    bool has_data = false;     // one "data" line seen (it may have been empty)
    bool after_cr = false;     // the last read ended in CR: a LF first in the next is its end
    bool dropping = false;     // the event in progress is too large and is being skipped
    bool dropped_line = false; // bytes of the line in progress were skipped
    bool ended = false;        // "[DONE]" read
    size_t events_read = 0;    // events of the answer's shape, "[DONE]" aside
    size_t events_lost = 0;    // events skipped or dropped
};

} // namespace brevant
