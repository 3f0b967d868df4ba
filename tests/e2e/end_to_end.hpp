/*
 * Gives each whole-pipeline test a temporary folder, fake transcription and chat services, and
 * environment variables that point a Core's home, secret store, keys and service URLs at them.
 * Members initialize in declaration order, so `dir` and the fakes exist before the ScopedEnv
 * members read their paths and URLs. SetUp writes a config with translation off. A test may
 * rewrite it with `configure`, then calls `start` to build the Core, then adds jobs and waits on
 * them with `outcome` or `subtitle`. The other helpers read back what the RecordingListener
 * recorded.
 */
#pragma once

// A real core in a private home, with ffmpeg and the services faked on
// 127.0.0.1: what every whole-pipeline test starts from.

#include "facade/core.hpp"

#include "fakes/services.hpp"
#include "support/listener.hpp"
#include "support/media.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvanta::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline bool is_failed(const JobInfo& job)
{
    return std::holds_alternative<JobStatus::Failed>(job.status.state);
}

inline std::vector<std::string> stages_of(const std::vector<ListenerCall>& calls, std::uint64_t id)
{
    // Indexed by the stage cast to int, so the stage enum must run Extracting, Transcribing,
    // Translating, Saving from 0.
    static const char* names[] = {"Extracting", "Transcribing", "Translating", "Saving"};
    std::vector<std::string> stages;
    for (const auto& call : calls)
        if (const auto* job = std::get_if<JobInfo>(&call); job && job->id == id)
            if (const auto* w = std::get_if<JobStatus::Working>(&job->status.state))
                if (stages.empty() || stages.back() != names[static_cast<int>(w->stage)])
                    stages.push_back(names[static_cast<int>(w->stage)]);
    return stages;
}

class EndToEnd : public ::testing::Test
{
  protected:
    TempDir dir;
    FakeTranscriptionService stt;
    FakeChatService chat;
    // Reads `dir`, which is declared above and so already built.
    ScopedEnv home{"ORVANTA_HOME", (dir / "home").c_str()};
    ScopedEnv store{"ORVANTA_SECRET_STORE", "file"};
    ScopedEnv openai_key{"OPENAI_API_KEY", "stt-key"};
    ScopedEnv xai_key{"XAI_API_KEY", "chat-key"};
    ScopedEnv openai_url{"ORVANTA_OPENAI_BASE_URL", stt.base_url().c_str()};
    ScopedEnv xai_url{"ORVANTA_XAI_BASE_URL", chat.base_url().c_str()};
    std::shared_ptr<RecordingListener> listener = std::make_shared<RecordingListener>();
    // Null until `start` runs.
    std::shared_ptr<Core> core;
    fs::path video = dir / "videos/movie.mp4";

    void SetUp() override
    {
        fs::create_directories(video.parent_path());
        // Goes to the string overload: translation off, original not kept, other settings at their
        // Settings defaults.
        configure("none");
    }

    struct Settings
    {
        std::string transcribe = "openai";
        std::string language = "ja";
        std::string translate = "none";
        bool keep_original = false;
        // The exact texts most tests expect were written for this layout.
        std::string layout = "classic";
    };

    void configure(const Settings& settings)
    {
        // Overwrites the whole config file, and concurrency is always 1.
        write_file(dir / "home/config/config.toml",
                   "[transcribe]\nprovider = \"" + settings.transcribe + "\"\nlanguage = \"" +
                       settings.language + "\"\n[translate]\nprovider = \"" + settings.translate +
                       "\"\nconcurrency = 1\n[output]\nkeep_original = " +
                       (settings.keep_original ? "true" : "false") + "\nlayout = \"" + settings.layout +
                       "\"\n");
    }

    void configure(const std::string& translate, bool keep_original = false)
    {
        configure(Settings{.translate = translate, .keep_original = keep_original});
    }

    void start()
    {
        // Replaced before the Core is created, so the new Core reports only to this listener and
        // earlier calls are dropped.
        listener = std::make_shared<RecordingListener>();
        core = Core::create(std::nullopt, listener);
    }

    // Waits for the job to leave the queue or fail; returns the failure.
    std::optional<JobStatus::Failed> outcome(std::uint64_t id, std::chrono::seconds limit = 120s)
    {
        std::optional<JobStatus::Failed> failure;
        const bool ended = listener->wait_for(
            [&](const std::vector<ListenerCall>& calls) {
                // A removed job counts as ended without a failure, so nullopt is returned.
                if (was_removed(calls, id)) return true;
                const auto* job = last_report(calls, id);
                // Only the latest report for this id counts, so an earlier failure that a retry
                // has since replaced is ignored.
                if (job && is_failed(*job)) failure = std::get<JobStatus::Failed>(job->status.state);
                return failure.has_value();
            },
            limit);
        // On timeout the test is marked failed but goes on, and nullopt comes back just as for
        // success.
        EXPECT_TRUE(ended) << "job " << id << " did not end";
        return failure;
    }

    // Makes `video` and a second one beside it, two seconds each; returns
    // the second.
    fs::path two_short_videos()
    {
        const auto second = dir / "videos/second.mp4";
        make_video(video, 2);
        make_video(second, 2);
        return second;
    }

    std::optional<JobStatus::Failed> subtitle(const fs::path& file, bool replace = false)
    {
        // Adds the file and blocks until its job ends; `replace` is passed through to `add`.
        return outcome(core->add(file.string(), replace));
    }

    std::vector<std::string> notices_of(std::uint64_t id) const
    {
        std::vector<std::string> messages;
        // Notices come back in the order the listener recorded them.
        for (const auto& call : listener->calls())
            if (const auto* notice = std::get_if<Notice>(&call); notice && notice->job_id == id)
                messages.push_back(notice->message);
        return messages;
    }
};

} // namespace orvanta::test
