#pragma once

// The three ways `subtitle` and `watch` report: live lines redrawn in place
// on a terminal, plain lines for logs and pipes, JSON lines for scripts.
// Failures always get their one line on standard error.

#include "render.hpp"

#include "facade/core.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace orvanta::cli {

class Reporter
{
  public:
    virtual ~Reporter() = default;

    // A path given that is not a video: skipped, no failure.
    virtual void skipped(std::string_view path, std::string_view reason) = 0;
    // A path given that names no file (missing, or a folder): skipped too,
    // but a failure of the run.
    virtual void refused(std::string_view path, std::string_view reason) = 0;
    virtual void job(const JobInfo& job) = 0;
    // `stopped`: the job left because this run stopped it, not because it finished.
    virtual void removed(const JobInfo& job, bool stopped) = 0;
    virtual void finished(const Subtitle& subtitle) = 0;
    // A job's notices follow its finished line; the core's own go to the
    // error stream.
    virtual void notice(const Notice& notice) = 0;
    // A notice whose `waiting` is set: the job's request waits to be sent
    // again. Told at once, as the wait starts.
    virtual void waiting(const JobInfo& job, const Notice& notice) = 0;
    // The first Ctrl+C: the running job is being stopped.
    virtual void stopping() = 0;
    // The end of a run of several videos: how many were written, failed and
    // skipped, with each failure again, so one that scrolled away is not
    // missed. JSON has nothing to add: every event is already a line.
    virtual void summary() = 0;
};

enum class Style
{
    Live,
    Plain,
    Json,
};

struct ReportOptions
{
    Style style = Style::Plain;
    Advice advice;
    // Columns of the terminal for the live view; 0 when unknown.
    std::function<std::size_t()> width = [] { return std::size_t{0}; };
};

std::unique_ptr<Reporter> make_reporter(const ReportOptions& options, std::ostream& out, std::ostream& err);

} // namespace orvanta::cli
