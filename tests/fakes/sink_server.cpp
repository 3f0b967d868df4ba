/*
 * Implements a keep-alive HTTP/1.1 sink with a raw socket listener and one thread per connection.
 * The acceptor thread records each client port and adds a Connection to a std::list. Each
 * connection thread loops over requests: it reads the head, discards exactly Content-Length body
 * bytes, and replies. Finished connections are joined and closed by sweep on the next accept or by
 * the destructor, and the atomic counters are shared across all threads.
 */
#include "fakes/sink_server.hpp"

#include "core/text.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace orvanta::test {

namespace {

constexpr std::size_t read_size = 64 * 1024;
constexpr std::size_t longest_head = 64 * 1024;

// Only the closing reply carries Connection: close; ok_reply leaves the connection open for the
// next request.
constexpr std::string_view ok_reply =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
constexpr std::string_view closing_reply =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
constexpr std::string_view no_length_reply =
    "HTTP/1.1 411 Length Required\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view bad_request_reply =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view go_on = "HTTP/1.1 100 Continue\r\n\r\n";

ssize_t receive(int fd, char* data, std::size_t size)
{
    ssize_t got;
    do got = ::recv(fd, data, size, 0);
    while (got < 0 && errno == EINTR);
    return got;
}

bool send_all(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// The lower-cased value of the first header named `name` in a request head;
// empty when there is none.
std::string header(std::string_view head, std::string_view name)
{
    // The search starts at the first CRLF, so the request line is skipped. `name` must already be
    // lower case. The head's final blank line gives an empty line without a colon, and that line
    // is ignored.
    for (auto at = head.find("\r\n"); at != std::string_view::npos;) {
        const auto start = at + 2;
        at = head.find("\r\n", start);
        const auto line = head.substr(start, at == std::string_view::npos ? at : at - start);
        const auto colon = line.find(':');
        if (colon != std::string_view::npos && text::ascii_lower(line.substr(0, colon)) == name)
            return text::ascii_lower(text::trim(line.substr(colon + 1)));
    }
    return {};
}

// The body length a request head announces: 0 without one, nullopt when
// it is not a number.
std::optional<std::uint64_t> content_length(std::string_view head)
{
    const auto value = header(head, "content-length");
    if (value.empty()) return 0;
    std::uint64_t length = 0;
    // A value that has trailing junk, such as "12abc", or that overflows 64 bits becomes nullopt
    // and gets a 400.
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
    return length;
}

} // namespace

SinkServer::SinkServer()
{
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throw std::runtime_error("the sink server could not make a socket");
    const int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // Leaving sin_port at zero asks for an ephemeral port, and getsockname then reports which one
    // was given.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, SOMAXCONN) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listener_);
        throw std::runtime_error("the sink server could not listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

SinkServer::~SinkServer()
{
    // Shutting the listening socket down wakes the blocked accept().
    ::shutdown(listener_, SHUT_RDWR);
    // The acceptor is joined before connections_ is touched, so no connection can be added during
    // teardown. All connections are shut down first so their blocked recv calls return, and then
    // each thread is joined.
    acceptor_.join();
    ::close(listener_);
    for (auto& connection : connections_) ::shutdown(connection.fd, SHUT_RDWR);
    for (auto& connection : connections_) {
        connection.thread.join();
        ::close(connection.fd);
    }
}

std::string SinkServer::url(std::string_view path) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::size_t SinkServer::client_ports() const
{
    std::lock_guard lock(mutex_);
    return ports_.size();
}

void SinkServer::accept_loop()
{
    for (;;) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int fd = ::accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (fd < 0) {
            // Interrupted or aborted accepts are retried. Any other error, such as the one after
            // the destructor's shutdown, ends the loop.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        // Replies go out in one write, but a "100 Continue" before them must
        // not hold them back behind Nagle's algorithm.
        const int yes = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        // sweep takes mutex_ itself, so it runs before the lock below.
        sweep();
        ++connections_accepted_;
        std::lock_guard lock(mutex_);
        ports_.insert(ntohs(peer.sin_port));
        // A std::list keeps each Connection's address fixed while sweep erases others, and the
        // thread relies on that through its captured reference.
        auto& connection = connections_.emplace_back();
        connection.fd = fd;
        connection.thread = std::thread([this, &connection] {
            serve(connection.fd);
            // Ends the connection for the client now; the descriptor is closed when swept.
            ::shutdown(connection.fd, SHUT_RDWR);
            connection.done = true;
        });
    }
}

// A connection's descriptor is closed only here or in the destructor, after
// its thread has ended, so shutting it down can never hit a reused number.
void SinkServer::sweep()
{
    std::lock_guard lock(mutex_);
    std::erase_if(connections_, [](Connection& connection) {
        if (!connection.done) return false;
        connection.thread.join();
        ::close(connection.fd);
        return true;
    });
}

void SinkServer::serve(int fd)
{
    std::vector<char> buffer(read_size);
    std::string pending; // read past the previous request
    for (;;) {
        std::size_t end;
        while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
            // Only a head longer than 64 KiB without its blank line is refused. In that case the
            // connection just closes.
            if (pending.size() > longest_head) return;
            const ssize_t got = receive(fd, buffer.data(), buffer.size());
            if (got <= 0) return;
            pending.append(buffer.data(), static_cast<std::size_t>(got));
        }
        const std::string head = pending.substr(0, end + 4);
        pending.erase(0, end + 4);

        if (header(head, "transfer-encoding").contains("chunked")) {
            send_all(fd, no_length_reply);
            return;
        }
        const auto length = content_length(head);
        if (!length) {
            send_all(fd, bad_request_reply);
            return;
        }
        if (header(head, "expect") == "100-continue" && !send_all(fd, go_on)) return;

        std::uint64_t left = *length;
        // Bytes already read past the head count toward the body first. With 100 buffered and
        // Content-Length 1000, 100 are dropped from pending and 900 are received. Anything
        // buffered beyond the body stays in pending as the start of the next request.
        const auto buffered = std::min<std::uint64_t>(left, pending.size());
        pending.erase(0, buffered);
        left -= buffered;
        body_bytes_ += buffered;
        while (left > 0) {
            const ssize_t got = receive(fd, buffer.data(), std::min<std::uint64_t>(left, buffer.size()));
            if (got <= 0) return;
            left -= static_cast<std::uint64_t>(got);
            body_bytes_ += static_cast<std::uint64_t>(got);
        }

        // received_ is counted across all connections and is at least 1 after the increment, so a
        // drop_ of 0 never drops anything.
        if (++received_ == drop_) return;
        ++requests_;
        // Only an exact, lower-cased "close" ends the connection after the reply.
        const bool close = header(head, "connection") == "close";
        if (!send_all(fd, close ? closing_reply : ok_reply) || close) return;
    }
}

} // namespace orvanta::test
