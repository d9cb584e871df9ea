// Reads the assistant's endpoint and credential from the environment.
#include "llm/service_config.h"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

namespace brevant {

namespace {

std::string_view environment(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    return value ? std::string_view(value) : std::string_view();
}

bool has_control_character(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

} // namespace

std::optional<ServiceConfig> read_service_config(std::string& error) {
    std::string_view token = environment(API_KEY_VARIABLE);
    if (token.empty()) {
        error = fmt::format("{} is not set; set it to an OpenAI API key in the environment the "
                            "server is started from (and {} to use another endpoint)",
                            API_KEY_VARIABLE, BASE_URL_VARIABLE);
        return std::nullopt;
    }
    // A line break in the key would end the header line and let the rest of the variable
    // through as a header of its own.
    if (has_control_character(token)) {
        error = fmt::format("{} holds a line break or another control character; set it to "
                            "the bare API key",
                            API_KEY_VARIABLE);
        return std::nullopt;
    }

    std::string_view base = environment(BASE_URL_VARIABLE);
    if (base.empty())
        base = DEFAULT_BASE_URL;
    // "https://host/v1/" means the same as "https://host/v1".
    while (base.size() > 1 && base.back() == '/')
        base.remove_suffix(1);

    return ServiceConfig{fmt::format("{}{}", base, CHAT_COMPLETIONS_PATH), std::string(token)};
}

} // namespace brevant
