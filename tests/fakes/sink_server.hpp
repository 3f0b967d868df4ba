#pragma once

// An HTTP/1.1 server on 127.0.0.1 that reads every request body and throws it
// away, answering each request with the same small JSON reply. FakeServer
// keeps each body whole and closes a connection after a few requests; this
// one holds one read buffer per connection and keeps a connection open until
// the client asks to close it, so it can stand behind measurements of the
// client's own memory and connection use. It checks nothing of what is sent.
// Bodies need a Content-Length: a chunked one is refused with a 411.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>

namespace orvanta::test {

class SinkServer
{
  public:
    // Listens on an ephemeral port of 127.0.0.1.
    SinkServer();
    // Closes the listening socket and every connection still open.
    ~SinkServer();
    SinkServer(const SinkServer&) = delete;
    SinkServer& operator=(const SinkServer&) = delete;

    // "http://127.0.0.1:<port>" followed by `path`.
    std::string url(std::string_view path = "/") const;

    // Closes the connection of the `number`th request (counting from 1 over
    // all connections) once its body is read, without a reply: a service
    // that took an upload whole, then lost the connection.
    void drop_request(std::size_t number) { drop_ = number; }

    // Requests answered, so far.
    std::size_t requests() const { return requests_; }
    // Requests read whole, answered or dropped.
    std::size_t received() const { return received_; }
    // Body bytes read and discarded, over all requests.
    std::uint64_t body_bytes() const { return body_bytes_; }
    // Connections accepted, so far.
    std::size_t connections() const { return connections_accepted_; }
    // How many different client ports connected. Fewer than the connections
    // when the system hands a port out again, as it may on loopback.
    std::size_t client_ports() const;

  private:
    struct Connection
    {
        int fd = -1;
        std::thread thread;
        std::atomic<bool> done = false;
    };

    void accept_loop();
    void serve(int fd);
    // Joins and closes the connections whose thread has ended.
    void sweep();

    int listener_ = -1;
    int port_ = 0;
    std::atomic<std::size_t> requests_ = 0;
    std::atomic<std::size_t> received_ = 0;
    std::atomic<std::size_t> drop_ = 0;
    std::atomic<std::uint64_t> body_bytes_ = 0;
    std::atomic<std::size_t> connections_accepted_ = 0;
    mutable std::mutex mutex_;
    std::list<Connection> connections_;
    std::set<int> ports_;
    std::thread acceptor_;
};

} // namespace orvanta::test
