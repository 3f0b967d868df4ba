/*
 * Exercises the HTTP client built on libcurl and the asio runtime. FakeServer scripts ordinary
 * replies. DroppingServer, on raw sockets, drops connections before or during a reply. The Http
 * fixture swaps the client's retry sleep for record_wait, so retries cost no time and each wait is
 * recorded, and collects the text told before each wait. Tests cover request shape, connection
 * reuse, close-on-exec, retry rules and back-off, timeouts, size limits, cancellation, runtime
 * shutdown, multipart upload, and the text helpers.
 */
#include "core/http.hpp"
#include "core/http_retry.hpp"
#include "core/runtime.hpp"
#include "fakes/fake_server.hpp"
#include "support/listener.hpp"
#include "support/temp_dir.hpp"

#include <arpa/inet.h>
#include <asio/experimental/awaitable_operators.hpp>
#include <atomic>
#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <random>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace orvanta {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using test::FakeServer;
using test::Reply;
using Clock = std::chrono::steady_clock;

// Finishes at once, so a retry loop continues with no real delay.
asio::awaitable<void> record_wait(std::vector<double>& waits, http::Seconds wait)
{
    waits.push_back(wait.count());
    co_return;
}

// Treats each connection as scripted, for the failures an HTTP server
// library cannot stage: a connection dropped before or during its reply.
enum class Drop
{
    Reset,         // reads the request, then resets the connection
    Close,         // reads the request, then closes without a word
    ResetMidReply, // starts a reply, then resets the connection
    Answer,        // answers 200 "ok" and closes
};

// Its thread accepts one connection per script entry, in order, and handles each one in turn.
class DroppingServer
{
  public:
    // The address has port 0, from the value-initialised struct, so the kernel picks a free port,
    // which getsockname then reads back.
    explicit DroppingServer(std::vector<Drop> script) : script_(std::move(script))
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("the dropping server could not listen");
        port_ = ntohs(address.sin_port);
        // Started last, once the listening socket and the script are ready for serve().
        thread_ = std::jthread([this] { serve(); });
    }

    // Unblocks an accept still waiting for a connection that never comes.
    ~DroppingServer()
    {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }

    // The port is the one the kernel assigned.
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }
    // accepted_ is atomic because the serving thread increments it while the test reads it.
    std::size_t connections() const { return accepted_; }

  private:
    // Reads only up to the end of the headers; the body of the request is never read.
    void serve()
    {
        for (const auto drop : script_) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            // Also the way out after the destructor's shutdown when the script is not yet used up.
            if (fd < 0) return;
            ++accepted_;
            std::string request;
            char buffer[4096];
            // Stops at the blank line after the headers, or when the peer closes or a read fails.
            while (request.find("\r\n\r\n") == std::string::npos) {
                const auto got = ::read(fd, buffer, sizeof buffer);
                if (got <= 0) break;
                request.append(buffer, static_cast<std::size_t>(got));
            }
            act(fd, drop);
        }
    }

    static void act(int fd, Drop drop)
    {
        // The result of write is deliberately discarded, which the (void)! form allows without a
        // compiler warning.
        const auto send = [fd](std::string_view text) { (void)!::write(fd, text.data(), text.size()); };
        // A linger time of zero makes the following close() send a reset instead of an orderly
        // close.
        const auto reset = [fd] {
            const linger abort{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        };
        switch (drop) {
        case Drop::Reset:
            reset();
            break;
        case Drop::Close:
            break;
        case Drop::ResetMidReply:
            // Announces a 100-byte body but sends only 3 bytes, so the client is mid-reply when
            // the reset comes.
            send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc");
            // Time for the client to read the start before the reset,
            // which would otherwise discard it unread.
            std::this_thread::sleep_for(200ms);
            reset();
            break;
        case Drop::Answer:
            send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
            break;
        }
        ::close(fd);
    }

    // script_ lists, in order, one Drop per expected connection.
    std::vector<Drop> script_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<std::size_t> accepted_ = 0;
    std::jthread thread_;
};

// Http is the fixture used by most tests below.
class Http : public ::testing::Test
{
  protected:
    // Retries wait only in the record of the waits asked for.
    Http()
    {
        // Installed on the client for this runtime's executor; later sends on rt record their
        // waits rather than sleeping.
        http::client(rt.executor()).set_sleep([this](http::Seconds wait) {
            return record_wait(waits, wait);
        });
    }

    // Sends, keeping what was told of each wait.
    Result<http::Response> send_retrying(http::Request request)
    {
        // Each wait the retry loop announces is turned into its text with waiting_text and kept in
        // told, in order.
        return rt.block_on(http::send_retrying(std::move(request), [this](const http::Wait& wait) {
            told.push_back(http::waiting_text(wait));
        }));
    }

    // Sends once, without retrying.
    Result<http::Response> send(http::Request request) { return rt.block_on(http::send(std::move(request))); }

    // A request with only its URL set, aimed at the FakeServer path.
    http::Request get(std::string_view path = "/v1")
    {
        http::Request request;
        request.url = server.url(path);
        return request;
    }

    // The server outlives the runtime, so the client's pooled connection is
    // closed before the server stops.
    FakeServer server;
    // The runtime is declared after the server.
    Runtime rt;
    std::vector<double> waits;
    std::vector<std::string> told;
};

TEST_F(Http, SendsTheRequestAsDescribedAndReadsTheWholeResponse)
{
    server.script({Reply(201, "{\"ok\":true}").header("X-Trace", "abc")});
    // The query string goes to the server but is not part of the received path; the non-ASCII text
    // is sent as UTF-8 in compact JSON.
    auto request = http::post_json(server.url("/v1/chat?x=1"), {{"model", "m"}, {"text", "é"}});
    request.headers.push_back(http::bearer("sk-123"));

    auto response = send(request);
    ASSERT_TRUE(response) << response.error().display();
    EXPECT_EQ(response->status, 201);
    EXPECT_EQ(response->body, "{\"ok\":true}");
    auto trace = std::ranges::find(response->headers, "X-Trace", &http::Header::name);
    ASSERT_NE(trace, response->headers.end());
    EXPECT_EQ(trace->value, "abc");

    const auto received = server.requests().at(0);
    EXPECT_EQ(received.method, "POST");
    EXPECT_EQ(received.path, "/v1/chat");
    EXPECT_EQ(received.body, R"({"model":"m","text":"é"})");
    EXPECT_EQ(received.header("content-type"), "application/json");
    EXPECT_EQ(received.header("authorization"), "Bearer sk-123");
    // Every request carries the client's fixed user-agent.
    EXPECT_EQ(received.header("user-agent"), "orvanta/0.2.6");
}

TEST_F(Http, ReusesOneConnectionAcrossRequestsAndCarriesSeveralAtOnce)
{
    // The reply body echoes the path, so each response can be matched to its request.
    server.handle([](const test::ReceivedRequest& r) { return Reply(200, r.path); });
    ASSERT_TRUE(send(get("/a")));
    ASSERT_TRUE(send(get("/b")));
    // The awaitable && operator runs the three sends at once, and its result holds them in operand
    // order.
    auto both = rt.block_on(http::send(get("/c")) && http::send(get("/d")) && http::send(get("/e")));
    EXPECT_EQ(std::get<0>(both)->body, "/c");
    EXPECT_EQ(std::get<1>(both)->body, "/d");
    EXPECT_EQ(std::get<2>(both)->body, "/e");
    const auto received = server.requests();
    ASSERT_EQ(received.size(), 5u);
    // The two sequential requests came from the same client port, so the pooled connection was
    // reused.
    EXPECT_EQ(received[0].remote_port, received[1].remote_port)
        << "the second request opened a new connection";
}

// Whoever starts a program, a connection of ours must not pass into it.
TEST_F(Http, PooledConnectionsAreClosedOnExec)
{
    server.script({Reply(200, "{}")});
    ASSERT_TRUE(send(get()));
    int connections = 0;
    // Only descriptors that are sockets connected to the server's port are counted, since
    // getpeername fails on any other kind of descriptor.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0 || peer.sin_family != AF_INET ||
            ntohs(peer.sin_port) != server.port())
            continue;
        ++connections;
        EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << "descriptor " << fd;
    }
    // Exactly one pooled connection to the server is expected after one request.
    EXPECT_EQ(connections, 1);
}

TEST_F(Http, RetriesOnlyTheRetriedStatusesWithTheirWaits)
{
    // The body is the status code as text, so the final body shows which scripted reply ended the
    // exchange.
    const auto status = [](int code, std::vector<std::pair<std::string, std::string>> headers = {}) {
        Reply reply(code, std::to_string(code));
        reply.headers = std::move(headers);
        return reply;
    };
    const Reply ok = status(200);
    struct Case
    {
        std::string name;
        std::vector<Reply> replies;
        std::vector<double> waits;
        int final_status;
    };
    // 500, 502, 503 and 504 are retried with waits of 2, 4, 8 and 16 s; after five attempts the
    // last reply is returned as a response, not an error. A Retry-After value replaces the
    // back-off, capped at 60 s. A date is ignored. The back-off counts attempts, so the second
    // wait is 4 s even after a 1 s Retry-After. 400 and 501 are returned at once.
    const std::vector<Case> cases = {
        {"keeps failing",
         {status(503), status(502), status(503), status(500), status(504), ok},
         {2, 4, 8, 16},
         504},
        {"fractional retry-after", {status(429, {{"Retry-After", "0.5"}}), ok}, {0.5}, 200},
        {"retry-after capped", {status(503, {{"retry-after", "120"}}), ok}, {60}, 200},
        {"date in retry-after",
         {status(503, {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}), status(503), ok},
         {2, 4},
         200},
        {"back-off doubles past a retry-after",
         {status(429, {{"Retry-After", "1"}}), status(502), ok},
         {1, 4},
         200},
        {"501 is final", {status(501), ok}, {}, 501},
        {"400 is final", {status(400), ok}, {}, 400},
        {"success", {ok}, {}, 200},
    };
    for (const auto& c : cases) {
        server.script(c.replies);
        waits.clear();
        const auto before = server.requests().size();
        auto response = send_retrying(get());
        ASSERT_TRUE(response) << c.name;
        EXPECT_EQ(response->status, c.final_status) << c.name;
        EXPECT_EQ(response->body, std::to_string(c.final_status)) << c.name;
        EXPECT_EQ(waits, c.waits) << c.name;
        // Each wait is followed by one more request.
        EXPECT_EQ(server.requests().size() - before, c.waits.size() + 1) << c.name;
    }
}

TEST_F(Http, EachWaitIsToldWithItsReasonBeforeItStarts)
{
    // The expected texts: 90 s is capped to 60, the 502 without a header gets the third back-off
    // of 8 s, and 12.5 is shown as 13 while 0.5 stays 0.5.
    server.script({Reply(429).header("Retry-After", "0.5"), Reply(503).header("Retry-After", "90"),
                   Reply(502), Reply(500).header("Retry-After", "12.5"), Reply(200)});
    ASSERT_TRUE(send_retrying(get()));
    EXPECT_EQ(told, (std::vector<std::string>{"waiting 0.5 s: the service's rate limit (429)",
                                              "waiting 60 s: the service is busy (503)",
                                              "waiting 8 s: the service is busy (502)",
                                              "waiting 13 s: the service is busy (500)"}));
}

TEST_F(Http, RetryWaitsOnTheRuntimeTimer)
{
    // An empty function puts back the real timer, so this test waits for real.
    http::client(rt.executor()).set_sleep({});
    server.script({Reply(429).header("Retry-After", "0.3"), Reply(200, "done")});
    auto response = rt.block_on(http::send_retrying(get()));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body, "done");
    const auto received = server.requests();
    ASSERT_EQ(received.size(), 2u);
    // The server's arrival times show that the 0.3 s Retry-After was actually waited out.
    EXPECT_GE(received[1].at - received[0].at, 300ms);
}

TEST_F(Http, RequestsThatCannotBeMadeAreNetworkErrorsAndNeverRetried)
{
    const auto with_header = [&](std::string name, std::string value) {
        auto request = get();
        request.headers.push_back({std::move(name), std::move(value)});
        return request;
    };
    auto not_a_url = get();
    not_a_url.url = "not a url";
    auto other_scheme = get();
    other_scheme.url = "file:///etc/passwd";
    // Each case is refused before anything is sent: a malformed URL, a non-HTTP scheme, a line
    // break in a header value, and a space in a header name. Each gives the curl code of a network
    // error.
    const std::tuple<std::string, http::Request, CURLcode> cases[] = {
        {"not a url", not_a_url, CURLE_URL_MALFORMAT},
        {"other scheme", other_scheme, CURLE_UNSUPPORTED_PROTOCOL},
        {"line break in a value", with_header("Authorization", "Bearer secret\r\nX-Injected: 1"),
         CURLE_BAD_FUNCTION_ARGUMENT},
        {"space in a name", with_header("Bad Name", "x"), CURLE_BAD_FUNCTION_ARGUMENT},
    };
    for (const auto& [name, request, code] : cases) {
        waits.clear();
        auto response = send_retrying(request);
        ASSERT_FALSE(response) << name;
        ASSERT_TRUE(response.error().is<Error::Network>()) << name << ": " << response.error().display();
        EXPECT_EQ(response.error().as<Error::Network>()->code, code)
            << name << ": " << response.error().display();
        // The header value must not leak into the error message.
        EXPECT_EQ(response.error().display().find("secret"), std::string::npos) << name;
        EXPECT_TRUE(waits.empty()) << name;
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Http, ARefusedConnectionIsTriedFiveTimesThenNamed)
{
    auto request = get();
    // Port 1 on the loopback address, which the test expects to refuse the connection.
    request.url = "http://127.0.0.1:1/v1";
    auto response = send_retrying(request);
    ASSERT_FALSE(response);
    ASSERT_TRUE(response.error().is<Error::Network>()) << response.error().display();
    EXPECT_EQ(response.error().as<Error::Network>()->code, CURLE_COULDNT_CONNECT);
    const auto message = response.error().display();
    EXPECT_TRUE(
        message.starts_with("Could not connect to the service (Failed to connect to 127.0.0.1 port 1"))
        << message;
    // After four back-off waits and five attempts, the message names the failure and the number of
    // attempts.
    EXPECT_TRUE(message.ends_with("; gave up after 5 attempts)")) << message;
    EXPECT_EQ(waits, (std::vector<double>{2, 4, 8, 16}));
    ASSERT_EQ(told.size(), 4u);
    EXPECT_EQ(told.front(), "waiting 2 s: could not connect");
}

TEST_F(Http, AConnectionLostBeforeAReplyIsRetriedButNotOneLostDuringIt)
{
    struct Case
    {
        std::string name;
        std::vector<Drop> script;
        std::vector<double> waits;
        std::optional<CURLcode> error;
    };
    // A reset or close before any reply byte is retried with the usual back-off. A reset after the
    // reply has started is not retried and gives CURLE_RECV_ERROR.
    const Case cases[] = {
        {"reset before a reply", {Drop::Reset, Drop::Answer}, {2}, std::nullopt},
        {"closed before a reply", {Drop::Close, Drop::Close, Drop::Answer}, {2, 4}, std::nullopt},
        {"reset during the reply", {Drop::ResetMidReply, Drop::Answer}, {}, CURLE_RECV_ERROR},
    };
    for (const auto& c : cases) {
        // A fresh server per case; its destructor joins the serving thread at the end of each
        // iteration.
        DroppingServer dropping(c.script);
        waits.clear();
        told.clear();
        auto request = get();
        request.url = dropping.url();
        auto response = send_retrying(request);
        EXPECT_EQ(waits, c.waits) << c.name;
        // Counts accepted connections, so a retry that never happened, or one too many, shows up
        // here.
        EXPECT_EQ(dropping.connections(), c.waits.size() + 1) << c.name;
        if (c.error) {
            ASSERT_FALSE(response) << c.name;
            ASSERT_TRUE(response.error().is<Error::Network>()) << c.name;
            EXPECT_EQ(response.error().as<Error::Network>()->code, *c.error) << response.error().display();
            continue;
        }
        ASSERT_TRUE(response) << c.name << ": " << response.error().display();
        EXPECT_EQ(response->body, "ok") << c.name;
        EXPECT_EQ(told.front(), "waiting 2 s: the connection was lost") << c.name;
    }
}

// The service may be busy with a request that timed out, so it is not sent
// again.
TEST_F(Http, AnExchangeThatTakesTooLongEndsWithTheLimitItRanInto)
{
    struct Case
    {
        std::string name;
        Reply reply;
        std::chrono::milliseconds client_limit;
        std::optional<std::chrono::milliseconds> request_limit;
        std::string message;
    };
    // The first two cases hit the client-wide exchange limit. In the third, the request's own 200
    // ms timeout applies even though the client allows an hour. The message states the limit, as
    // in "300 ms" or "1 second".
    const Case cases[] = {
        {"never answers", Reply(200, "{}").silent(60s), 300ms, std::nullopt,
         "127.0.0.1 did not finish answering within 300 ms"},
        {"answers too slowly", Reply(200, "{}").stalled(60s), 1s, std::nullopt,
         "127.0.0.1 did not finish answering within 1 second"},
        {"the request's own limit", Reply(200, "{}").stalled(60s), 60min, 200ms,
         "127.0.0.1 did not finish answering within 200 ms"},
    };
    for (const auto& c : cases) {
        // The limits stay set on the client for the later cases and for the rest of the test.
        http::client(rt.executor()).set_limits({.exchange = c.client_limit});
        server.script({c.reply});
        auto request = get();
        request.timeout = c.request_limit;
        const auto start = Clock::now();
        const auto before = server.requests().size();
        waits.clear();
        auto response = send_retrying(request);
        // A coarse bound showing the limit, not the server's 60 s delay, ended the exchange.
        EXPECT_LT(Clock::now() - start, 10s) << c.name;
        EXPECT_TRUE(waits.empty()) << c.name;
        // Only one request is made: a timeout is never retried.
        EXPECT_EQ(server.requests().size(), before + 1) << c.name;
        ASSERT_FALSE(response) << c.name;
        ASSERT_TRUE(response.error().is<Error::Network>()) << c.name;
        EXPECT_EQ(response.error().as<Error::Network>()->code, CURLE_OPERATION_TIMEDOUT) << c.name;
        EXPECT_EQ(response.error().display(), c.message) << c.name;
    }
}

TEST_F(Http, AReplyIsStoppedAsItGrowsPastTheSizeLimit)
{
    // The limit is 1 MiB, which the message calls "1 MB".
    constexpr std::size_t limit = 1024 * 1024;
    http::client(rt.executor()).set_limits({.reply_bytes = limit});
    const auto too_large = "The reply from 127.0.0.1 grew beyond 1 MB, so it was stopped";
    const std::tuple<std::string, Reply, std::string> cases[] = {
        {"exactly the limit", Reply(200, std::string(limit, 'x')), ""},
        {"one byte more", Reply(200, std::string(limit + 1, 'x')), too_large},
        {"never ends", Reply().endless(), too_large},
    };
    for (const auto& [name, reply, message] : cases) {
        server.script({reply});
        auto response = send(get());
        if (message.empty()) {
            ASSERT_TRUE(response) << name << ": " << response.error().display();
            EXPECT_EQ(response->body.size(), limit) << name;
            continue;
        }
        ASSERT_FALSE(response) << name;
        ASSERT_TRUE(response.error().is<Error::Network>()) << name;
        EXPECT_EQ(response.error().as<Error::Network>()->code, CURLE_FILESIZE_EXCEEDED) << name;
        EXPECT_EQ(response.error().display(), message) << name;
    }
    // Polls for up to 2 s, since the server notices the abandoned connection only after the client
    // has given up.
    for (auto deadline = Clock::now() + 2s; server.abandoned() == 0 && Clock::now() < deadline;)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(server.abandoned(), 1u) << "the endless reply was not left";
}

TEST_F(Http, CancellingEndsTheTransferAtOnce)
{
    // The second reply serves the request sent after cancelling, showing that the client still
    // works.
    server.script({Reply(200, "{}").stalled(10s), Reply(200, "after")});
    CancelToken token;
    Clock::time_point cancelled_at;
    // Waits until the request has reached the server, then 50 ms more, so the cancel lands
    // mid-transfer, and records when it fired.
    std::jthread canceller([&] {
        EXPECT_TRUE(test::eventually([&] { return !server.requests().empty(); }, 10s))
            << "the request never reached the server";
        std::this_thread::sleep_for(50ms);
        cancelled_at = Clock::now();
        token.cancel();
    });
    // until_cancelled ends the send with Error::Cancelled once the token fires.
    auto response = rt.block_on(until_cancelled(token, http::send(get())));
    const auto returned_at = Clock::now();
    canceller.join();
    ASSERT_FALSE(response);
    EXPECT_TRUE(response.error().is<Error::Cancelled>());
    // The call must return within 200 ms of the cancel, well before the 10 s stall ends.
    EXPECT_LT(returned_at - cancelled_at, 200ms);
    for (auto deadline = Clock::now() + 200ms; server.abandoned() == 0 && Clock::now() < deadline;)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(server.abandoned(), 1u) << "the server still had the connection";

    auto after = send(get());
    ASSERT_TRUE(after);
    EXPECT_EQ(after->body, "after");
}

TEST_F(Http, StoppingTheRuntimeEndsTransfersInFlight)
{
    server.script({Reply(200, "{}").stalled(10s)});
    const auto start = Clock::now();
    {
        // Destroyed at the end of this block while its request is still stalled on the server.
        Runtime doomed;
        doomed.spawn([](http::Request request) -> asio::awaitable<void> {
            (void)co_await http::send(std::move(request));
        }(get()));
        ASSERT_TRUE(test::eventually([&] { return !server.requests().empty(); }, 10s))
            << "the request never reached the server";
    }
    // Under 2 s in all, so destroying the runtime does not wait for the 10 s stall.
    EXPECT_LT(Clock::now() - start, 2s);
}

TEST_F(Http, MultipartUploadArrivesIntact)
{
    test::TempDir dir;
    // 3 MiB plus 17 random bytes, from a fixed seed so runs repeat; the random content includes
    // every byte value.
    std::string audio(3 * 1024 * 1024 + 17, '\0');
    std::mt19937 random(7);
    for (auto& byte : audio) byte = static_cast<char>(random());
    test::write_file(dir / "clip.m4a", audio);

    // file_part runs on the runtime and reports the file's size.
    auto part = rt.block_on(http::file_part(dir / "clip.m4a"));
    ASSERT_TRUE(part) << part.error().display();
    EXPECT_EQ(part->size, audio.size());
    auto request = get("/upload");
    request.method = "POST";
    request.headers.push_back(http::bearer("k"));
    // One plain text field and one file part, received in this order.
    request.parts = {{"model_id", std::string("scribe_v1")}, {"file", *part}};
    server.script({Reply(200, "{}")});

    auto response = send(request);
    ASSERT_TRUE(response) << response.error().display();
    EXPECT_EQ(response->status, 200);
    const auto received = server.requests().at(0);
    EXPECT_TRUE(received.header("content-type").starts_with("multipart/form-data"));
    ASSERT_EQ(received.parts.size(), 2u);
    EXPECT_EQ(received.parts[0].name, "model_id");
    EXPECT_EQ(received.parts[0].content, "scribe_v1");
    const auto& file = received.parts[1];
    EXPECT_EQ(file.name, "file");
    EXPECT_EQ(file.file_name, "clip.m4a");
    // The part's content type comes from the .m4a extension, as audio_mime maps it.
    EXPECT_EQ(file.content_type, "audio/mp4");
    EXPECT_TRUE(file.content == audio) << "the uploaded bytes differ";
}

TEST_F(Http, FilePartOfAMissingFileOrADirectoryIsAnIoError)
{
    test::TempDir dir;
    // Both a missing file and a directory are refused as Error::Io before any request is made.
    for (const auto& path : {dir / "missing.mp3", dir.path()}) {
        auto part = rt.block_on(http::file_part(path));
        ASSERT_FALSE(part) << path;
        EXPECT_TRUE(part.error().is<Error::Io>()) << path;
    }
}

TEST(HttpText, JsonAndReadTurnBodiesIntoValues)
{
    // The second name of the pair is the one used in the error message.
    auto value = http::json({"xai", "xAI"}, R"({"text": "hi"})");
    ASSERT_TRUE(value);
    EXPECT_EQ((*value)["text"], "hi");
    for (const char* body : {"<html>oops</html>", "", "{\"a\":"}) {
        auto broken = http::json({"xai", "xAI"}, body);
        ASSERT_FALSE(broken) << body;
        EXPECT_TRUE(broken.error().is<Error::Other>());
        EXPECT_EQ(broken.error().display(), "xAI sent a reply that isn't JSON");
    }
    // Valid UTF-8 is kept, and the invalid byte becomes U+FFFD in text while status is passed
    // through.
    const auto reply = http::read({.status = 502, .headers = {}, .body = "caf\xc3\xa9 \xff"});
    EXPECT_EQ(reply.status, 502);
    EXPECT_EQ(reply.text, "café \uFFFD");
}

TEST(HttpText, AudioMimeGoesByTheExactExtension)
{
    // Matching is case-sensitive and uses only the last extension: "AUDIO.WAV" and ".wav", which
    // has no extension, fall back to audio/mpeg, as does a path with no extension; "a.b.wav" is
    // audio/wav. m4a and mp4 share audio/mp4, and ogg and opus share audio/ogg.
    const std::pair<const char*, const char*> cases[] = {
        {"part-0000.mp3", "audio/mpeg"}, {"/x/audio", "audio/mpeg"},  {"audio.m4a", "audio/mp4"},
        {"a.mp4", "audio/mp4"},          {"AUDIO.WAV", "audio/mpeg"}, {"a.b.wav", "audio/wav"},
        {"a.ogg", "audio/ogg"},          {"a.opus", "audio/ogg"},     {"a.webm", "audio/webm"},
        {"a.flac", "audio/flac"},        {".wav", "audio/mpeg"},
    };
    for (auto [path, want] : cases) EXPECT_EQ(http::audio_mime(path), want) << path;
}

} // namespace
} // namespace orvanta
