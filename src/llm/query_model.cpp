// One streamed chat-completions transfer, run through libcurl's multi interface so that
// the client can stop it at once.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <curl/curl.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "llm/chat_request.h"
#include "llm/event_stream_parser.h"
#include "llm/excerpt.h"
#include "llm/llm_client.h"
#include "llm/curl_owned.h"
#include "llm/service_config.h"
#include "llm/service_error.h"

namespace brevant {

namespace {

/// Appends one header line; the list is freed whole when an append fails.
bool append_header(HeaderList& headers, const std::string& line) {
    curl_slist* extended = curl_slist_append(headers.get(), line.c_str());
    if (!extended)
        return false;
    headers.release();
    headers.reset(extended);
    return true;
}

/// libcurl's list of the protocols a transfer, and every redirect, may use.
constexpr const char* ALLOWED_PROTOCOLS = "http,https";

/// The longest wait for the service between two looks at the client's state; the
/// destructor's wake-up and the transfer's own timeout end a wait sooner.
constexpr int MAX_WAIT_MS = 1000;

/// True when a Content-Type names the event-stream media type, whatever its parameters.
bool is_event_stream(std::string_view content_type) {
    std::string_view media_type = content_type.substr(0, content_type.find(';'));
    while (!media_type.empty() && (media_type.back() == ' ' || media_type.back() == '\t'))
        media_type.remove_suffix(1);
    constexpr std::string_view EVENT_STREAM = "text/event-stream";
    return std::ranges::equal(media_type, EVENT_STREAM, [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
    });
}

/// What one transfer has received; lives in LLMClient::transfer's frame on the worker thread.
struct Transfer {
    CURL* handle;
    const std::optional<ChunkCallback>& chunk_callback;
    const std::atomic<bool>& running;
    EventStreamParser stream{};
    std::string complete_response{};
    // The reply's head, read when the first bytes of the body arrive (or after the
    // transfer, for a reply without a body).
    bool head_read = false;
    long status = 0;
    std::string content_type{};    // empty when the reply named none
    std::string redirect_target{}; // where a redirect leads; it is not followed
    // The first bytes of a body that is no event stream, for the message.
    std::string error_body{};
    // What went wrong inside the write callback; libcurl cannot carry an exception, so
    // transfer_failure reads it after the transfer has stopped.
    std::optional<std::string> error{};

    /// Reads the status and the headers that decide what the body is; once.
    void read_head() {
        if (head_read)
            return;
        head_read = true;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        const char* text = nullptr;
        if (curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &text) == CURLE_OK && text)
            content_type = text;
        text = nullptr;
        if (curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &text) == CURLE_OK && text)
            redirect_target = text;
    }
    bool succeeded() const {
        return status >= 200 && status < 300;
    }
    /// True when the body is read as an event stream: a success that says it is one, or
    /// says nothing of its type.
    bool streamed() const {
        return succeeded() && (content_type.empty() || is_event_stream(content_type));
    }

    /// Reads received bytes of the answer and hands the text they complete to the chunk
    /// callback.
    void feed(std::string_view bytes) {
        const size_t before = complete_response.size();
        stream.feed(bytes, complete_response);
        pass_on(before);
    }
    /// Reads what the end of the stream completes, and hands it on the same way.
    void finish() {
        const size_t before = complete_response.size();
        stream.finish(complete_response);
        pass_on(before);
    }

private:
    /// Hands the text added to the answer since `before` to the chunk callback.
    void pass_on(size_t before) const {
        if (chunk_callback && complete_response.size() > before)
            (*chunk_callback)(std::string_view(complete_response).substr(before));
    }
};

/// libcurl's write function, called once per received block. Never throws: an error is
/// kept in the transfer and stops it.
size_t write_callback(char* data, size_t size, size_t count, void* userdata) {
    auto& transfer = *static_cast<Transfer*>(userdata);
    size_t length = size * count;
    if (!transfer.running)
        return 0; // the client is stopping: nothing more is passed on
    try {
        transfer.read_head();
        // An error reply, a redirect, or a whole answer of another type is not an event
        // stream: its first bytes are kept for the message.
        if (!transfer.streamed()) {
            transfer.error_body.append(
                data, std::min(length, MAX_ERROR_BODY - transfer.error_body.size()));
            return length;
        }
        transfer.feed(std::string_view(data, length));
    }
    catch (const std::exception& error) {
        transfer.error = error.what();
        return 0; // taking fewer bytes than given stops the transfer
    }
    catch (...) {
        transfer.error = "unknown error while reading the answer";
        return 0;
    }
    return length;
}

/// The request's two header lines; empty when libcurl cannot make the list.
HeaderList request_headers(const std::string& token) {
    HeaderList headers;
    if (!append_header(headers, "Content-Type: application/json") ||
        !append_header(headers, "Authorization: Bearer " + token))
        return {};
    return headers;
}

/// Where the request goes, what it sends, and where its answer goes.
void set_options(CURL* curl, const std::string& url, curl_slist* headers, const std::string& body,
                 Transfer& transfer) {
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, ALLOWED_PROTOCOLS);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, ALLOWED_PROTOCOLS);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &write_callback);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(TRANSFER_TIMEOUT.count()));
    // A redirect is reported, not followed: following one would send the key to wherever
    // the service points, and a 301 or 302 would turn the POST into a GET.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // A transfer stopped while its host name is being looked up does not wait for the
    // lookup to end.
    curl_easy_setopt(curl, CURLOPT_QUICK_EXIT, 1L);
    // Each transfer has its own connection, as when each ran on its own easy handle; the
    // multi handle keeps none open between requests.
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
}

/// Why a transfer that has ended brought no whole answer; nothing when it did.
nonstd::expected<void, RequestFailure> transfer_failure(const Transfer& transfer, CURLcode result) {
    // Stopped by the client: the write error or abort that stopping causes is no reason to
    // tell. A transfer that ended whole before the stop is still delivered.
    if (result != CURLE_OK && !transfer.running)
        return nonstd::make_unexpected(RequestFailure{"Stopped: the server is ending", true});
    // An error raised while reading stopped the transfer; it, not the write error that
    // stopping causes, is the reason.
    if (transfer.error)
        return nonstd::make_unexpected(
            RequestFailure{"Failed to Q&A with error: " + *transfer.error});
    if (result != CURLE_OK)
        return nonstd::make_unexpected(RequestFailure{
            std::string("Failed to perform CURL request: ") + curl_easy_strerror(result)});
    return {};
}

/// Why a transfer that ended whole brought no answer: a status other than success, a body
/// of another type than an event stream, or a stream without a single event. Nothing when
/// the answer is one.
std::optional<std::string> answer_failure(const Transfer& transfer, std::string_view api_key) {
    if (!transfer.succeeded()) {
        std::string message = service_error_message(transfer.status, transfer.error_body, api_key);
        if (!transfer.redirect_target.empty()) {
            message += fmt::format(" (a redirect to {}, not followed)",
                                   excerpt(transfer.redirect_target, MAX_ERROR_MESSAGE));
            blank_out_key(message, api_key);
        }
        return message;
    }
    if (!transfer.streamed())
        return fmt::format("The assistant service answered HTTP {} with {}, not an event stream",
                           transfer.status, excerpt(transfer.content_type, MAX_ERROR_MESSAGE));
    if (!transfer.stream.read_an_event())
        return fmt::format("The assistant service answered HTTP {} without any stream event",
                           transfer.status);
    return std::nullopt;
}

/// What the user is told of an answer that arrived without `lost` of its events.
std::string lost_events_warning(size_t lost) {
    return fmt::format(
        "Part of the assistant's answer was dropped: {} stream event{} from the service could "
        "not be read",
        lost, lost == 1 ? "" : "s");
}

} // namespace

CURLcode LLMClient::perform(CURL* handle) {
    CURLM* multi = transfers.get();
    if (!multi || curl_multi_add_handle(multi, handle) != CURLM_OK)
        return CURLE_FAILED_INIT;
    CURLcode result = CURLE_ABORTED_BY_CALLBACK;
    while (running) {
        int active = 0;
        CURLMcode code = curl_multi_perform(multi, &active);
        if (code == CURLM_OK && active == 0) {
            int queued = 0;
            const CURLMsg* done = curl_multi_info_read(multi, &queued);
            result = done && done->msg == CURLMSG_DONE ? done->data.result : CURLE_FAILED_INIT;
            break;
        }
        // Returns when the service sends or can be sent to, at the transfer's timeout, or
        // when the destructor wakes it.
        if (code == CURLM_OK)
            code = curl_multi_poll(multi, nullptr, 0, MAX_WAIT_MS, nullptr);
        if (code != CURLM_OK) {
            spdlog::error("Assistant transfer: {}", curl_multi_strerror(code));
            result = CURLE_FAILED_INIT;
            break;
        }
    }
    curl_multi_remove_handle(multi, handle);
    return result;
}

bool LLMClient::query_model(const LLMRequest& request, std::string& error) {
    auto answered = answer(request);
    if (!answered)
        error = std::move(answered.error().message);
    return answered.has_value();
}

nonstd::expected<void, RequestFailure> LLMClient::answer(const LLMRequest& request) {
    // Read on every request, so that nothing of the key lives longer than a transfer.
    auto service = read_service_config();
    if (!service)
        return nonstd::make_unexpected(RequestFailure{std::move(service.error())});
    try {
        return transfer(request, *service);
    }
    catch (const std::exception& raised) {
        return nonstd::make_unexpected(
            RequestFailure{std::string("Failed to Q&A with error: ") + raised.what()});
    }
}

nonstd::expected<void, RequestFailure> LLMClient::transfer(const LLMRequest& request,
                                                           const ServiceConfig& service) {
    // Declared before the handle so that the handle is released first.
    HeaderList headers = request_headers(service.token);
    EasyHandle handle(curl_easy_init());
    if (!handle || !headers)
        return nonstd::make_unexpected(RequestFailure{"Failed to initialize CURL."});

    const ChatRequest chat = make_chat_request(request);
    Transfer transfer{handle.get(), chunk_callback, running};
    set_options(handle.get(), service.url, headers.get(), chat.body, transfer);
    const CURLcode result = perform(handle.get());
    // A reply without a body has not been looked at yet.
    transfer.read_head();
    handle.reset();
    headers.reset();
    if (auto ended = transfer_failure(transfer, result); !ended)
        return ended;

    if (transfer.streamed())
        transfer.finish();
    spdlog::info("Complete str: {}", transfer.complete_response);
    std::optional<std::string> failure = answer_failure(transfer, service.token);
    // An answer with events lost from it (each logged where it was lost) is told once, after
    // its last chunk and before its end, so that the editor can show the warning with the
    // answer. A stream of lost events only is no answer: its failure alone is told.
    if (!failure && transfer.stream.lost_events() > 0) {
        const std::string warning = lost_events_warning(transfer.stream.lost_events());
        spdlog::warn("{}", warning);
        if (warning_callback)
            (*warning_callback)(warning);
    }
    // A transfer that ended whole ends with the answer, empty when the service sent none,
    // as it always has; what made it no answer is told after it.
    if (eof_callback)
        (*eof_callback)(transfer.complete_response, chat.user_message);
    if (failure)
        return nonstd::make_unexpected(RequestFailure{std::move(*failure)});
    return {};
}

} // namespace brevant
