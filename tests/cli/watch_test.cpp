#include "cli_fixture.hpp"

#include "fakes/services.hpp"
#include "support/listener.hpp"
#include "support/media.hpp"

#include <csignal>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// A field of a JSON line; null when the line has none.
Json field(const Json& line, const char* key)
{
    return line.contains(key) ? line[key] : Json(nullptr);
}

// `orvanta-cli watch --json` running, read line by line.
class Watching
{
  public:
    explicit Watching(const Environment& env) : process_({ORVANTA_CLI, "watch", "--json"}, env) {}

    // Reads until a line that `wanted` accepts, which it returns.
    std::optional<Json> until(const std::function<bool(const Json&)>& wanted,
                              std::chrono::milliseconds limit = 60s)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left <= 0ms) return std::nullopt;
            const auto line = process_.read_line(left);
            if (!line) return std::nullopt;
            auto parsed = Json::parse(*line);
            if (wanted(parsed)) return parsed;
        }
    }

    std::optional<Json> notice(const std::string& message)
    {
        return until(
            [&](const Json& line) { return line["event"] == "notice" && field(line, "message") == message; });
    }

    // The first line about `video`'s job.
    std::optional<Json> job_of(const fs::path& video)
    {
        const auto path = fs::weakly_canonical(video).string();
        return until(
            [&](const Json& line) { return line["event"] == "job" && field(line, "video") == path; });
    }

    // Stops it as Ctrl+C does; every line it wrote.
    std::vector<Json> stop()
    {
        process_.signal(SIGINT);
        const auto outcome = process_.finish(20s);
        EXPECT_EQ(outcome.status, 130) << outcome.err;
        std::vector<Json> lines;
        std::istringstream in(outcome.out);
        for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
        return lines;
    }

    std::string errors() const { return process_.errors(); }

  private:
    Process process_;
};

// One line per change: no job line repeats what the job's last one said.
void expect_no_repeats(const std::vector<Json>& lines)
{
    std::map<std::uint64_t, Json> last;
    for (const auto& line : lines) {
        if (line["event"] != "job") continue;
        Json said = line;
        if (said["fraction"].is_number())
            said["fraction"] = static_cast<int>(said["fraction"].get<double>() * 100);
        const auto id = line["id"].get<std::uint64_t>();
        EXPECT_NE(last[id], said) << "repeated: " << line.dump();
        last[id] = said;
    }
}

class WatchTest : public CliTest
{
  protected:
    Watching watch() const { return Watching(env); }

    // Transcribes with `openai` alone, without translating, watching the
    // videos folder; a failed job is retried after `retry_secs` first.
    void watch_with(const FakeTranscriptionService& openai, const std::string& retry_secs)
    {
        env.set("OPENAI_API_KEY", "sk-openai")
            .set("ORVANTA_OPENAI_BASE_URL", openai.base_url())
            .set("ORVANTA_WATCH_RETRY_SECS", retry_secs);
        ASSERT_EQ(cli({"settings", "set", "transcribe_provider", "openai"}).status, 0);
        ASSERT_EQ(cli({"settings", "set", "translate_provider", "none"}).status, 0);
        ASSERT_EQ(cli({"folders", "add", videos.path().string()}).status, 0);
    }

    // A video made elsewhere and moved in whole, so it appears at once.
    fs::path drop_video(const fs::path& folder, const std::string& name)
    {
        const auto made = videos / ".making" / name;
        fs::create_directories(made.parent_path());
        make_video(made, 1);
        fs::rename(made, folder / name);
        return folder / name;
    }
};

// The watcher waits for a folder that is not there, watches it once it
// appears and again after it comes back, and follows the folder list that
// another `orvanta-cli` changes while it runs.
TEST_F(WatchTest, FollowsFoldersThatComeAndGoAndTheFolderList)
{
    const auto later = videos / "later";
    const auto other = videos / "other";
    fs::create_directories(later);
    fs::create_directories(other);
    ASSERT_EQ(cli({"folders", "add", later.string()}).status, 0);
    fs::remove(later);

    auto watching = watch();
    const auto waiting = "Waiting for " + later.string() + " to appear";
    ASSERT_TRUE(watching.notice(waiting)) << watching.errors();
    fs::create_directories(later);
    const auto a = drop_video(later, "a.mp4");
    ASSERT_TRUE(watching.job_of(a)) << "a folder that appeared is watched";

    // The folder is watched by now: a new video is announced while it settles.
    write_file(later / "b.mp4", "");
    ASSERT_TRUE(watching.notice("Waiting for b.mp4 to finish copying"));
    std::ofstream(later / "b.mp4", std::ios::app) << "still copying";
    ASSERT_TRUE(watching.job_of(later / "b.mp4"));

    ASSERT_EQ(cli({"folders", "add", other.string()}).status, 0);
    const auto c = drop_video(other, "c.mp4");
    ASSERT_TRUE(watching.job_of(c)) << "a folder added while watching is watched";

    ASSERT_EQ(cli({"folders", "remove", other.string()}).status, 0);
    fs::remove_all(later);
    ASSERT_TRUE(watching.notice(waiting)) << "a deleted folder is waited for again";
    fs::create_directories(later);
    const auto ignored = drop_video(other, "ignored.mp4");
    const auto d = drop_video(later, "d.mp4");
    ASSERT_TRUE(watching.job_of(d)) << "a re-created folder is watched again";

    const auto lines = watching.stop();
    const auto ignored_path = fs::canonical(ignored).string();
    for (const auto& line : lines) {
        EXPECT_NE(field(line, "video"), ignored_path) << "a removed folder is no longer watched";
        const auto message = field(line, "message");
        EXPECT_FALSE(message.is_string() && message.get<std::string>().starts_with("Retrying"))
            << "a missing key is not retried: " << line.dump();
    }
    const auto settling = std::ranges::count(lines, Json("Waiting for b.mp4 to finish copying"),
                                             [](const Json& line) { return field(line, "message"); });
    EXPECT_EQ(settling, 1) << "said once, not on every look";
    expect_no_repeats(lines);
}

// A job that failed because the service was down is tried again after a
// pause that grows, and succeeds once the service is back.
TEST_F(WatchTest, RetriesAJobThatFailedForAPassingReason)
{
    // A time-out status: transient, yet not one a request retries by itself,
    // so each failure is the watcher's to retry.
    FakeTranscriptionService openai;
    openai.fail_status = 408;
    watch_with(openai, "1");

    auto watching = watch();
    const auto clip = drop_video(videos.path(), "clip.mp4");
    ASSERT_TRUE(watching.notice("Retrying clip.mp4 in 1 s")) << watching.errors();
    ASSERT_TRUE(watching.notice("Retrying clip.mp4 in 2 s")) << watching.errors();
    openai.fail_status = 0;
    const auto finished = watching.until([](const Json& line) { return line["event"] == "finished"; });
    ASSERT_TRUE(finished) << watching.errors();
    EXPECT_EQ((*finished)["video"], fs::canonical(clip).string());
    EXPECT_EQ(openai.uploads(), 3);

    const auto lines = watching.stop();
    const auto failures =
        std::ranges::count_if(lines, [](const Json& line) { return field(line, "status") == "failed"; });
    EXPECT_EQ(failures, 2);
    expect_no_repeats(lines);
}

// A web page where the answer should be (a proxy in the way) fails the job
// with its audio kept; the watcher tries again and the video is subtitled.
// A video moved in whole starts at once, without a wait to settle.
TEST_F(WatchTest, RetriesAnAnswerItCouldNotReadAndStartsAMovedInVideoAtOnce)
{
    FakeTranscriptionService openai;
    openai.pages = 1;
    watch_with(openai, "0.2");

    write_file(videos / "marker.mp4", "");
    auto watching = watch();
    ASSERT_TRUE(watching.notice("Waiting for marker.mp4 to finish copying")) << "watching by now";
    const auto moved = std::chrono::steady_clock::now();
    const auto clip = drop_video(videos.path(), "clip.mp4");
    ASSERT_TRUE(watching.job_of(clip)) << watching.errors();
    EXPECT_LT(std::chrono::steady_clock::now() - moved, 4s) << "a moved-in video waited to settle";
    ASSERT_TRUE(watching.notice("Retrying clip.mp4 in 1 s")) << watching.errors();
    const auto finished = watching.until([](const Json& line) { return line["event"] == "finished"; });
    ASSERT_TRUE(finished) << watching.errors();
    EXPECT_EQ(openai.uploads(), 2);
    const auto lines = watching.stop();
    EXPECT_FALSE(std::ranges::any_of(lines, [](const Json& line) {
        return line["event"] == "notice" &&
               field(line, "message") == "Waiting for clip.mp4 to finish copying";
    })) << "a moved-in video was said to be copying";
}

// A video that never becomes readable is tried six times in all, then given
// up with one line that says why and how to try again.
TEST_F(WatchTest, GivesUpOnAVideoThatNeverBecomesReadable)
{
    FakeTranscriptionService openai;
    watch_with(openai, "0.1");
    write_file(videos / ".making/broken.mp4", std::string(4096, 'x'));
    // Complete whether the first scan or the move finds it.
    fs::last_write_time(videos / ".making/broken.mp4", fs::file_time_type::clock::now() - 1h);
    auto watching = watch();
    fs::rename(videos / ".making/broken.mp4", videos / "broken.mp4");
    const auto given_up = watching.until([](const Json& line) {
        return line["event"] == "notice" && field(line, "message").get<std::string>().starts_with("Gave up");
    });
    ASSERT_TRUE(given_up) << watching.errors();
    const auto message = (*given_up)["message"].get<std::string>();
    EXPECT_TRUE(message.starts_with("Gave up on broken.mp4 after 6 tries: ")) << message;
    EXPECT_TRUE(message.ends_with(" To try again: orvanta-cli subtitle '" +
                                  fs::canonical(videos / "broken.mp4").string() + "'"))
        << message;
    std::this_thread::sleep_for(2s);
    const auto lines = watching.stop();
    const auto failures =
        std::ranges::count_if(lines, [](const Json& line) { return field(line, "status") == "failed"; });
    EXPECT_EQ(failures, 6);
    EXPECT_EQ(openai.uploads(), 0);
}

// A copy that pauses longer than a file takes to settle is not taken half
// written: the video is subtitled once, after the copy ends.
TEST_F(WatchTest, AStalledCopyIsSubtitledOnceCompleteWithoutARestart)
{
    FakeTranscriptionService openai;
    watch_with(openai, "60");
    const auto source = videos / ".making/source.mp4";
    fs::create_directories(source.parent_path());
    make_video(source, 1);
    const auto bytes = read_file(source);

    write_file(videos / "marker.mp4", "");
    auto watching = watch();
    ASSERT_TRUE(watching.notice("Waiting for marker.mp4 to finish copying")) << "watching by now";
    const auto copy = videos / "copied.mp4";
    std::ofstream out(copy, std::ios::binary);
    out << bytes.substr(0, bytes.size() / 2) << std::flush;
    ASSERT_TRUE(watching.notice("Waiting for copied.mp4 to finish copying")) << watching.errors();
    std::this_thread::sleep_for(20s);
    out << bytes.substr(bytes.size() / 2);
    out.close();
    const auto finished = watching.until([](const Json& line) { return line["event"] == "finished"; });
    ASSERT_TRUE(finished) << watching.errors();
    const auto lines = watching.stop();
    EXPECT_EQ(
        std::ranges::count_if(lines, [](const Json& line) { return field(line, "status") == "failed"; }), 0);
    EXPECT_EQ(openai.uploads(), 1);
}

} // namespace
} // namespace orvanta::test
