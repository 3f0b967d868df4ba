#pragma once

// The libcurl side of the HTTP client, used by http.cpp alone: each request
// becomes an easy handle, and one multi handle per runtime, driven by the
// runtime's sockets and timer, runs them all. No thread is held by a
// transfer, and connections are pooled across every request.

#include "core/http.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <unistd.h>

namespace orvanta::http::detail {

// Connecting has a limit of its own, whatever the exchange's.
constexpr long connect_timeout_ms = 30'000;

// The file behind a `FilePart`, open while any copy of the part lives.
struct OpenFile
{
    int fd = -1;
    explicit OpenFile(int fd) : fd(fd) {}
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile() { ::close(fd); }
};

// What one exchange came to.
struct Exchange
{
    Response response;
    int code = 0;           // libcurl's result (a CURLcode); 0 when the exchange completed
    std::string error;      // libcurl's detail for `code`, when it gave one
    bool replied = false;   // some of a reply came, status line or later
    bool too_large = false; // the body reached the reply limit and the transfer was stopped
};

class Driver
{
  public:
    explicit Driver(const asio::any_io_executor& executor);
    ~Driver();
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    // Sends the request and takes in the whole reply, within the limits.
    // Dropping the coroutine (cancelling it) ends the transfer at once.
    asio::awaitable<Exchange> perform(Request request, std::chrono::milliseconds exchange_limit,
                                      std::size_t reply_limit);

  private:
    struct Loop;
    std::unique_ptr<Loop> loop_;
};

} // namespace orvanta::http::detail
