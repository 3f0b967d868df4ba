#pragma once

// The stages that turn one video into its subtitle files: extract the
// audio, transcribe it (whole or in parts), translate the cues when asked,
// save the files the settings ask for. Every finished step stays in the video's work directory, so a
// later run skips it.

#include "core/config.hpp"
#include "core/cues.hpp"
#include "core/error.hpp"
#include "core/http.hpp"
#include "core/media.hpp"
#include "core/paths.hpp"
#include "core/runtime.hpp"
#include "core/secrets.hpp"
#include "core/srt.hpp"
#include "core/work_dir.hpp"

#include <asio/awaitable.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvanta {

namespace transcribe {
class Transcriber;
}

enum class Stage
{
    Extracting,
    Transcribing,
    Translating,
    Saving,
};

} // namespace orvanta

namespace orvanta::pipeline {

// Everything a run needs besides the job, as found on disk when it starts.
struct Context
{
    Paths paths;
    Tools tools;
    Config config;
    Secrets secrets;
};

// Called from the runtime's threads for every stage report.
using OnStage = std::function<void(Stage stage, std::optional<double> fraction)>;

struct Outcome
{
    std::vector<std::filesystem::path> files; // every subtitle file of the job, the main one first
    std::string transcriber;                  // label
    std::string translator;                   // label; empty when nothing was translated
    double duration_secs = 0;
    std::string language;           // the spoken language's code: as the service heard it, else as set
    std::vector<std::string> notes; // what the user should hear besides the file's path
};

// Runs the whole pipeline for one video. Ends with the Cancelled error at the
// next waiting point after `token` is cancelled. A service request that waits
// to be sent again tells `on_wait` first, from the runtime's threads.
asio::awaitable<Result<Outcome>> run(Context context, std::filesystem::path video, bool replace,
                                     CancelToken token, OnStage progress, http::OnWait on_wait);

// Extracts the audio of a job ahead of its turn, unless its transcript is
// already done. Leaves its work in the work directory; errors are dropped.
asio::awaitable<void> prepare(Context context, std::filesystem::path video, bool replace, CancelToken token);

struct Audio
{
    std::filesystem::path path;
    std::optional<double> extracted_secs; // its length, when extracted just now and ffmpeg told
};

// The work directory's audio file, extracted when there is none yet. A
// fresh extraction is checked against `duration_secs` when that is known
// (see `check_complete`).
asio::awaitable<Result<Audio>> audio_for(const Context& context, const work_dir::Work& work,
                                         const transcribe::Transcriber& transcriber, double duration_secs,
                                         OnStage progress, CancelToken token);

// A download still being written, or a file cut short, gives less audio than
// the video claims, which would be a short subtitle reported as a success.
// Fails when the video changed since its work directory was opened, or its
// audio is clearly shorter than `video_secs`; the audio is then removed, so
// the next run extracts it again.
Result<void> check_complete(const work_dir::Work& work, const Audio& audio, double video_secs);

// The speech of the whole audio: in one call, or in parts of the
// transcriber's longest length (at most three in flight, each part's
// transcript kept in `work_dir`). A part's times are shifted onto the whole
// audio; its cues that start past the part's end are dropped, its words
// held within the part. The language heard is the one most parts name, the
// earliest on a tie.
asio::awaitable<Result<Speech>> transcribe_audio(const transcribe::Transcriber& transcriber,
                                                 std::filesystem::path audio, double duration_secs,
                                                 std::filesystem::path work_dir, std::string language,
                                                 Tools tools, OnStage progress, CancelToken token);

} // namespace orvanta::pipeline
