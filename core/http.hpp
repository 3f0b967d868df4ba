#pragma once

// The HTTP conventions every service client follows: one shared client with
// our user agent, a retry loop for requests that can be sent again, the
// rules that turn a reply into text, an error message or JSON, and
// multipart file parts streamed from disk.
//
// A service client builds a `Request`, sends it with `send_retrying` (JSON
// requests and multipart uploads alike), then reads the reply:
//
//     auto value = reply_json({"xai", "xAI"}, *response);
//
// The client's family: http_checks (what makes a request unsendable),
// http_retry (when a request is sent again, and the waits), http_driver
// (libcurl under the client) and error_page (the message in an error reply).
//
// Sending is an Asio coroutine on the core's runtime; dropping it (for
// example through `until_cancelled`) ends the transfer at once.

#include "core/error.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/execution_context.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvanta::http {

using Seconds = std::chrono::duration<double>;

struct Header
{
    std::string name;
    std::string value;
};
using Headers = std::vector<Header>;

// "Authorization: Bearer <key>".
Header bearer(std::string_view key);

namespace detail {
struct OpenFile;
class Driver;
} // namespace detail

// A file part made by `file_part`: its content is read from the file opened
// then, in chunks, while the request is sent. Copies share the open file.
struct FilePart
{
    std::shared_ptr<const detail::OpenFile> file;
    std::uint64_t size = 0;
    std::string file_name;
    std::string content_type;
};

// One field of a multipart/form-data body: a text value or a file.
struct Part
{
    std::string name;
    std::variant<std::string, FilePart> content;
};

struct Request
{
    std::string method = "GET";
    std::string url;
    Headers headers;
    // Sent as it is when `parts` is empty; give its Content-Type in `headers`.
    std::string body;
    // When not empty, the body is multipart/form-data made of these parts.
    std::vector<Part> parts;
    // A limit on the whole exchange, in place of the client's.
    std::optional<std::chrono::milliseconds> timeout;
    // Sent on a connection of its own. libcurl sends a request again by
    // itself, unseen and uncounted, when a reused connection turns out to
    // have died; for an upload the service may have taken whole, that could
    // be paying twice, so a drop goes to the caller's retries instead.
    bool own_connection = false;
};

// A POST with a compact JSON body and its content type.
Request post_json(std::string url, const nlohmann::json& body);

struct Response
{
    std::uint16_t status = 0;
    Headers headers; // of the final response, in the order received
    std::string body;
};

// A request about to wait before it is sent again: for how long, and why in
// words ("the service is busy (503)", "could not connect").
struct Wait
{
    Seconds seconds{0};
    std::string reason;
};

// Told of each wait before it starts, on the runtime's threads, so a job
// can say why it is not moving.
using OnWait = std::function<void(const Wait&)>;

// How `send_retrying` waits between attempts: the runtime's timer unless a
// test puts its own in.
using Sleep = std::function<asio::awaitable<void>(Seconds)>;

// What no exchange may exceed, so a server that never answers, or never
// stops answering, cannot hold a job or fill the memory. Both are far above
// what a real service needs: a long recording's transcription can take many
// minutes, and its transcript is a few megabytes.
struct Limits
{
    std::chrono::milliseconds exchange{std::chrono::minutes(60)}; // unless the request sets its own
    std::size_t reply_bytes = 256 * 1024 * 1024;
};

// The shared HTTP client: one libcurl multi handle driven by the runtime,
// so connections are pooled across every job and service and no thread is
// held by a transfer. It belongs to the runtime's io_context (the process
// has one runtime) and is created on first use.
class Client final : public asio::execution_context::service
{
  public:
    using key_type = Client;
    static inline asio::execution_context::id id;

    explicit Client(asio::execution_context& context);
    ~Client() override;

    // Sends once. A failure below HTTP (a request that cannot be built, no
    // connection, TLS, a time-out, a reply over the size limit) is a
    // `Network` error; any status is a response.
    asio::awaitable<Result<Response>> send(Request request);

    // Sends a request whose body can be sent again (a file part is read
    // from disk afresh each time), again as long as the retry policy of
    // http_retry.hpp asks, telling `on_wait` of each wait before it starts.
    // Returns the last response whatever its status, or the last error.
    asio::awaitable<Result<Response>> send_retrying(Request request, OnWait on_wait = {});

    // For tests, which cannot wait an hour, send gigabytes or sit through
    // half a minute of retries; each applies to requests sent afterwards.
    void set_limits(Limits limits);
    void set_sleep(Sleep sleep);

  private:
    // One exchange, and whether any byte of a reply came before it ended.
    struct Attempt
    {
        Result<Response> response;
        bool replied = false;
    };

    void shutdown() override;
    Limits limits() const;
    asio::awaitable<Attempt> attempt(Request request);
    asio::awaitable<void> pause(Seconds wait);

    std::once_flag started_;
    std::unique_ptr<detail::Driver> driver_;
    mutable std::mutex settings_mutex_;
    Limits limits_;
    Sleep sleep_;
};

// The client of the runtime that `executor` belongs to.
Client& client(const asio::any_io_executor& executor);

// Sends once through the client of the calling coroutine's runtime.
asio::awaitable<Result<Response>> send(Request request);

// `Client::send_retrying` through the client of the calling coroutine's runtime.
asio::awaitable<Result<Response>> send_retrying(Request request, OnWait on_wait = {});

struct Reply
{
    std::uint16_t status = 0;
    std::string text; // the body as UTF-8, invalid sequences replaced
};

// A body that cannot be read fails the transfer itself, so `send` has
// already reported that as a `Network` error; reading cannot fail here.
Reply read(const Response& response);

// The parsed body, or the `Other` error "<service> sent a reply that isn't JSON".
Result<nlohmann::json> json(const Service& service, std::string_view body);

// A service's reply as JSON: a status outside 200-299 is the `Api` error
// with the service's display name and its own message, a body that is no
// JSON the `Other` error.
Result<nlohmann::json> reply_json(const Service& service, const Response& response);

// The member `name` of an object; null when it is missing or `object` is no
// object, so a reader can ask for any member of any value.
const nlohmann::json& member(const nlohmann::json& object, std::string_view name);

// Opens an audio file for upload, off the worker threads. The part streams
// the file; nothing is loaded into memory.
asio::awaitable<Result<FilePart>> file_part(std::filesystem::path path);

// The MIME type of an audio file by its (lower-case) extension.
std::string_view audio_mime(const std::filesystem::path& path);

} // namespace orvanta::http
