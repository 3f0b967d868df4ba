// How long a cancelled operation takes to end: the time from `cancel` on a
// CancelToken, called from another thread as a front end would, to the
// moment the cancelled coroutine has its `Cancelled` result. Measured for
//   - an audio extraction, cancelled once ffmpeg reports its first progress
//     on a ten-minute input (ending it includes killing and reaping ffmpeg);
//   - an HTTP request whose reply the local server holds back, cancelled
//     while the server is trickling it out (ending it includes closing the
//     connection).

#include "bench_main.hpp"
#include "core/http.hpp"
#include "core/media.hpp"
#include "core/runtime.hpp"
#include "fakes/fake_server.hpp"
#include "support/media.hpp"
#include "support/temp_dir.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

constexpr int rounds = 20;
constexpr Millis target = 200ms;
constexpr double input_secs = 600;
constexpr auto longest_wait = 30s;

struct Ended
{
    bool cancelled = false;
    Clock::time_point at;
};

// What a round shares with the task it measures. Shared, so a round that
// gives up early never leaves the task pointing at its stack.
struct Round
{
    CancelToken token;
    std::promise<void> ready; // fulfilled once, when the operation is under way
    std::atomic<bool> readied = false;
    std::promise<Ended> ended;

    void make_ready()
    {
        if (!readied.exchange(true)) ready.set_value();
    }
};

// Runs `op` and notes when it returned, on the runtime's own thread, so the
// hand-over back to the measuring thread is not counted.
template <class T>
asio::awaitable<void> noting_end(asio::awaitable<Result<T>> op, std::shared_ptr<Round> round)
{
    const auto result = co_await std::move(op);
    const auto at = Clock::now();
    round->ended.set_value({!result && result.error().template is<Error::Cancelled>(), at});
}

template <class T>
T wait_for(std::future<T> future, std::string_view what)
{
    if (future.wait_for(longest_wait) != std::future_status::ready)
        throw std::runtime_error("timed out waiting for " + std::string(what));
    return future.get();
}

// Cancels once the round is ready and returns the time from the cancel to
// the end of the operation.
Millis cancel_when_ready(Round& round)
{
    wait_for(round.ready.get_future(), "the operation to get going");
    const auto cancelled_at = Clock::now();
    round.token.cancel();
    const auto outcome = wait_for(round.ended.get_future(), "the cancelled operation to end");
    if (!outcome.cancelled) throw std::runtime_error("the operation ended without being cancelled");
    return outcome.at - cancelled_at;
}

Millis cancel_extraction(Runtime& rt, const Tools& tools, const fs::path& video, const fs::path& audio)
{
    auto round = std::make_shared<Round>();
    Progress progress = [round = std::weak_ptr(round)](double fraction) {
        if (fraction <= 0 || fraction >= 1) return;
        if (auto alive = round.lock()) alive->make_ready();
    };
    rt.spawn(
        noting_end(extract_audio(tools, video, audio, false, input_secs, progress, round->token), round));
    return cancel_when_ready(*round);
}

Millis cancel_transfer(Runtime& rt, const test::FakeServer& server, std::size_t earlier_requests)
{
    auto round = std::make_shared<Round>();
    http::Request request;
    request.url = server.url("/stalled");
    rt.spawn(noting_end(until_cancelled(round->token, http::send(std::move(request))), round));

    // Ready once the server has the request and has begun its slow reply.
    for (const auto until = Clock::now() + longest_wait; server.requests().size() <= earlier_requests;) {
        if (Clock::now() > until) throw std::runtime_error("the server never saw the request");
        std::this_thread::sleep_for(1ms);
    }
    std::this_thread::sleep_for(50ms);
    round->make_ready();
    return cancel_when_ready(*round);
}

void print(std::string_view what, std::vector<Millis> times)
{
    std::ranges::sort(times);
    const auto median = (times[(times.size() - 1) / 2] + times[times.size() / 2]) / 2;
    std::printf("  %-24s %9.1f %9.1f %9.1f   %s\n", std::string(what).c_str(), times.front().count(),
                median.count(), times.back().count(), times.back() < target ? "met" : "MISSED");
}

void run()
{
    test::TempDir dir;
    test::make_video(dir / "long.mkv", input_secs, {1, "pcm_s16le"});
    const auto tools = Tools::locate(std::nullopt);
    if (!tools) throw std::runtime_error("ffmpeg not found: " + tools.error().display());

    // The server outlives the runtime, so the client lets go of it first.
    test::FakeServer server;
    server.handle([](const test::ReceivedRequest&) { return test::Reply(200, "{}").stalled(60s); });
    std::vector<Millis> extraction;
    std::vector<Millis> transfer;
    {
        Runtime rt;
        for (int i = 0; i < rounds; ++i)
            extraction.push_back(cancel_extraction(rt, *tools, dir / "long.mkv", dir / "audio.mp3"));
        for (int i = 0; i < rounds; ++i)
            transfer.push_back(cancel_transfer(rt, server, static_cast<std::size_t>(i)));
    }

    std::printf("cancel to end, %d rounds each (target: under %.0f ms)\n", rounds, target.count());
    std::printf("  %-24s %9s %9s %9s\n", "", "min ms", "median ms", "max ms");
    print("ffmpeg extraction", extraction);
    print("stalled HTTP transfer", transfer);

    // The server's side: each cancelled transfer should have left it.
    for (const auto until = Clock::now() + 2s; server.abandoned() < rounds && Clock::now() < until;)
        std::this_thread::sleep_for(1ms);
    std::printf("  stalled replies the server saw abandoned: %zu of %d\n", server.abandoned(), rounds);
}

} // namespace
} // namespace orvanta

int main()
{
    return orvanta::bench::run_main("bench_cancel_latency", orvanta::run);
}
