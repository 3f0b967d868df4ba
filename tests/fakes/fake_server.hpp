#pragma once

// An HTTP server on 127.0.0.1 standing in for a cloud service: it records
// every request it receives and answers from a script or a handler.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace orvanta::test {

struct ReceivedPart
{
    std::string name;
    std::string file_name;
    std::string content_type;
    std::string content;
};

struct ReceivedRequest
{
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;                // empty for multipart bodies: see `parts`
    std::vector<ReceivedPart> parts; // in the order sent
    int remote_port = 0;             // the client's side of the connection
    std::chrono::steady_clock::time_point at;

    // The first value of a header, by case-insensitive name; empty if absent.
    std::string header(std::string_view name) const;
};

struct Reply
{
    explicit Reply(int status = 200, std::string body = {}, std::string content_type = "application/json")
        : status(status), body(std::move(body)), content_type(std::move(content_type))
    {
    }

    Reply& header(std::string name, std::string value)
    {
        headers.emplace_back(std::move(name), std::move(value));
        return *this;
    }
    // Holds the body back this long, sending a space every few milliseconds
    // meanwhile; the wait ends early when the client goes away.
    Reply& stalled(std::chrono::milliseconds duration)
    {
        stall = duration;
        return *this;
    }
    // Sends nothing at all for this long, not even the status line: a server
    // that took the request and never answers. The wait ends early only when
    // the server stops.
    Reply& silent(std::chrono::milliseconds duration)
    {
        silence = duration;
        return *this;
    }
    // Streams a body that never ends (the body given is ignored) until the
    // client goes away or the server stops.
    Reply& endless()
    {
        without_end = true;
        return *this;
    }

    int status;
    std::string body;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds stall{0};
    std::chrono::milliseconds silence{0};
    bool without_end = false;
};

class FakeServer
{
  public:
    using Handler = std::function<Reply(const ReceivedRequest&)>;

    // Listens on an ephemeral port of 127.0.0.1 and answers from the script.
    FakeServer();
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    // Each request takes the next reply; when none is left the answer is a
    // 500 with the body "no reply scripted".
    void script(std::vector<Reply> replies);
    // Answers every request with `handler` instead of the script.
    void handle(Handler handler);

    // "http://127.0.0.1:<port>" followed by `path`.
    std::string url(std::string_view path = "/") const;
    int port() const { return port_; }

    std::vector<ReceivedRequest> requests() const;
    // How many stalled or endless replies the client left before their end.
    std::size_t abandoned() const;

  private:
    struct Impl;
    Reply answer(const ReceivedRequest& request);
    bool stopping() const;
    void count_abandoned();

    std::unique_ptr<Impl> impl_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::vector<ReceivedRequest> requests_;
    std::vector<Reply> script_;
    std::size_t next_ = 0;
    Handler handler_;
    std::size_t abandoned_ = 0;
    std::thread thread_;
};

} // namespace orvanta::test
