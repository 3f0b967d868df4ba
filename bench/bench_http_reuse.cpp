// The cost of 1,000 small sequential GET requests through the shared client
// over one pooled connection, against a new connection for each: there every
// request carries "Connection: close", so the server answers and closes, and
// the client has to connect again for the next one. The server keeps a
// connection open for as long as the client likes and counts the connections
// it accepted and the distinct client ports it saw, which shows whether a
// connection was reused.
// Each run has a fresh server and runtime; one request of the same kind goes
// before the clock starts, so the client's one-time set-up is not counted.

#include "bench_main.hpp"
#include "core/http.hpp"
#include "core/runtime.hpp"
#include "fakes/sink_server.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvanta {
namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

constexpr int requests = 1000;
constexpr int runs = 5;

asio::awaitable<Result<void>> send_many(std::string url, bool close, int count)
{
    for (int i = 0; i < count; ++i) {
        http::Request request;
        request.url = url;
        if (close) request.headers.push_back({"Connection", "close"});
        const auto response = co_await http::send(std::move(request));
        if (!response) co_return std::unexpected(response.error());
        if (response->status != 200)
            co_return std::unexpected(Error::other("status " + std::to_string(response->status)));
    }
    co_return Result<void>{};
}

struct Run
{
    Millis wall{};
    std::size_t connections = 0;
    std::size_t ports = 0;
};

Run measure(bool close)
{
    // The server outlives the runtime, so the pooled connection closes first.
    test::SinkServer server;
    Run run;
    {
        Runtime rt;
        if (auto warm = rt.block_on(send_many(server.url("/warm-up"), close, 1)); !warm)
            throw std::runtime_error("the warm-up request failed: " + warm.error().display());
        const auto start = Clock::now();
        const auto sent = rt.block_on(send_many(server.url("/small"), close, requests));
        run.wall = Clock::now() - start;
        if (!sent) throw std::runtime_error("a request failed: " + sent.error().display());
    }
    if (server.requests() != requests + 1)
        throw std::runtime_error("the server answered " + std::to_string(server.requests()) + " requests");
    run.connections = server.connections();
    run.ports = server.client_ports();
    return run;
}

// "n" when every run gave n, else "least-most".
std::string spread(const std::vector<Run>& samples, std::size_t Run::*field)
{
    const auto [least, most] = std::ranges::minmax(samples, {}, field);
    if (least.*field == most.*field) return std::to_string(least.*field);
    return std::to_string(least.*field) + "-" + std::to_string(most.*field);
}

void print(std::string_view what, std::vector<Run> samples)
{
    std::ranges::sort(samples, {}, &Run::wall);
    const auto median = samples[samples.size() / 2].wall;
    std::printf("  %-22s %9.1f %9.1f %11.1f %12s %10s\n", std::string(what).c_str(),
                samples.front().wall.count(), median.count(), median.count() * 1000 / requests,
                spread(samples, &Run::connections).c_str(), spread(samples, &Run::ports).c_str());
}

void run()
{
    std::vector<Run> pooled;
    std::vector<Run> fresh;
    for (int i = 0; i < runs; ++i) {
        pooled.push_back(measure(false));
        fresh.push_back(measure(true));
    }
    std::printf("%d sequential small GET requests, %d runs each (connections and client ports: over the "
                "%d requests and one warm-up)\n",
                requests, runs, requests);
    std::printf("  %-22s %9s %9s %11s %12s %10s\n", "", "min ms", "median ms", "med us/req", "connections",
                "ports");
    print("one pooled connection", pooled);
    print("Connection: close", fresh);
}

} // namespace
} // namespace orvanta

int main()
{
    return orvanta::bench::run_main("bench_http_reuse", orvanta::run);
}
