// A stand-in chat-completions service for the assistant's tests.
#include "llm/stand_in_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace brevant::testing {

namespace {

using namespace std::chrono_literals;

// Passes each byte through unsigned char, since std::tolower is undefined for negative values
// other than EOF.
std::string lower(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

// send may write only part of the data, so it loops; MSG_NOSIGNAL makes a closed peer fail the
// call instead of raising SIGPIPE and ending the test process.
bool send_all(int connection, std::string_view data) {
    while (!data.empty()) {
        ssize_t sent = ::send(connection, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
}

/// Reads until `buffer` holds at least `size` bytes; false when the peer closed.
bool receive_until(int connection, std::string& buffer, size_t size) {
    // buffer may already hold body bytes read along with the head; they count toward size.
    char chunk[4096];
    while (buffer.size() < size) {
        ssize_t got = ::recv(connection, chunk, sizeof chunk, 0);
        if (got <= 0)
            return false;
        buffer.append(chunk, static_cast<size_t>(got));
    }
    return true;
}

/// Reads until the end of the header section; the position after it, or npos.
size_t receive_head(int connection, std::string& buffer) {
    char chunk[4096];
    for (;;) {
        // The buffer is searched before each read, so a head already received is found without
        // another recv; end + 4 is where the body starts.
        size_t end = buffer.find("\r\n\r\n");
        if (end != std::string::npos)
            return end + 4;
        ssize_t got = ::recv(connection, chunk, sizeof chunk, 0);
        if (got <= 0)
            return std::string::npos;
        buffer.append(chunk, static_cast<size_t>(got));
    }
}

// The first line is the request line; each later line is split at its first colon, with leading
// blanks removed from the value; the loop stops at the empty line closing the head, and header
// order and repeats are kept.
ReceivedRequest parse_head(std::string_view head) {
    ReceivedRequest request;
    size_t line_end = head.find("\r\n");
    request.request_line = std::string(head.substr(0, line_end));
    size_t start = line_end + 2;
    while (start < head.size()) {
        size_t end = head.find("\r\n", start);
        if (end == std::string_view::npos || end == start)
            break;
        std::string_view line = head.substr(start, end - start);
        size_t colon = line.find(':');
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ')
            value.remove_prefix(1);
        request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
        start = end + 2;
    }
    return request;
}

// Only three statuses get their phrase; every other, 429 included, gets "Status".
std::string_view reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 308: return "Permanent Redirect";
        case 401: return "Unauthorized";
        default: return "Status";
    }
}

} // namespace

// Compares names without regard to case and returns the first match, or nullopt when no header has
// the name.
std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (lower(key) == lower(name))
            return value;
    }
    return std::nullopt;
}

StandInServer::StandInServer() {
    // Port 0 lets the system pick a free port, read back through getsockname; any failure throws
    // before the serving thread exists.
    listen_socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (listen_socket < 0 ||
        ::bind(listen_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_socket, 8) != 0 ||
        ::getsockname(listen_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("stand-in server: cannot listen on 127.0.0.1");
    listen_port = ntohs(address.sin_port);
    // Started last, once listen_socket and listen_port are set.
    thread = std::thread([this] { serve(); });
}

StandInServer::~StandInServer() {
    // serve checks stopping every 20 ms and pause_for every 5 ms, so join returns soon even during
    // a long reply; the socket is closed only after the thread stops using it.
    stopping = true;
    thread.join();
    ::close(listen_socket);
}

std::string StandInServer::base_url() const {
    return "http://127.0.0.1:" + std::to_string(listen_port) + "/v1";
}

void StandInServer::add_reply(StandInReply reply) {
    std::lock_guard lock(mutex);
    // Each connection takes the oldest reply still queued.
    replies.push_back(std::move(reply));
}

std::vector<ReceivedRequest> StandInServer::requests() const {
    std::lock_guard lock(mutex);
    // Returns a copy taken under the lock, so tests can read it while serving goes on.
    return received;
}

bool StandInServer::wait_for_requests(size_t count, std::chrono::milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // Polls every 5 ms and releases the lock between polls, so serve can record the request being
    // waited for.
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard lock(mutex);
            if (received.size() >= count)
                return true;
        }
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

uint16_t StandInServer::closed_port() {
    // Bound and closed again without listening: nothing answers on it afterwards.
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    // The port the system picked for the probe socket.
    return ntohs(address.sin_port);
}

void StandInServer::serve() {
    // Serves one connection at a time; a second connection waits in the listen backlog until the
    // first is finished.
    while (!stopping) {
        pollfd waiting{listen_socket, POLLIN, 0};
        if (::poll(&waiting, 1, 20) <= 0)
            continue;
        int connection = ::accept(listen_socket, nullptr, nullptr);
        if (connection < 0)
            continue;
        serve_connection(connection);
        ::close(connection);
    }
}

StandInReply StandInServer::next_reply() {
    std::lock_guard lock(mutex);
    // With nothing queued, the default StandInReply is sent.
    if (replies.empty())
        return StandInReply{};
    StandInReply reply = std::move(replies.front());
    replies.pop_front();
    return reply;
}

bool StandInServer::pause_for(std::chrono::milliseconds duration) const {
    auto deadline = std::chrono::steady_clock::now() + duration;
    // Sleeps in steps of at most 5 ms and gives false once stopping is set, so a 30 s pause ends
    // within a step of teardown.
    while (std::chrono::steady_clock::now() < deadline) {
        if (stopping)
            return false;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            5ms, deadline - std::chrono::steady_clock::now()));
    }
    return !stopping;
}

void StandInServer::serve_connection(int connection) {
    // Sends each small block at once instead of letting TCP hold it back to join it with later
    // data.
    int on = 1;
    ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

    std::string buffer;
    size_t head_end = receive_head(connection, buffer);
    if (head_end == std::string::npos)
        return;
    ReceivedRequest request = parse_head(std::string_view(buffer).substr(0, head_end));
    // Stamped once the head is complete; tests compare these times to check the gap between
    // requests.
    request.arrival = std::chrono::steady_clock::now();
    // libcurl may wait for this answer before sending the body, so it is given at once.
    if (auto expect = request.header("Expect"); expect && lower(*expect) == "100-continue")
        send_all(connection, "HTTP/1.1 100 Continue\r\n\r\n");
    // A request without Content-Length is taken as having no body.
    size_t body_length = std::stoul(request.header("Content-Length").value_or("0"));
    if (!receive_until(connection, buffer, head_end + body_length))
        return;
    request.body = buffer.substr(head_end, body_length);
    {
        std::lock_guard lock(mutex);
        // Recorded before the reply is taken or sent, so requests() shows it while a long reply is
        // still running.
        received.push_back(std::move(request));
    }

    StandInReply reply = next_reply();
    // The reply closes the connection, so without cut the body ends when the socket is closed.
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                       std::string(reason(reply.status)) +
                       "\r\nContent-Type: " + reply.content_type + "\r\nConnection: close\r\n";
    for (const std::string& line : reply.headers)
        head += line + "\r\n";
    if (reply.cut) {
        // Announces 1000 bytes more than the blocks hold: blocks of 20 and 30 bytes give
        // Content-Length 1050, so the reply ends short.
        size_t length = 1000;
        for (const std::string& block : reply.blocks)
            length += block.size();
        head += "Content-Length: " + std::to_string(length) + "\r\n";
    }
    head += "\r\n";
    if (!send_all(connection, head))
        return;
    // A pause comes before each block; when stopping is set, the reply is abandoned and the
    // connection closed.
    for (size_t i = 0; i < reply.blocks.size(); ++i) {
        // The pause keeps two blocks from reaching the client in one read.
        if (!pause_for(reply.pause) || !send_all(connection, reply.blocks[i]))
            return;
    }
    // Lets the last block arrive on its own before the end of the stream.
    pause_for(reply.pause);
}

} // namespace brevant::testing
