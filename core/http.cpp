/*
 * Implements the shared client and the helpers around it. attempt checks the request, starts the
 * libcurl driver once on the first caller's executor, runs one exchange and turns a reply over the
 * size limit, a time-out or another curl failure into a Network error. send returns that result,
 * and send_retrying repeats attempts under http_retry's policy, waiting in pause between them.
 * Limits and the sleep hook sit behind a mutex and are copied for each attempt, so a change
 * applies only to later requests. The reading helpers turn a response into text, JSON or one
 * member.
 */
#include "core/http.hpp"

#include "core/error_page.hpp"
#include "core/http_checks.hpp"
#include "core/http_driver.hpp"
#include "core/http_retry.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>

namespace orvanta::http {

namespace {

std::string count_of(long long count, std::string_view unit)
{
    // Plural only when the count is not 1: "1 minute", "2 minutes", "0 bytes".
    return std::to_string(count) + " " + std::string(unit) + (count == 1 ? "" : "s");
}

// "60 minutes", "5 seconds", "200 ms".
std::string duration_text(std::chrono::milliseconds duration)
{
    const auto ms = duration.count();
    // Picks the largest unit that divides evenly: 3'600'000 gives "60 minutes", 90'000 gives "90
    // seconds", 1500 gives "1500 ms".
    if (ms % 60'000 == 0) return count_of(ms / 60'000, "minute");
    if (ms % 1000 == 0) return count_of(ms / 1000, "second");
    return std::to_string(ms) + " ms";
}

// "256 MB" for whole mebibytes, else in bytes.
std::string mebibytes_text(std::size_t bytes)
{
    constexpr std::size_t mebibyte = 1024 * 1024;
    // 268'435'456 gives "256 MB"; 1000 gives "1000 bytes".
    if (bytes % mebibyte == 0) return std::to_string(bytes / mebibyte) + " MB";
    return count_of(static_cast<long long>(bytes), "byte");
}

} // namespace

Client::Client(asio::execution_context& context) : service(context)
{
    // A function-local static, so curl_global_init runs once per process however many contexts
    // create a Client; its result is not checked.
    static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)initialised;
}

Client::~Client() = default;

// The driver goes while the runtime's services are shut down but still
// exist: its strand, timer and sockets belong to services that may have
// been created after this one, and so are destroyed before it.
void Client::shutdown()
{
    driver_.reset();
}

void Client::set_limits(Limits limits)
{
    // limits_ and sleep_ are read by coroutines through limits() and pause under this same lock.
    std::lock_guard lock(settings_mutex_);
    limits_ = limits;
}

void Client::set_sleep(Sleep sleep)
{
    std::lock_guard lock(settings_mutex_);
    sleep_ = std::move(sleep);
}

Limits Client::limits() const
{
    std::lock_guard lock(settings_mutex_);
    return limits_;
}

asio::awaitable<Result<Response>> Client::send(Request request)
{
    co_return (co_await attempt(std::move(request))).response;
}

asio::awaitable<Client::Attempt> Client::attempt(Request request)
{
    using Failed = std::unexpected<Error>;
    if (auto error = invalid(request)) co_return Attempt{Failed(std::move(*error))};
    // Copied once, so a set_limits call during the exchange cannot change this attempt's limits.
    const auto limits = this->limits();
    const auto exchange_limit = request.timeout.value_or(limits.exchange);
    const auto host = url_host(request.url);
    {
        auto executor = co_await asio::this_coro::executor;
        // The driver is created on the executor of the first attempt; every later attempt reuses
        // it.
        std::call_once(started_, [&] { driver_ = std::make_unique<detail::Driver>(executor); });
    }
    const auto started = std::chrono::steady_clock::now();
    auto exchange = co_await driver_->perform(std::move(request), exchange_limit, limits.reply_bytes);
    // Failures keep exchange.replied, so retry_reason can tell a drop before any reply from one in
    // mid-reply.
    const auto failed = [&](Error error) { return Attempt{Failed(std::move(error)), exchange.replied}; };
    if (exchange.too_large)
        co_return failed(Error::network(CURLE_FILESIZE_EXCEEDED, "The reply from " + host + " grew beyond " +
                                                                     mebibytes_text(limits.reply_bytes) +
                                                                     ", so it was stopped"));
    // Connecting has a limit of its own; running into that keeps curl's
    // message. Which one ran out is told by the time taken, the nearer of
    // the two: curl starts its clock a little before ours, so ours may read
    // a hair under the limit that ended the transfer.
    const auto elapsed = std::chrono::steady_clock::now() - started;
    // The absolute gap between elapsed time and a limit. A time-out is put down to the exchange
    // limit only when elapsed lies at least as near to it as to the connect limit; otherwise it
    // falls through with curl's own message.
    const auto off_by = [&](auto limit) { return elapsed > limit ? elapsed - limit : limit - elapsed; };
    if (exchange.code == CURLE_OPERATION_TIMEDOUT &&
        off_by(exchange_limit) <= off_by(std::chrono::milliseconds(detail::connect_timeout_ms)))
        co_return failed(Error::network(CURLE_OPERATION_TIMEDOUT, host + " did not finish answering within " +
                                                                      duration_text(exchange_limit)));
    if (exchange.code != CURLE_OK) co_return failed(Error::network(exchange.code, exchange.error));
    // A response arrived, so replied is true whatever its status.
    co_return Attempt{std::move(exchange.response), true};
}

Client& client(const asio::any_io_executor& executor)
{
    // use_service creates the Client the first time a context asks for it and returns the same one
    // afterwards.
    return asio::use_service<Client>(asio::query(executor, asio::execution::context));
}

asio::awaitable<Result<Response>> send(Request request)
{
    auto& shared = client(co_await asio::this_coro::executor);
    co_return co_await shared.send(std::move(request));
}

asio::awaitable<void> Client::pause(Seconds wait)
{
    Sleep sleep;
    {
        std::lock_guard lock(settings_mutex_);
        // The hook is copied under the lock and awaited outside it, so the mutex is never held
        // across a suspension.
        sleep = sleep_;
    }
    if (sleep)
        co_await sleep(wait);
    else
        co_await sleep_for(std::chrono::duration_cast<std::chrono::steady_clock::duration>(wait));
}

asio::awaitable<Result<Response>> Client::send_retrying(Request request, OnWait on_wait)
{
    for (int attempt = 1;; ++attempt) {
        // attempt takes its request by value, so each try gets a copy and the loop keeps the
        // original to send again.
        auto [response, replied] = co_await this->attempt(request);
        auto reason = retry_reason(response, replied);
        if (!reason) co_return std::move(response);
        // On the last allowed attempt the retryable result goes to given_up instead of another
        // wait.
        if (attempt == retry_attempts) co_return given_up(std::move(response));
        const auto wait = retry_wait(response, attempt, std::move(*reason));
        // The caller hears of the wait before the pause begins.
        if (on_wait) on_wait(wait);
        co_await pause(wait.seconds);
    }
}

asio::awaitable<Result<Response>> send_retrying(Request request, OnWait on_wait)
{
    auto& shared = client(co_await asio::this_coro::executor);
    co_return co_await shared.send_retrying(std::move(request), std::move(on_wait));
}

Header bearer(std::string_view key)
{
    return {"Authorization", "Bearer " + std::string(key)};
}

Request post_json(std::string url, const nlohmann::json& body)
{
    Request request;
    request.method = "POST";
    request.url = std::move(url);
    request.headers.push_back({"Content-Type", "application/json"});
    // Compact output; invalid UTF-8 in strings is replaced instead of making dump throw.
    request.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return request;
}

Reply read(const Response& response)
{
    return {response.status, text::to_valid_utf8(response.body)};
}

Result<nlohmann::json> json(const Service& service, std::string_view body)
{
    // Exceptions are off, so bad JSON yields a discarded value, not a throw.
    auto value = nlohmann::json::parse(body, nullptr, false);
    if (value.is_discarded())
        return std::unexpected(Error::other(service.name + " sent a reply that isn't JSON"));
    return value;
}

asio::awaitable<Result<FilePart>> file_part(std::filesystem::path path)
{
    auto open = [path = std::move(path)]() -> Result<FilePart> {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return std::unexpected(Error::from_errno(path, "open"));
        // Wrapped in a shared OpenFile at once, so every copy of the part shares this descriptor.
        auto file = std::make_shared<const detail::OpenFile>(fd);
        struct stat info;
        if (::fstat(fd, &info) != 0) return std::unexpected(Error::from_errno(path, "open"));
        // A directory opens fine but cannot be read: say so now, not mid-upload.
        if (S_ISDIR(info.st_mode))
            return std::unexpected(
                Error::io(std::make_error_code(std::errc::is_a_directory), path, "upload"));
        return FilePart{std::move(file), static_cast<std::uint64_t>(info.st_size),
                        text::path_text(path.filename()), std::string(audio_mime(path))};
    };
    // Named first: g++ 12 destroys a capturing lambda temporary inside a
    // co_await expression twice.
    co_return co_await blocking(std::move(open));
}

std::string_view audio_mime(const std::filesystem::path& path)
{
    // std::less<> lets the lookup below take a string_view without building a string.
    static const std::map<std::string, std::string_view, std::less<>> types = {
        {"wav", "audio/wav"},  {"m4a", "audio/mp4"},   {"mp4", "audio/mp4"},   {"ogg", "audio/ogg"},
        {"opus", "audio/ogg"}, {"webm", "audio/webm"}, {"flac", "audio/flac"},
    };
    const std::string name = path.filename().string();
    const auto dot = name.rfind('.');
    // No dot, or only a leading one as in ".mp3", falls back to audio/mpeg; lookup is
    // case-sensitive, so "song.WAV" does too.
    if (dot == std::string::npos || dot == 0) return "audio/mpeg";
    const auto found = types.find(std::string_view(name).substr(dot + 1));
    return found == types.end() ? "audio/mpeg" : found->second;
}

Result<nlohmann::json> reply_json(const Service& service, const Response& response)
{
    const auto reply = read(response);
    // Statuses from 200 to 299 count as success; anything else becomes an Api error carrying the
    // service's own message.
    if (reply.status < 200 || reply.status > 299)
        return std::unexpected(Error::api(service, reply.status, error_message(reply.text)));
    return json(service, reply.text);
}

const nlohmann::json& member(const nlohmann::json& object, std::string_view name)
{
    // A static null, so the returned reference stays valid after the call.
    static const nlohmann::json null;
    if (!object.is_object()) return null;
    const auto found = object.find(name);
    return found == object.end() ? null : *found;
}

} // namespace orvanta::http
