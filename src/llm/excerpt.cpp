// The first bytes of an outside text, made safe to log and to send.
#include "llm/excerpt.h"

#include <nlohmann/json.hpp>

namespace brevant {

std::string excerpt(std::string_view text, size_t limit) {
    using nlohmann::json;
    bool cut = text.size() > limit;
    // The JSON library's replacing serialiser is the one UTF-8 check at hand: a round trip
    // through it turns every invalid byte into U+FFFD and keeps everything else.
    std::string quoted = json(std::string(text.substr(0, limit)))
                             .dump(-1, ' ', false, json::error_handler_t::replace);
    std::string result = json::parse(quoted).get<std::string>();
    if (cut)
        result += "...";
    return result;
}

} // namespace brevant
