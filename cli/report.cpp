/*
 * Turns the core's job events into output in one of three forms that make_reporter chooses. Plain
 * prints one line per visible change, Json writes one object per event to standard output, and
 * Live keeps unfinished jobs as rows redrawn at the bottom of the terminal. Plain and Live count
 * written, skipped and failed videos in a Tally for the summary, and a refused path counts as
 * failed there. Live has to erase its rows before any other line is printed and draw them again
 * afterwards, and note does both.
 */
#include "report.hpp"

#include "render.hpp"

#include <string>
#include <vector>

namespace orvanta::cli {

namespace {

constexpr std::string_view stopping_text = "Stopping… (press Ctrl+C again to quit at once)";

const JobStatus::Failed* failure_of(const JobInfo& job)
{
    // Null unless the job's state is Failed, which is how each reporter picks its failure path.
    return std::get_if<JobStatus::Failed>(&job.status.state);
}

void put(std::ostream& stream, std::string_view line)
{
    // Flushing after each line keeps lines on both streams in the order they happened when both
    // streams reach one terminal or file.
    stream << line << '\n' << std::flush;
}

// What the text reporters count for the summary.
class Tally
{
  public:
    void written() { ++written_; }
    void skipped() { ++skipped_; }
    void failed(std::string line) { failures_.push_back(std::move(line)); }

    std::string text() const
    {
        // Refused paths are counted in failures_ too. For example, 3 written, one refused and no
        // skipped gives "Done: 3 written, 1 failed, 0 skipped", followed by the refused line
        // indented two spaces.
        std::string out = "Done: " + std::to_string(written_) + " written, " +
                          std::to_string(failures_.size()) + " failed, " + std::to_string(skipped_) +
                          " skipped";
        for (const auto& line : failures_) out += "\n  " + line;
        return out;
    }

  private:
    std::size_t written_ = 0;
    std::size_t skipped_ = 0;
    std::vector<std::string> failures_;
};

class Plain final : public Reporter
{
  public:
    Plain(const ReportOptions& options, std::ostream& out, std::ostream& err)
        : advice_(options.advice), out_(out), err_(err)
    {
    }

    void skipped(std::string_view path, std::string_view reason) override
    {
        tally_.skipped();
        put(err_, skipped_line(path, reason));
    }

    void refused(std::string_view path, std::string_view reason) override
    {
        auto line = refused_line(path, reason);
        put(err_, line);
        tally_.failed(std::move(line));
    }

    // One line per visible change: progress that moves less than a whole
    // percent prints nothing.
    void job(const JobInfo& job) override
    {
        if (const auto* failure = failure_of(job)) {
            // Forgetting the last line means that if the job runs again, its next line is printed
            // even if it matches one printed before the failure.
            last_.erase(job.id);
            auto line = failure_line(job, *failure, advice_);
            put(err_, line);
            tally_.failed(std::move(line));
            return;
        }
        auto line = plain_line(job);
        // A job seen for the first time gets an empty entry here, so its line is compared against
        // an empty string.
        auto& last = last_[job.id];
        if (line == last) return;
        put(out_, line);
        last = std::move(line);
    }

    void removed(const JobInfo& job, bool stopped) override
    {
        last_.erase(job.id);
        if (stopped) put(out_, stopped_line(job));
    }

    void finished(const Subtitle& subtitle) override
    {
        tally_.written();
        put(out_, finished_line(subtitle));
    }
    // A notice tied to a job goes to standard output with that job's lines, and the core's own
    // notices go to standard error.
    void notice(const Notice& notice) override { put(notice.job_id ? out_ : err_, notice_line(notice)); }
    void waiting(const JobInfo& job, const Notice& notice) override { put(out_, waiting_line(job, notice)); }
    void stopping() override { put(err_, stopping_text); }
    void summary() override { put(out_, tally_.text()); }

  private:
    Advice advice_;
    std::ostream& out_;
    std::ostream& err_;
    std::map<std::uint64_t, std::string> last_;
    Tally tally_;
};

class Json final : public Reporter
{
  public:
    Json(const ReportOptions& options, std::ostream& out, std::ostream& err)
        : advice_(options.advice), out_(out), err_(err)
    {
    }

    void skipped(std::string_view path, std::string_view reason) override
    {
        put(out_, json_line::skipped(path, reason));
    }
    // JSON has no event of its own for a refused path, so one is written as a skipped line.
    void refused(std::string_view path, std::string_view reason) override { skipped(path, reason); }

    void job(const JobInfo& job) override
    {
        put(out_, json_line::job(job));
        // The JSON line comes first, and the same failure line as the other forms goes to standard
        // error, so a script reading standard output does not hide it.
        if (const auto* failure = failure_of(job)) put(err_, failure_line(job, *failure, advice_));
    }

    void removed(const JobInfo& job, bool) override { put(out_, json_line::removed(job.id)); }
    void finished(const Subtitle& subtitle) override { put(out_, json_line::finished(subtitle)); }
    void notice(const Notice& notice) override { put(out_, json_line::notice(notice)); }
    void waiting(const JobInfo& job, const Notice& notice) override
    {
        // Only notices whose waiting is set may reach this method, because it reads that value
        // without checking it.
        put(out_, json_line::waiting(job, *notice.waiting));
    }
    void stopping() override { put(err_, stopping_text); }
    void summary() override {}

  private:
    Advice advice_;
    std::ostream& out_;
    std::ostream& err_;
};

// The jobs still waiting or working stay at the bottom as one line each,
// redrawn in place; everything else is printed above them and scrolls away.
class Live final : public Reporter
{
  public:
    Live(const ReportOptions& options, std::ostream& out, std::ostream& err)
        : advice_(options.advice), width_(options.width), out_(out), err_(err)
    {
    }

    void skipped(std::string_view path, std::string_view reason) override
    {
        tally_.skipped();
        note(err_, skipped_line(path, reason));
    }

    void refused(std::string_view path, std::string_view reason) override
    {
        auto line = refused_line(path, reason);
        note(err_, line);
        tally_.failed(std::move(line));
    }

    void job(const JobInfo& job) override
    {
        if (const auto* failure = failure_of(job)) {
            // A failed job drops out of the live rows, and its failure line is printed above them,
            // where it stays.
            rows_.erase(job.id);
            auto line = failure_line(job, *failure, advice_);
            note(err_, line);
            tally_.failed(std::move(line));
            return;
        }
        // rows_ is ordered by id, so the rows keep their order, and each row shows the job's
        // latest state.
        rows_.insert_or_assign(job.id, job);
        draw();
    }

    void removed(const JobInfo& job, bool stopped) override
    {
        rows_.erase(job.id);
        // note already redraws the rows, so only the other branch needs to draw the removed row
        // away.
        if (stopped)
            note(out_, stopped_line(job));
        else
            draw();
    }

    void finished(const Subtitle& subtitle) override
    {
        tally_.written();
        note(out_, finished_line(subtitle));
    }
    void notice(const Notice& notice) override { note(notice.job_id ? out_ : err_, notice_line(notice)); }
    void waiting(const JobInfo& job, const Notice& notice) override { note(out_, waiting_line(job, notice)); }
    void stopping() override { note(err_, stopping_text); }
    void summary() override { note(out_, tally_.text()); }

  private:
    void erase()
    {
        // ESC[nA moves the cursor up n lines, \r returns it to the first column and ESC[J clears
        // to the end of the screen, which removes exactly the rows last drawn. With two rows
        // drawn, the sequence is "\x1b[2A\r\x1b[J".
        if (!drawn_.empty()) out_ << "\x1b[" << drawn_.size() << "A\r\x1b[J";
        drawn_.clear();
    }

    // Lines are cut to the terminal's width and wrapping is off while they
    // are written, so each row takes exactly one line and the cursor moves
    // back over exactly as many.
    void draw()
    {
        std::vector<std::string> lines;
        for (const auto& [id, job] : rows_) lines.push_back(live_line(job, width_()));
        // When the rendered text is unchanged, for example when progress moved too little to show,
        // nothing is rewritten.
        if (lines == drawn_) return;
        erase();
        // ESC[?7l turns line wrapping off and ESC[?7h turns it back on.
        out_ << "\x1b[?7l";
        for (const auto& line : lines) out_ << line << '\n';
        out_ << "\x1b[?7h" << std::flush;
        drawn_ = std::move(lines);
    }

    void note(std::ostream& stream, std::string_view line)
    {
        erase();
        // The rows are erased and flushed before a line goes to err_, so that line lands where the
        // rows were and not below them.
        out_ << std::flush;
        put(stream, line);
        draw();
    }

    Advice advice_;
    // The width is asked for on each draw, so after the terminal is resized the rows are cut to
    // its new width.
    std::function<std::size_t()> width_;
    std::ostream& out_;
    std::ostream& err_;
    std::map<std::uint64_t, JobInfo> rows_;
    std::vector<std::string> drawn_;
    Tally tally_;
};

} // namespace

std::unique_ptr<Reporter> make_reporter(const ReportOptions& options, std::ostream& out, std::ostream& err)
{
    // Plain is the form used for Style::Plain and for any other value.
    switch (options.style) {
    case Style::Live:
        return std::make_unique<Live>(options, out, err);
    case Style::Json:
        return std::make_unique<Json>(options, out, err);
    case Style::Plain:
        break;
    }
    return std::make_unique<Plain>(options, out, err);
}

} // namespace orvanta::cli
