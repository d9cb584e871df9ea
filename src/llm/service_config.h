// Where the assistant's requests go and the credential they carry, read from the
// environment each time a request is sent.
#pragma once

#include <string>
#include <string_view>

#include <expected.hpp>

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

/// Reads OPENAI_API_KEY and OPENAI_BASE_URL. The error, when there is no usable key or the
/// endpoint is not an http(s) URL, tells the user what to set; the key's value never
/// appears in it.
nonstd::expected<ServiceConfig, std::string> read_service_config();

} // namespace brevant
