#include "cli_fixture.hpp"

#include "fakes/services.hpp"
#include "support/media.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The arguments of a running process; empty once it is gone.
std::vector<std::string> command_line(int pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline");
    std::vector<std::string> args;
    for (std::string arg; std::getline(file, arg, '\0');) args.push_back(arg);
    return args;
}

// An ffmpeg whose command line names a file under `dir`.
std::optional<int> ffmpeg_working_in(const fs::path& dir)
{
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const int pid = std::stoi(name);
        const auto args = command_line(pid);
        if (args.empty() || fs::path(args[0]).filename() != "ffmpeg" || !alive(pid)) continue;
        for (const auto& arg : args)
            if (arg.starts_with(dir.string())) return pid;
    }
    return std::nullopt;
}

// Each open descriptor of a process and what it points to.
std::map<int, std::string> descriptors(int pid)
{
    std::map<int, std::string> open;
    std::error_code ec;
    // Stepped by hand: the process may end while it is listed.
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
         it.increment(ec))
        open[std::stoi(it->path().filename().string())] = fs::read_symlink(it->path(), ec).string();
    return open;
}

// A run killed with SIGKILL cannot stop its tools itself: the kernel must.
// The tone in PCM is re-encoded, and twenty minutes of it keep ffmpeg busy
// for a few seconds.
TEST_F(CliTest, KillingTheCommandLineEndsTheFfmpegItStarted)
{
    const auto video = videos / "long.mkv";
    make_video(video, 20 * 60, VideoAudio(1, "pcm_s16le"));
    FakeTranscriptionService openai;
    env.set("OPENAI_API_KEY", "sk-openai").set("ORVANTA_OPENAI_BASE_URL", openai.base_url());
    ASSERT_EQ(cli({"settings", "set", "transcribe_provider", "openai"}).status, 0);
    ASSERT_EQ(cli({"settings", "set", "translate_provider", "none"}).status, 0);

    auto run = start({"subtitle", video.string()});
    // Once ffmpeg has its output open it is past loading its libraries, so
    // what else it holds came through its start.
    const auto home_dir = fs::canonical(home.path()).string();
    const auto writing = [&](const std::map<int, std::string>& open) {
        return std::ranges::any_of(open,
                                   [&](const auto& entry) { return entry.second.starts_with(home_dir); });
    };
    std::optional<int> ffmpeg;
    std::map<int, std::string> open;
    for (const auto deadline = Clock::now() + 60s; !writing(open) && Clock::now() < deadline;) {
        std::this_thread::sleep_for(10ms);
        if (!ffmpeg) ffmpeg = ffmpeg_working_in(home.path());
        if (ffmpeg) open = descriptors(*ffmpeg);
    }
    ASSERT_TRUE(ffmpeg) << "no extraction started: " << run.errors();
    ASSERT_TRUE(writing(open)) << "ffmpeg never opened its output";

    // Only the standard streams and what ffmpeg opened itself: the video
    // and the audio it writes.
    EXPECT_EQ(open.at(0), "/dev/null");
    EXPECT_TRUE(open.at(1).starts_with("pipe:")) << open.at(1);
    EXPECT_TRUE(open.at(2).starts_with("pipe:")) << open.at(2);
    for (const auto& [fd, target] : open) {
        if (fd <= 2) continue;
        EXPECT_TRUE(target == fs::canonical(video).string() || target.starts_with(home_dir))
            << "descriptor " << fd << " leaked into ffmpeg: " << target;
    }

    run.signal(SIGKILL);
    EXPECT_EQ(run.finish(10s).status, 128 + SIGKILL);
    bool gone = false;
    for (const auto deadline = Clock::now() + 10s; !gone && Clock::now() < deadline;) {
        gone = !alive(*ffmpeg);
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(gone) << "ffmpeg outlived the command line";
    if (!gone) ::kill(*ffmpeg, SIGKILL);
}

} // namespace
} // namespace orvanta::test
