// Reads the assistant's endpoint and credential from the environment.
#include "llm/service_config.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>

#include <curl/curl.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "llm/curl_owned.h"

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

/// One part of a parsed URL, empty when it has none.
std::string url_part(CURLU* url, CURLUPart which) {
    char* text = nullptr;
    if (curl_url_get(url, which, &text, 0) != CURLUE_OK)
        return {};
    CurlText owned(text);
    return std::string(text);
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

/// "localhost", 127.0.0.0/8 or ::1 (written "[::1]" in a URL).
bool is_loopback(const std::string& host) {
    if (lower(host) == "localhost")
        return true;
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (host.size() > 2 && host.front() == '[' && host.back() == ']' &&
        ::inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

/// Refuses every scheme but http and https before anything is sent (a "file:" endpoint
/// would have libcurl read a local file as the answer). Warns once per request about a
/// plain-http endpoint elsewhere than on this machine: the key would travel in clear.
nonstd::expected<void, std::string> check_endpoint(const std::string& url_text) {
    UrlHandle url(curl_url());
    if (!url)
        return nonstd::make_unexpected(std::string("Failed to initialize CURL."));
    // Any scheme is parsed, so that the refusal below names it whatever it is.
    CURLUcode parsed =
        curl_url_set(url.get(), CURLUPART_URL, url_text.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (parsed != CURLUE_OK)
        return nonstd::make_unexpected(
            fmt::format("{} is not a usable URL ({}); set it to an http:// or https:// URL",
                        BASE_URL_VARIABLE, curl_url_strerror(parsed)));
    std::string scheme = lower(url_part(url.get(), CURLUPART_SCHEME));
    if (scheme != "http" && scheme != "https")
        return nonstd::make_unexpected(fmt::format(
            "{} uses the scheme \"{}\"; only http:// and https:// endpoints are allowed",
            BASE_URL_VARIABLE, scheme));
    std::string host = url_part(url.get(), CURLUPART_HOST);
    if (scheme == "http" && !is_loopback(host))
        spdlog::warn("The assistant endpoint {} is plain http on another machine: the API key "
                     "travels unencrypted",
                     host);
    return {};
}

} // namespace

nonstd::expected<ServiceConfig, std::string> read_service_config() {
    std::string_view token = environment(API_KEY_VARIABLE);
    if (token.empty())
        return nonstd::make_unexpected(
            fmt::format("{} is not set; set it to an OpenAI API key in the environment the "
                        "server is started from (and {} to use another endpoint)",
                        API_KEY_VARIABLE, BASE_URL_VARIABLE));
    // A line break in the key would end the header line and let the rest of the variable
    // through as a header of its own.
    if (has_control_character(token))
        return nonstd::make_unexpected(
            fmt::format("{} holds a line break or another control character; set it to the "
                        "bare API key",
                        API_KEY_VARIABLE));

    std::string_view base = environment(BASE_URL_VARIABLE);
    if (base.empty())
        base = DEFAULT_BASE_URL;
    // "https://host/v1/" means the same as "https://host/v1".
    while (base.size() > 1 && base.back() == '/')
        base.remove_suffix(1);

    std::string url = fmt::format("{}{}", base, CHAT_COMPLETIONS_PATH);
    if (auto usable = check_endpoint(url); !usable)
        return nonstd::make_unexpected(std::move(usable.error()));
    return ServiceConfig{std::move(url), std::string(token)};
}

} // namespace brevant
