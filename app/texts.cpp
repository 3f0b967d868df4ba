/*
 * Turns jobs, finished subtitles, readiness and settings into the words, glyphs, tints and actions
 * the window shows and reads aloud. jobRow picks a builder by the job's status (working, failed,
 * or otherwise queued), then adds the title and copies the trailing actions into the full action
 * list; subtitleRow builds the finished row itself. Provider names are looked up with
 * findProvider, which returns a pointer into the caller's vector, so that vector must outlive the
 * pointer. The other helpers shorten paths, check web addresses and tidy messages into one
 * sentence.
 */
#include "texts.hpp"

#include <facade/labels.hpp>
#include <rules/texts.hpp>

#include <QUrl>

#include <algorithm>
#include <cctype>
#include <string>

namespace orvanta {

namespace {

// Only the first byte is lowered, so a stage label reads in the middle of a sentence; an empty
// text comes back empty.
std::string lowerFirst(std::string_view text)
{
    std::string lower(text);
    if (!lower.empty()) lower[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[0])));
    return lower;
}

// The glyph of a working job's stage.
Glyph::Rows stageGlyph(JobStage stage)
{
    // Saving shares the check glyph with the default return below.
    switch (stage) {
    case JobStage::Extracting:
        return Glyph::wave;
    case JobStage::Transcribing:
    case JobStage::Translating:
        return Glyph::bubble;
    case JobStage::Saving:
        break;
    }
    return Glyph::check;
}

RowContent workingRow(const JobStatus::Working& working)
{
    RowContent row;
    row.glyph = stageGlyph(working.stage);
    row.tint = Tint::accentText;
    row.detail = labels::working_detail(working);
    row.state = lowerFirst(labels::stage_label(working.stage));
    // The percent is left off while saving even when a fraction is known; when whole_percent gives
    // 42, the state reads as the lowered stage label followed by ", 42%".
    if (working.fraction && working.stage != JobStage::Saving)
        row.state += ", " + std::to_string(labels::whole_percent(*working.fraction)) + "%";
    row.progress = StageProgress{labels::stage_step(working.stage), working.fraction};
    row.trailing = {RowAction::stop};
    return row;
}

std::string failedDetail(const JobStatus::Failed& failed, const std::vector<ProviderInfo>& providers)
{
    // The checks run in order: already subtitled first, then a key need whose provider is known,
    // then the message. A key_needed id missing from providers falls through to the message.
    if (failed.already_subtitled) return "This video already has subtitles.";
    if (failed.key_needed) {
        if (const auto* provider = findProvider(providers, *failed.key_needed))
            return provider->has_key ? provider->name + " didn't accept your API key."
                                     : "Add your " + provider->name + " API key to continue.";
    }
    // Trying again continues where the job stopped only when its work was
    // kept; otherwise saying so would promise what is not there.
    auto text = labels::sentence(failed.message);
    // An empty message yields just "Finished steps are saved." with no leading space.
    if (failed.work_kept) text += (text.empty() ? "" : " ") + std::string("Finished steps are saved.");
    return text;
}

RowContent failedRow(const JobStatus::Failed& failed, const std::vector<ProviderInfo>& providers)
{
    RowContent row;
    if (failed.already_subtitled) {
        row.glyph = Glyph::bubble;
        row.tint = Tint::muted;
    } else {
        row.glyph = Glyph::alert;
        row.tint = Tint::warn;
    }
    row.detail = failedDetail(failed, providers);
    row.state = failed.already_subtitled ? "already has subtitles"
                : failed.key_needed      ? "waiting for an API key"
                                         : "failed";
    // A video that cannot be read fails the same way until the file is
    // fixed or whole: the folder it is in is where that happens.
    const auto first = failed.key_needed          ? RowAction::addKey
                       : failed.already_subtitled ? RowAction::replace
                       : failed.unreadable_video  ? RowAction::showInFolder
                                                  : RowAction::tryAgain;
    // Every failed row offers one first action, chosen in the order key, subtitles, unreadable
    // video, otherwise retry, and then Dismiss.
    row.trailing = {first, RowAction::dismiss};
    return row;
}

RowContent queuedRow(const JobInfo& job)
{
    RowContent row;
    row.glyph = Glyph::hourglass;
    row.tint = Tint::muted;
    // A job from a watched folder names the folder that holds it: "/v/Inbox/clip.mp4" gives "Up
    // next · from Inbox".
    row.detail = job.from_watch ? "Up next · from " + folderName(job.video_path) : "Up next";
    row.state = "up next";
    row.trailing = {RowAction::removeFromQueue};
    return row;
}

} // namespace

bool isWebAddress(const QUrl& url)
{
    const auto scheme = url.scheme().toLower();
    return url.isValid() && (scheme == "http" || scheme == "https") && !url.host().isEmpty();
}

bool isWebAddress(std::string_view text)
{
    // In strict mode QUrl marks the address invalid rather than correcting bad characters, so such
    // text fails the check.
    return isWebAddress(
        QUrl(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), QUrl::StrictMode));
}

std::string_view actionTitle(RowAction action)
{
    switch (action) {
    case RowAction::stop:
        return "Stop";
    case RowAction::addKey:
        return "Add key";
    case RowAction::replace:
        return "Replace";
    case RowAction::tryAgain:
        return "Try again";
    case RowAction::dismiss:
        return "Dismiss";
    case RowAction::removeFromQueue:
        return "Remove from queue";
    case RowAction::showInFolder:
        return "Show in Folder";
    case RowAction::openSubtitles:
        return "Open Subtitles";
    case RowAction::saveCopy:
        return "Save a Copy…";
    case RowAction::removeFromList:
        // removeFromList shares the last title with the fallback return.
        break;
    }
    return "Remove from List";
}

bool isGlyphAction(RowAction action)
{
    // Only addKey, replace and tryAgain are text buttons; every other action is drawn as a glyph.
    return action != RowAction::addKey && action != RowAction::replace && action != RowAction::tryAgain;
}

Glyph::Rows actionGlyph(RowAction action)
{
    // Every glyph action except showInFolder uses the close glyph.
    return action == RowAction::showInFolder ? Glyph::folder : Glyph::close;
}

const ProviderInfo* findProvider(const std::vector<ProviderInfo>& providers, std::string_view id)
{
    for (const auto& provider : providers)
        if (provider.id == id) return &provider;
    return nullptr;
}

RowContent jobRow(const JobInfo& job, const std::vector<ProviderInfo>& providers)
{
    // The else branch treats every other status alternative as queued.
    RowContent row = std::visit(
        [&](const auto& state) {
            using State = std::decay_t<decltype(state)>;
            if constexpr (std::is_same_v<State, JobStatus::Working>)
                return workingRow(state);
            else if constexpr (std::is_same_v<State, JobStatus::Failed>)
                return failedRow(state, providers);
            else
                return queuedRow(job);
        },
        job.status.state);
    row.title = fileName(job.video_path);
    // For a job, the menu offers exactly the trailing actions.
    row.actions = row.trailing;
    return row;
}

RowContent subtitleRow(const Subtitle& subtitle, std::int64_t now)
{
    RowContent row;
    row.glyph = Glyph::check;
    row.tint = Tint::ok;
    row.title = fileName(subtitle.video_path);
    row.detail = rules::length_text(subtitle.duration_secs) + " · " +
                 rules::age_text(static_cast<std::int64_t>(subtitle.created_at), now);
    row.state = "subtitles ready";
    row.trailing = {RowAction::showInFolder};
    row.actions = {RowAction::showInFolder, RowAction::openSubtitles, RowAction::saveCopy,
                   RowAction::removeFromList};
    return row;
}

std::string spokenName(const RowContent& row)
{
    return row.state.empty() ? row.title : row.title + ", " + row.state;
}

std::string spokenDetail(const RowContent& row)
{
    std::string_view detail = row.detail;
    // A trailing ellipsis is dropped, then each " · " is read as ", ": "Up next · from Inbox" is
    // spoken as "Up next, from Inbox". On the last piece separator is npos, and substr clamps the
    // length to the end.
    if (detail.ends_with("…")) detail.remove_suffix(std::string_view("…").size());
    std::string spoken;
    for (std::size_t at = 0;;) {
        const auto separator = detail.find(" · ", at);
        spoken += detail.substr(at, separator - at);
        if (separator == std::string_view::npos) break;
        spoken += ", ";
        at = separator + std::string_view(" · ").size();
    }
    return spoken;
}

std::string fileName(std::string_view path)
{
    return labels::file_name(path);
}

std::string folderName(std::string_view path)
{
    while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return "";
    return fileName(path.substr(0, slash == 0 ? 1 : slash));
}

FirstView firstView(bool firstRun)
{
    if (!firstRun)
        return {"Drop a video here", {"Orvanta saves the subtitles next to the video."}, "Choose video…"};
    return {"Welcome to Orvanta",
            {"Orvanta needs your own account with a speech-to-text service.",
             "Translating the subtitles is optional, by the same service or another."},
            "Choose a service…"};
}

std::string bannerText(const Readiness& readiness, const std::vector<ProviderInfo>& providers)
{
    std::vector<std::string> names;
    for (const auto& id : readiness.keys_needed)
        if (const auto* provider = findProvider(providers, id)) names.push_back(provider->name);
    // Ids missing from providers are skipped; when none is found the readiness message shows
    // instead.
    if (names.size() == 1) return "Add your " + names.front() + " API key to start making subtitles.";
    if (!names.empty()) return "Add your " + rules::listed(names) + " API keys to start making subtitles.";
    return readiness.message;
}

std::optional<std::string> signupLink(const Readiness& readiness, const std::vector<ProviderInfo>& providers)
{
    if (!readiness.key_needed) return std::nullopt;
    const auto* provider = findProvider(providers, *readiness.key_needed);
    // A link is given only for a known provider whose signup address passes isWebAddress.
    if (!provider || !isWebAddress(provider->signup_url)) return std::nullopt;
    return provider->signup_url;
}

std::string folderSummary(const std::vector<WatchedFolder>& folders)
{
    if (folders.empty()) return "Subtitle new videos in a folder automatically";
    const auto first = fileName(folders.front().path);
    if (folders.size() == 1) return "Watching " + first;
    // Three folders, the first "/v/Inbox", give "Watching Inbox and 2 more".
    return "Watching " + first + " and " + std::to_string(folders.size() - 1) + " more";
}

std::string folderButtonTitle(const std::vector<WatchedFolder>& folders)
{
    return folders.empty() ? "Watch a folder…" : "Edit";
}

bool isSubtitleFormat(std::string_view name)
{
    const auto known = Core::subtitle_formats();
    return std::ranges::find(known, name) != known.end();
}

bool translates(const Preferences& settings)
{
    return settings.translate_provider != "none";
}

std::string outputExample(const Preferences& settings)
{
    return "movie.mkv gets " + rules::listed(Core::subtitle_names(settings, "movie.mkv")) + ".";
}

std::vector<std::string> otherFiles(const Subtitle& subtitle)
{
    std::vector<std::string> others;
    // The srt path and repeated files are skipped; the rest keep the order of subtitle.files.
    for (const auto& file : subtitle.files)
        if (file != subtitle.srt_path && std::ranges::find(others, file) == others.end())
            others.push_back(file);
    return others;
}

std::string copyFilter(std::string_view path)
{
    const auto name = fileName(path);
    const auto dot = name.rfind('.');
    // No dot, a leading dot as in ".srt", or a trailing dot fall back to all files; "clip.en.srt"
    // gives "Subtitles (*.srt)".
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return "All files (*)";
    return "Subtitles (*" + name.substr(dot) + ")";
}

std::string errorDescription(std::string_view message, std::string_view home)
{
    std::string text;
    const std::string inHome = std::string(home) + "/";
    for (std::size_t at = 0; at < message.size();) {
        // Each place where home plus "/" starts becomes "~/": with home "/home/a", "cannot read
        // /home/a/x.mp4" becomes "cannot read ~/x.mp4". The slash is required, so "/home/ab" is
        // not shortened. An empty home and "/" are skipped, since they would rewrite every
        // absolute path.
        if (!home.empty() && home != "/" && message.substr(at).starts_with(inHome)) {
            text += "~/";
            at += inHome.size();
            continue;
        }
        // Bytes from 0x80 up pass through unchanged, so UTF-8 text keeps its characters.
        const char c = message[at++];
        // Lines and tabs of a message run on as one sentence; other control
        // characters go.
        if (c == '\n' || c == '\t' || c == '\r')
            text += ' ';
        else if (static_cast<unsigned char>(c) >= 0x20)
            text += c;
    }
    return labels::sentence(text);
}

} // namespace orvanta
