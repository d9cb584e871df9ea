// Reads back what the server wrote: the bodies of the framed messages, parsed.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace brevant::testing {

/// The bodies of the frames written so far, parsed; the stream is emptied.
inline std::vector<nlohmann::json> take_frames(std::ostringstream& output) {
    std::string data = output.str();
    output.str({});
    std::vector<nlohmann::json> bodies;
    size_t at = 0;
    while (at < data.size()) {
        size_t separator = data.find("\r\n\r\n", at);
        EXPECT_NE(separator, std::string::npos);
        if (separator == std::string::npos)
            break;
        size_t length = std::stoul(data.substr(at + 16, separator - at - 16));
        bodies.push_back(nlohmann::json::parse(data.substr(separator + 4, length)));
        at = separator + 4 + length;
    }
    return bodies;
}

} // namespace brevant::testing
