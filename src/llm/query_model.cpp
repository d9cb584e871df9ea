// One streamed chat-completions transfer through libcurl's easy interface.
#include <exception>
#include <memory>
#include <string>

#include <curl/curl.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "llm/chat_request.h"
#include "llm/llm_client.h"
#include "llm/service_config.h"

namespace brevant {

namespace {

struct EasyCleanup {
    void operator()(CURL* handle) const {
        curl_easy_cleanup(handle);
    }
};
struct HeadersCleanup {
    void operator()(curl_slist* headers) const {
        curl_slist_free_all(headers);
    }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;
using HeaderList = std::unique_ptr<curl_slist, HeadersCleanup>;

/// Appends one header line; the list is freed whole when an append fails.
bool append_header(HeaderList& headers, const std::string& line) {
    curl_slist* extended = curl_slist_append(headers.get(), line.c_str());
    if (!extended)
        return false;
    headers.release();
    headers.reset(extended);
    return true;
}

} // namespace

bool LLMClient::query_model(const LLMRequest& request, std::string& error) {
    // Read on every request, so that nothing of the key lives longer than a transfer.
    std::optional<ServiceConfig> service = read_service_config(error);
    if (!service)
        return false;

    // Declared before the handle so that the handle is released first.
    HeaderList headers;
    EasyHandle handle(curl_easy_init());
    if (!handle) {
        error = "Failed to initialize CURL.";
        return false;
    }

    try {
        if (!append_header(headers, "Content-Type: application/json") ||
            !append_header(headers, "Authorization: Bearer " + service->token)) {
            error = "Failed to initialize CURL.";
            return false;
        }

        complete_response.clear();
        leftover.clear();
        transfer_error.reset();

        ChatRequest chat = make_chat_request(request);

        CURL* curl = handle.get();
        curl_easy_setopt(curl, CURLOPT_URL, service->url.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, chat.body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(chat.body.size()));
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &LLMClient::write_callback);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(TRANSFER_TIMEOUT.count()));

        CURLcode result = curl_easy_perform(curl);
        handle.reset();
        headers.reset();

        // An error raised while parsing stopped the transfer; it, not the write error that
        // stopping causes, is the reason.
        if (transfer_error) {
            error = "Failed to Q&A with error: " + *transfer_error;
            return false;
        }
        if (result != CURLE_OK) {
            error = std::string("Failed to perform CURL request: ") + curl_easy_strerror(result);
            return false;
        }

        spdlog::info("Complete str: {}", complete_response);
        if (eof_callback)
            (*eof_callback)(complete_response, chat.user_message);
        return true;
    }
    catch (const std::exception& raised) {
        error = std::string("Failed to Q&A with error: ") + raised.what();
        return false;
    }
}

} // namespace brevant
