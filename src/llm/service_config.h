// Where the assistant's requests go and the credential they carry, read from the
// environment each time a request is sent.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brevant {

constexpr std::string_view API_KEY_VARIABLE = "OPENAI_API_KEY";
constexpr std::string_view BASE_URL_VARIABLE = "OPENAI_BASE_URL";
constexpr std::string_view DEFAULT_BASE_URL = "https://api.openai.com/v1";
constexpr std::string_view CHAT_COMPLETIONS_PATH = "/chat/completions";

struct ServiceConfig {
    /// The base URL (without trailing "/") followed by CHAT_COMPLETIONS_PATH.
    std::string url;
    /// The bearer token. Never logged.
    std::string token;
};

/// Reads OPENAI_API_KEY and OPENAI_BASE_URL. Empty, with `error` telling the user what to
/// set, when there is no usable key or the endpoint is not an http(s) URL; the key's value
/// never appears in `error`.
std::optional<ServiceConfig> read_service_config(std::string& error);

} // namespace brevant
