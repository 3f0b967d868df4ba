#pragma once

#include "facade/core.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <variant>
#include <vector>

namespace orvanta::test {

struct Removed
{
    std::uint64_t id = 0;
};
struct LibraryChangedCall
{
};
struct SettingsChangedCall
{
};
using ListenerCall =
    std::variant<JobInfo, Removed, Subtitle, LibraryChangedCall, Notice, SettingsChangedCall>;

// Records every listener call, from whatever thread, and lets a test wait
// for a condition over the calls so far.
class RecordingListener final : public CoreListener
{
  public:
    void job_changed(const JobInfo& job) override { record(job); }
    void job_removed(std::uint64_t id) override { record(Removed{id}); }
    void finished(const Subtitle& subtitle) override { record(subtitle); }
    void library_changed() override { record(LibraryChangedCall{}); }
    void notice(const Notice& notice) override { record(notice); }
    void settings_changed() override { record(SettingsChangedCall{}); }

    std::vector<ListenerCall> calls() const;

    // True once `done` holds for the calls so far; false after `timeout`.
    bool wait_for(const std::function<bool(const std::vector<ListenerCall>&)>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;

    // Called (outside the recorder's lock) after each call is recorded.
    std::function<void(const ListenerCall&)> on_call;

  private:
    void record(ListenerCall call);

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<ListenerCall> calls_;
};

// Hears nothing: for cores whose events do not matter.
class QuietListener final : public CoreListener
{
  public:
    void job_changed(const JobInfo&) override {}
    void job_removed(std::uint64_t) override {}
    void finished(const Subtitle&) override {}
    void library_changed() override {}
};

// Polls `done` until it holds; false after `timeout`.
bool eventually(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(60));

// The job's last reported status among the calls, if it was reported.
const JobInfo* last_report(const std::vector<ListenerCall>& calls, std::uint64_t id);
bool was_removed(const std::vector<ListenerCall>& calls, std::uint64_t id);

} // namespace orvanta::test
