// Counting UTF-16 code units of UTF-8 text, and mending text that is not UTF-8.
#include "project/utf8.h"

namespace brevant {

namespace {

constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD"; // U+FFFD

bool in(unsigned char byte, unsigned char low, unsigned char high) {
    return byte >= low && byte <= high;
}

} // namespace

size_t utf8_sequence_length(std::string_view text) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    // The range of the second byte depends on the lead byte; every further byte is a plain
    // continuation byte.
    size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (in(lead, 0xC2, 0xDF)) {
        length = 2;
    }
    else if (in(lead, 0xE0, 0xEF)) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    }
    else if (in(lead, 0xF0, 0xF4)) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    }
    if (length == 0 || text.size() < length || !in(byte(1), low, high))
        return 0;
    for (size_t i = 2; i < length; ++i) {
        if (!in(byte(i), 0x80, 0xBF))
            return 0;
    }
    return length;
}

uint64_t utf16_length(std::string_view text) {
    uint64_t units = 0;
    while (!text.empty()) {
        const size_t length = utf8_sequence_length(text);
        // A character beyond U+FFFF (four bytes) takes a surrogate pair.
        units += length == 4 ? 2 : 1;
        text.remove_prefix(length == 0 ? 1 : length);
    }
    return units;
}

std::string valid_utf8(std::string_view text) {
    // Nearly every text is valid already: runs of valid text are copied whole, and only the
    // bytes between them are mended.
    std::string valid;
    valid.reserve(text.size());
    size_t run = 0; // start of the run of valid text not copied yet
    for (size_t at = 0; at < text.size();) {
        const size_t length = utf8_sequence_length(text.substr(at));
        if (length > 0) {
            at += length;
            continue;
        }
        valid += text.substr(run, at - run);
        valid += REPLACEMENT_CHARACTER;
        run = ++at;
    }
    valid += text.substr(run);
    return valid;
}

} // namespace brevant
