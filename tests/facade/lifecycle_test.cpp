// How a core is opened and released, and what a front end's listener can
// and cannot do to it.

#include "facade/core.hpp"

#include "e2e/end_to_end.hpp"

#include <future>
#include <thread>

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::EndToEnd;
using test::write_file;

class Lifecycle : public EndToEnd
{
  protected:
    void watch_videos_with_one_waiting()
    {
        test::make_video(video, 2);
        configure("none");
        const auto config = dir / "home/config/config.toml";
        write_file(config, test::read_file(config) + "[[watch]]\npath = \"" + video.parent_path().string() +
                               "\"\nbackfill = true\n");
    }
};

TEST_F(Lifecycle, ACoreStartsOnlyWhatItIsOpenedFor)
{
    watch_videos_with_one_waiting();
    const auto stale = dir / "home/cache/jobs/0123456789abcdef";
    fs::create_directories(stale);
    fs::last_write_time(stale, fs::file_time_type::clock::now() - 30 * 24h);

    // A quick command: no worker, no watcher, stale work left alone.
    core = Core::create(std::nullopt, listener, CoreOptions{false, false});
    EXPECT_TRUE(fs::exists(stale));
    const auto waiting = core->add(video.string(), false);
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(core->jobs().size(), 1u) << "the folder was not walked";
    EXPECT_EQ(core->jobs()[0].id, waiting);
    EXPECT_TRUE(std::holds_alternative<JobStatus::Queued>(core->jobs()[0].status.state)) << "no job ran";
    core.reset();

    // Subtitling named videos: jobs run, watched folders stay unwatched.
    listener = std::make_shared<test::RecordingListener>();
    core = Core::create(std::nullopt, listener, CoreOptions{true, false});
    EXPECT_FALSE(fs::exists(stale)) << "stale work is cleared where jobs run";
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(core->jobs().empty());
    core.reset();

    // Everything, as the app and `watch` open it.
    start();
    EXPECT_EQ(outcome(1), std::nullopt) << "the waiting video was found and subtitled";
}

// A settings save leaves the watcher running (it is restarted only when the
// folders change), and a new folder list starts watching the new folder. A
// video waits to settle for a few of the watcher's ticks, hence the long
// waits.
TEST_F(Lifecycle, WatchingGoesOnThroughSettingsSavesAndReachesNewFolders)
{
    const auto watched = video.parent_path();
    configure("none");
    const auto config = dir / "home/config/config.toml";
    write_file(config, test::read_file(config) + "[[watch]]\npath = \"" + watched.string() + "\"\n");
    core = Core::create(std::nullopt, listener, CoreOptions{false, true});
    const auto found = [&](std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (core->jobs().size() < count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(100ms);
        return core->jobs().size();
    };

    // Made just before the save, while the watcher waits for it to settle.
    test::make_video(watched / "first.mp4", 1);
    std::this_thread::sleep_for(500ms);
    auto settings = core->settings().value();
    settings.language = "de";
    ASSERT_TRUE(core->save_settings(settings));
    EXPECT_EQ(found(1), 1u) << "a video that arrived around a settings save";

    const auto other = dir / "other";
    fs::create_directories(other);
    auto folders = core->watched_folders();
    folders.push_back({other.string(), false, false});
    ASSERT_TRUE(core->set_watched_folders(folders));
    test::make_video(other / "second.mp4", 1);
    EXPECT_EQ(found(2), 2u) << "the folder just added is not watched";
}

// Waits for the listener to be destroyed, which happens only once the core
// it listened to has stopped.
class Releasing final : public CoreListener
{
  public:
    std::shared_ptr<Core> core;
    std::promise<void> added; // the call that started the job has returned
    std::promise<void> released;
    std::promise<void> gone;

    ~Releasing() override { gone.set_value(); }
    void job_changed(const JobInfo& job) override
    {
        if (core && std::holds_alternative<JobStatus::Failed>(job.status.state)) {
            // Released while the test's own call is still inside the core,
            // the core would be stopped under that call's feet.
            added_future.wait();
            core.reset();
            released.set_value();
        }
    }
    void job_removed(std::uint64_t) override {}
    void finished(const Subtitle&) override {}
    void library_changed() override {}

  private:
    std::shared_future<void> added_future = added.get_future().share();
};

TEST_F(Lifecycle, ReleasingTheLastCoreInsideAListenerCallIsReportedAndDoesNotHang)
{
    auto releasing = std::make_shared<Releasing>();
    auto released = releasing->released.get_future();
    auto gone = releasing->gone.get_future();
    releasing->core = Core::create(std::nullopt, releasing);
    const auto core_held = releasing->core.get();
    testing::internal::CaptureStderr();
    core_held->add((dir / "missing.mp4").string(), false); // fails on the worker thread
    releasing->added.set_value();
    releasing.reset();
    const bool returned = released.wait_for(30s) == std::future_status::ready;
    const auto said = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(returned) << "the listener call never returned";
    EXPECT_NE(said.find("release it on a thread of your own"), std::string::npos) << said;
    EXPECT_EQ(gone.wait_for(30s), std::future_status::ready) << "the core never stopped";
}

// Sleeps in and throws from every call.
class Unruly final : public CoreListener
{
  public:
    std::atomic<int> calls = 0;

    void job_changed(const JobInfo&) override { misbehave(); }
    void job_removed(std::uint64_t) override { misbehave(); }
    void finished(const Subtitle&) override { misbehave(); }
    void library_changed() override { misbehave(); }

  private:
    void misbehave()
    {
        ++calls;
        std::this_thread::sleep_for(50ms);
        throw std::runtime_error("front end bug");
    }
};

TEST_F(Lifecycle, ASlowOrThrowingListenerDelaysJobsButBreaksNothing)
{
    test::make_video(video, 2);
    auto unruly = std::make_shared<Unruly>();
    testing::internal::CaptureStderr();
    core = Core::create(std::nullopt, unruly);
    core->add(video.string(), false);
    ASSERT_TRUE(test::eventually([&] { return core->subtitles().size() == 1; }));
    const auto said = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(core->jobs().empty());
    EXPECT_EQ(test::read_file(dir / "videos/movie.srt"), "1\n00:00:00,500 --> 00:00:01,500\nline 1\n");
    EXPECT_GT(unruly->calls.load(), 3);
    EXPECT_NE(said.find("orvanta: a listener call threw (front end bug); the core goes on"),
              std::string::npos)
        << said;
}

} // namespace
} // namespace orvanta
