// Peak resident memory of this process while it uploads a 1 GiB file as a
// multipart file part to a server on 127.0.0.1 that reads the body and
// throws it away. The server runs in this process but keeps only a 64 KiB
// buffer, so the peak is the client's. The file is sparse: reading it costs
// no disk time, which leaves the figures to the client's own buffering and
// its path through the socket.

#include "bench_main.hpp"
#include "core/http.hpp"
#include "core/runtime.hpp"
#include "fakes/sink_server.hpp"
#include "support/temp_dir.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t file_bytes = std::uint64_t{1} << 30;
constexpr double target_mib = 64;
constexpr int uploads = 3;
constexpr double mib = 1024.0 * 1024.0;

void make_sparse_file(const fs::path& path, std::uint64_t size)
{
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot create " + path.string());
    const bool sized = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    ::close(fd);
    if (!sized) throw std::runtime_error("cannot size " + path.string());
}

asio::awaitable<Result<http::Response>> upload(std::string url, fs::path file)
{
    auto part = co_await http::file_part(std::move(file));
    if (!part) co_return std::unexpected(part.error());
    http::Request request;
    request.method = "POST";
    request.url = std::move(url);
    request.parts = {{"model", std::string("bench")}, {"file", std::move(*part)}};
    co_return co_await http::send(std::move(request));
}

void check(const Result<http::Response>& response, std::string_view what)
{
    if (!response) throw std::runtime_error(std::string(what) + " failed: " + response.error().display());
    if (response->status != 200)
        throw std::runtime_error(std::string(what) + " got status " + std::to_string(response->status));
}

void run()
{
    // The server outlives the runtime, so the pooled connection closes first.
    test::SinkServer server;
    Runtime rt;
    test::TempDir dir;
    const auto small = dir / "small.wav";
    const auto large = dir / "large.wav";
    make_sparse_file(small, 4096);
    make_sparse_file(large, file_bytes);

    // One small upload first, so the HTTP library's set-up and the open
    // connection belong to the baseline rather than to the large upload.
    check(rt.block_on(upload(server.url("/upload"), small)), "the warm-up upload");
    const double baseline_hwm = orvanta::bench::status_mib("VmHWM");
    const double baseline_rss = orvanta::bench::status_mib("VmRSS");

    // Throughput swings with whatever else the machine runs, so the upload
    // is repeated; the peak covers every run.
    std::vector<double> rates; // MiB/s of file bytes
    for (int i = 0; i < uploads; ++i) {
        const auto sent_before = server.body_bytes();
        const auto start = Clock::now();
        const auto response = rt.block_on(upload(server.url("/upload"), large));
        const std::chrono::duration<double> took = Clock::now() - start;
        check(response, "the 1 GiB upload");
        const auto received = server.body_bytes() - sent_before;
        if (received < file_bytes)
            throw std::runtime_error("the server read only " + std::to_string(received) + " body bytes");
        rates.push_back(file_bytes / mib / took.count());
    }
    fs::remove(large);
    std::ranges::sort(rates);

    const double peak = orvanta::bench::status_mib("VmHWM");
    std::printf("%d uploads of a 1 GiB file part to 127.0.0.1 (target: peak under %.0f MiB)\n", uploads,
                target_mib);
    std::printf("  %-30s %8.1f MiB\n", "VmHWM before (baseline)", baseline_hwm);
    std::printf("  %-30s %8.1f MiB\n", "VmRSS before", baseline_rss);
    std::printf("  %-30s %8.1f MiB\n", "VmHWM after (peak)", peak);
    std::printf("  %-30s %8.1f MiB\n", "peak above baseline", peak - baseline_hwm);
    std::printf("  %-30s %8.0f / %.0f / %.0f MiB/s\n", "throughput min / median / max", rates.front(),
                rates[rates.size() / 2], rates.back());
    std::printf("  target %s\n", peak < target_mib ? "met" : "MISSED");
}

} // namespace
} // namespace orvanta

int main()
{
    return orvanta::bench::run_main("bench_upload_memory", orvanta::run);
}
