#include "core/pipeline.hpp"

#include "core/bounded.hpp"
#include "core/formats.hpp"
#include "core/json_file.hpp"
#include "core/language.hpp"
#include "core/layout.hpp"
#include "core/providers.hpp"
#include "core/subtitle_files.hpp"
#include "core/terms.hpp"
#include "core/text.hpp"
#include "core/timing.hpp"
#include "core/transcribe/transcriber.hpp"
#include "core/translate/translator.hpp"

#include <asio/experimental/awaitable_operators.hpp>

#include <algorithm>
#include <cmath>
#include <deque>

namespace orvanta::pipeline {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t parts_in_flight = 3;
constexpr std::uintmax_t smallest_part_sent = 2048;
constexpr std::uint64_t shortest_cue_ms = 1000;
// How much shorter than the video its audio may be before the video counts
// as incomplete: audio tracks often end a little early.
constexpr double complete_slack_secs = 5;
constexpr double complete_slack_share = 0.05;

template <class T>
std::unexpected<Error> fail(const Result<T>& result)
{
    return std::unexpected(result.error());
}

std::optional<fs::path> existing_audio(const fs::path& dir)
{
    for (const char* extension : {"mp3", "m4a", "ogg"}) {
        auto audio = dir / (std::string("audio.") + extension);
        std::error_code error;
        if (fs::is_regular_file(audio, error)) return audio;
    }
    return std::nullopt;
}

// The speech of a transcript made by this very transcriber; another label
// means another service or model, whose work is not reused.
std::optional<Speech> stored_speech(const fs::path& file, const std::string& label)
{
    auto transcript = json_file::read<work_dir::Transcript>(file);
    if (!transcript || transcript->transcriber != label) return std::nullopt;
    return std::move(transcript->speech);
}

Result<void> store_speech(const fs::path& file, const std::string& label, const Speech& speech)
{
    return json_file::write(file, work_dir::Transcript{label, speech});
}

// Services sometimes give absurd times (negative, far beyond the audio); a
// cue never reaches past `end_ms`, and one that would start there has no
// audio to belong to.
void keep_within(std::vector<Cue>& cues, std::uint64_t end_ms)
{
    std::erase_if(cues, [end_ms](const Cue& cue) { return cue.start_ms >= end_ms; });
    for (auto& cue : cues) cue.end_ms = std::clamp(cue.end_ms, cue.start_ms, end_ms);
}

std::uint64_t whole_ms(double secs)
{
    return static_cast<std::uint64_t>(std::ceil(std::max(secs, 0.0) * 1000));
}

// Unlike a cue, a word is never dropped: the readable layout shows every
// word the service returned, so one with absurd times is only held within
// [0, `end_secs`].
void clamp_words(std::vector<Word>& words, double end_secs)
{
    const double end = std::max(end_secs, 0.0);
    for (auto& word : words) {
        word.start = std::clamp(word.start, 0.0, end);
        word.end = std::clamp(word.end, 0.0, end);
    }
}

// Kept within the audio and sorted by start (equal starts keep their order).
std::vector<Cue> sorted_within(std::vector<Cue> cues, double duration_secs)
{
    keep_within(cues, whole_ms(duration_secs));
    std::stable_sort(cues.begin(), cues.end(),
                     [](const Cue& a, const Cue& b) { return a.start_ms < b.start_ms; });
    return cues;
}

// The cues as the first releases made them: the service's own, lengthened
// to a second where there is room.
std::vector<Cue> tidy(std::vector<Cue> cues, double duration_secs)
{
    cues = sorted_within(std::move(cues), duration_secs);
    srt::pad_short_cues(cues, shortest_cue_ms);
    return cues;
}

// Laid out from the words when the service gave them, else from its own
// phrases; the layout does its own timing.
std::vector<Cue> readable(Speech speech, std::string_view language, double duration_secs)
{
    if (speech.words.empty())
        return layout::from_segments(sorted_within(std::move(speech.cues), duration_secs), language);
    clamp_words(speech.words, duration_secs);
    return layout::from_words(speech.words, language);
}

struct LaidOut
{
    std::vector<Cue> cues;
    std::vector<std::string> notes; // what the user should hear of it
};

// The cues of the subtitles as the layout setting wants them, from the
// stored speech of the whole audio.
LaidOut lay_out(Speech speech, const Config& config, double duration_secs)
{
    if (config.output.layout == CueLayout::Classic) return {tidy(std::move(speech.cues), duration_secs), {}};
    auto cleaned =
        layout::remove_repeats(readable(std::move(speech), config.transcribe.language, duration_secs));
    LaidOut laid_out{std::move(cleaned.cues), {}};
    if (!cleaned.note.empty()) laid_out.notes.push_back(std::move(cleaned.note));
    return laid_out;
}

// What the translator is sent. A readable layout's cues go as one line
// each, so the model never sees breaks made for the spoken language, and
// come back laid out for the target language.
std::vector<Cue> for_translation(std::vector<Cue> cues, const Config& config)
{
    if (config.output.layout == CueLayout::Classic) return cues;
    for (auto& cue : cues) cue.text = layout::one_line(cue.text);
    return cues;
}

std::vector<Cue> after_translation(const std::vector<Cue>& translated, const Config& config)
{
    if (config.output.layout == CueLayout::Classic) return translated;
    return layout::relayout(translated, config.translate.target_language);
}

// The cues of a bilingual file: each translation in two lines at most, in
// its original's time, never split as `after_translation` may split it,
// so that it stays paired with the original below it.
std::vector<Cue> above_originals(std::vector<Cue> translated, const Config& config)
{
    if (config.output.layout == CueLayout::Classic) return translated;
    return layout::two_lines(std::move(translated), config.translate.target_language);
}

bool has_bilingual(const std::vector<subtitles::Target>& plan)
{
    return std::ranges::any_of(plan,
                               [](const auto& target) { return target.kind == subtitles::Kind::Bilingual; });
}

// What a run made, ready to be written in every file of the plan.
struct Made
{
    std::vector<Cue> original;                  // laid out for the spoken language
    std::optional<std::vector<Cue>> translated; // laid out for the target language
    std::vector<Cue> above; // the translations paired with `original`, for a bilingual file
};

std::string text_of(const subtitles::Target& target, const Made& made)
{
    switch (target.kind) {
    case subtitles::Kind::Main:
        return formats::write(target.format, made.translated.value_or(made.original));
    case subtitles::Kind::Original:
        return formats::write(target.format, made.original);
    case subtitles::Kind::Bilingual:
        return formats::write_bilingual(target.format, made.above, made.original);
    }
    return {};
}

std::vector<subtitles::File> files_of(const std::vector<subtitles::Target>& plan, const Made& made)
{
    std::vector<subtitles::File> files;
    for (const auto& target : plan) files.push_back({target, text_of(target, made)});
    return files;
}

Result<std::vector<fs::path>> list_parts(const fs::path& parts_dir)
{
    std::vector<fs::path> parts;
    std::error_code error;
    for (fs::directory_iterator it(parts_dir, error), end; !error && it != end; it.increment(error))
        if (it->path().extension() == ".mp3") parts.push_back(it->path());
    if (error) return std::unexpected(Error::io(error, parts_dir, "list the audio parts in"));
    std::sort(parts.begin(), parts.end());
    return parts;
}

asio::awaitable<Result<Speech>> transcribe_part(const transcribe::Transcriber& transcriber,
                                                const fs::path& part, const std::string& language,
                                                std::size_t index)
{
    // A tail of a few milliseconds holds no speech and some services reject it.
    std::error_code error;
    if (fs::file_size(part, error) < smallest_part_sent && !error) co_return Speech{};
    Span span("transcribe part " + std::to_string(index));
    co_return co_await transcriber.transcribe(part, language);
}

Result<void> ensure_split_marker(const fs::path& parts_dir)
{
    const auto marker = parts_dir / "split.done";
    if (auto error = write_atomic(marker, "")) return std::unexpected(Error::io(error, marker, "write"));
    return {};
}

// A part now and then is music or a few words of another language; the
// language of the whole is the one most parts heard, the earliest on a tie.
std::optional<std::string> most_heard(const std::vector<Speech>& parts)
{
    std::optional<std::string> most;
    std::ptrdiff_t most_parts = 0;
    for (const auto& part : parts) {
        if (!part.heard_language) continue;
        const auto count = std::ranges::count(parts, part.heard_language, &Speech::heard_language);
        if (count > most_parts) most = part.heard_language, most_parts = count;
    }
    return most;
}

// Part times are relative to the part; shifted onto the whole audio. Cues
// that start past their part's end are dropped, words kept within it.
Speech joined(std::vector<Speech> parts, std::uint32_t part_secs)
{
    Speech whole;
    whole.heard_language = most_heard(parts);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::uint64_t offset_ms = i * part_secs * 1000ull;
        const double offset_secs = static_cast<double>(i) * part_secs;
        keep_within(parts[i].cues, part_secs * 1000ull);
        for (auto& cue : parts[i].cues)
            whole.cues.push_back({cue.start_ms + offset_ms, cue.end_ms + offset_ms, std::move(cue.text)});
        clamp_words(parts[i].words, part_secs);
        for (auto& word : parts[i].words)
            whole.words.push_back(
                {word.speaker, std::move(word.text), word.start + offset_secs, word.end + offset_secs});
    }
    return whole;
}

asio::awaitable<Result<Speech>> transcribe_parts(const transcribe::Transcriber& transcriber,
                                                 const fs::path& audio, std::uint32_t part_secs,
                                                 const fs::path& work_dir, const std::string& language,
                                                 const Tools& tools, const OnStage& progress,
                                                 const CancelToken& token)
{
    progress(Stage::Transcribing, 0.0);
    // The part length names the directory, so a changed length starts afresh.
    const auto parts_dir = work_dir / ("parts-" + std::to_string(part_secs));
    std::error_code error;
    if (!fs::is_regular_file(parts_dir / "split.done", error)) {
        fs::remove_all(parts_dir, error);
        Span span("split");
        if (auto split = co_await split_audio(tools, audio, parts_dir, part_secs, token); !split)
            co_return fail(split);
        if (auto marked = ensure_split_marker(parts_dir); !marked) co_return fail(marked);
    }
    const auto parts = list_parts(parts_dir);
    if (!parts) co_return fail(parts);

    const auto label = transcriber.label();
    const auto transcript_of = [](fs::path part) { return part.replace_extension("json"); };
    std::vector<Speech> results(parts->size());
    std::deque<std::size_t> waiting;
    std::size_t done = 0;
    for (std::size_t i = 0; i < parts->size(); ++i) {
        if (auto stored = stored_speech(transcript_of((*parts)[i]), label))
            results[i] = std::move(*stored), ++done;
        else
            waiting.push_back(i);
    }

    // Parts already in flight when one fails still finish and keep their
    // transcripts for the next run.
    Bounded uploads(parts_in_flight);
    const Bounded::Work<Speech> send = [&](std::size_t i) {
        return transcribe_part(transcriber, (*parts)[i], language, i);
    };
    const Bounded::Finish<Speech> keep = [&](std::size_t i,
                                             Result<Speech> speech) -> asio::awaitable<Result<void>> {
        if (!speech) co_return fail(speech);
        if (auto stored = store_speech(transcript_of((*parts)[i]), label, *speech); !stored) co_return stored;
        results[i] = std::move(*speech);
        progress(Stage::Transcribing, static_cast<double>(++done) / static_cast<double>(parts->size()));
        co_return Result<void>{};
    };
    if (auto all = co_await uploads.run(std::move(waiting), send, keep, token); !all) co_return fail(all);
    co_return joined(std::move(results), part_secs);
}

// The video's duration, probed once per work directory: the preparation
// ahead of a job's turn probes it, and the run that follows reads it back
// instead of starting ffprobe again.
asio::awaitable<Result<double>> probe(const Tools& tools, const work_dir::Work& work,
                                      const CancelToken& token)
{
    const auto stored = work.dir / "duration.json";
    if (auto known = json_file::read<double>(stored); known && *known > 0) co_return *known;
    Span span("probe");
    auto duration = co_await until_cancelled(token, probe_duration(tools, work.video));
    if (duration) (void)json_file::write(stored, *duration);
    co_return duration;
}

// The spoken language as the library keeps it, and what the user hears of
// it when the service heard another than the one set.
struct Heard
{
    std::string code; // the code heard, else the setting's
    std::optional<std::string> note;
};

// The transcript of a language other than the one set is still what the
// service made of the audio, so the job finishes with it; asking again
// would pay twice for the same answer. Only the user can tell whether the
// setting or the service is wrong. A language no table knows is left
// alone rather than guessed at.
Heard heard(const std::optional<std::string>& reported, std::string_view setting, std::string_view service)
{
    const auto set = language::code_of(setting);
    Heard out{std::string(set.value_or(text::trim(setting))), std::nullopt};
    const auto code = reported ? language::code_of_heard(*reported) : std::nullopt;
    if (!code) return out;
    out.code = *code;
    if (set && *code != *set)
        out.note = "The video seems to be in " + language::english_name(*code) + ", not " +
                   language::english_name(*set) + " (" + std::string(service) + " heard \"" + *reported +
                   "\"); check the language setting";
    return out;
}

// The name the user knows the transcription service by.
std::string service_name(std::string_view provider)
{
    const auto* known = providers::find(provider);
    return std::string(known ? known->name : provider);
}

std::string seconds_text(double secs)
{
    return std::to_string(static_cast<std::uint64_t>(std::llround(std::max(secs, 0.0)))) + " s";
}

} // namespace

Result<void> check_complete(const work_dir::Work& work, const Audio& audio, double video_secs)
{
    std::optional<Error> problem;
    if (!work_dir::video_unchanged(work))
        problem = Error::media("The video changed while its audio was extracted. If it is still being "
                               "written, try again once it is complete");
    else if (const auto secs = audio.extracted_secs;
             secs && video_secs - *secs > std::max(complete_slack_secs, video_secs * complete_slack_share))
        problem = Error::media("The video looks incomplete: its audio lasts " + seconds_text(*secs) +
                               " of the " + seconds_text(video_secs) +
                               " it declares. If it is still being written, try again once it is complete");
    if (!problem) return {};
    std::error_code ignored;
    fs::remove(audio.path, ignored);
    return std::unexpected(*problem);
}

asio::awaitable<Result<Audio>> audio_for(const Context& context, const work_dir::Work& work,
                                         const transcribe::Transcriber& transcriber, double duration_secs,
                                         OnStage progress, CancelToken token)
{
    if (auto found = existing_audio(work.dir)) co_return Audio{*found, std::nullopt};
    progress(Stage::Extracting, 0.0);
    std::string extension = "mp3";
    bool copy = false;
    if (context.config.transcribe.original_audio && transcriber.takes_original_audio()) {
        auto copyable = co_await until_cancelled(token, copyable_audio(context.tools, work.video));
        if (!copyable) co_return fail(copyable);
        if (*copyable) extension = **copyable, copy = true;
    }
    const auto output = work.dir / ("audio." + extension);
    const auto report = [progress](double fraction) { progress(Stage::Extracting, fraction); };
    auto extracted =
        co_await extract_audio(context.tools, work.video, output, copy, duration_secs, report, token);
    if (!extracted) co_return fail(extracted);
    Audio audio{output, *extracted};
    // Without a duration (a preparation probes beside the extraction) the
    // caller checks once it has one.
    if (duration_secs > 0)
        if (auto complete = co_await blocking([&] { return check_complete(work, audio, duration_secs); });
            !complete)
            co_return fail(complete);
    co_return audio;
}

asio::awaitable<Result<Speech>> transcribe_audio(const transcribe::Transcriber& transcriber, fs::path audio,
                                                 double duration_secs, fs::path work_dir,
                                                 std::string language, Tools tools, OnStage progress,
                                                 CancelToken token)
{
    const auto part_secs = transcriber.max_segment_secs();
    if (part_secs && duration_secs > *part_secs)
        co_return co_await transcribe_parts(transcriber, audio, *part_secs, work_dir, language, tools,
                                            progress, token);
    progress(Stage::Transcribing, std::nullopt);
    Span span("transcribe");
    co_return co_await until_cancelled(token, transcriber.transcribe(audio, language));
}

asio::awaitable<Result<Outcome>> run(Context context, fs::path video, bool replace, CancelToken token,
                                     OnStage progress, http::OnWait on_wait)
{
    Span total("total");
    const auto& config = context.config;
    const auto& language = config.transcribe.language;

    auto transcriber = transcribe::build(config.transcribe, context.secrets, on_wait);
    if (!transcriber) co_return fail(transcriber);
    std::unique_ptr<translate::Translator> translator;
    if (config.translate.provider != "none") {
        auto built = translate::build(config.translate, context.secrets, std::move(on_wait));
        if (!built) co_return fail(built);
        translator = std::move(*built);
    }

    const auto languages = subtitles::languages_of(config);
    const auto plan = subtitles::plan(config.output, languages);
    const auto taken = subtitles::taken_suffixes(config.output, languages);
    auto work = co_await blocking(
        [&] { return work_dir::open_work(context.paths, language, video, replace, taken); });
    if (!work) co_return fail(work);
    // Where the subtitles will go is settled before anything is paid for.
    auto target = co_await blocking(
        [&] { return subtitles::check_target(context.paths, work->video, plan.front().suffix); });
    if (!target) co_return fail(target);
    const auto duration = co_await probe(context.tools, *work, token);
    if (!duration) co_return fail(duration);

    const auto label = (*transcriber)->label();
    const auto transcript_file = work->dir / "transcript.json";
    auto speech = co_await blocking([&] { return stored_speech(transcript_file, label); });
    if (!speech) {
        Span extract("extract");
        auto audio = co_await audio_for(context, *work, **transcriber, *duration, progress, token);
        if (!audio) co_return fail(audio);
        auto transcribed = co_await transcribe_audio(**transcriber, audio->path, *duration, work->dir,
                                                     language, context.tools, progress, token);
        if (!transcribed) co_return fail(transcribed);
        if (transcribed->cues.empty())
            co_return std::unexpected(Error::other("No speech was found in this video"));
        // Stored as the service made it: how its cues are laid out is
        // decided anew on every run.
        auto stored = co_await blocking([&] { return store_speech(transcript_file, label, *transcribed); });
        if (!stored) co_return fail(stored);
        speech = std::move(*transcribed);
    }
    // Told on every run, a resumed one too: the notice is the user's only
    // sign that the setting may be wrong.
    auto language_heard = heard(speech->heard_language, language, service_name(config.transcribe.provider));
    auto laid_out = lay_out(std::move(*speech), config, *duration);
    if (language_heard.note) laid_out.notes.insert(laid_out.notes.begin(), std::move(*language_heard.note));

    Made made{std::move(laid_out.cues), {}, {}};
    std::string translator_label;
    if (translator) {
        progress(Stage::Translating, 0.0);
        Span span("translate");
        const auto prompt = translate::system_prompt(config.translate, language);
        if (!prompt) co_return fail(prompt);
        const auto checkpoint_file = work->dir / "translation.json";
        auto checkpoint =
            json_file::read<translate::Checkpoint>(checkpoint_file).value_or(translate::Checkpoint{});
        const auto report = [progress](double fraction) { progress(Stage::Translating, fraction); };
        const auto sent = for_translation(made.original, config);
        // A term file that cannot be used costs its terms, never the job.
        const auto term_list =
            co_await blocking([&] { return terms::in_force(context.paths, config, work->video); });
        std::ranges::copy(term_list.problems, std::back_inserter(laid_out.notes));
        const translate::Guide guide{.terms = term_list.terms};
        auto translated = co_await until_cancelled(
            token, translate::translate_cues(*translator, sent, *prompt, guide, config.translate.concurrency,
                                             checkpoint, checkpoint_file, report));
        if (!translated) co_return fail(translated);
        made.translated = after_translation(*translated, config);
        if (has_bilingual(plan)) made.above = above_originals(std::move(*translated), config);
        translator_label = translator->label();
    }

    progress(Stage::Saving, std::nullopt);
    Span save("save");
    // A subtitle that appeared during the run wins unless asked to replace.
    // When any file fails, the work directory stays with a record of the
    // files written, so the next run writes the rest and pays no service.
    auto saved = co_await blocking([&] {
        auto saved = subtitles::save(context.paths, work->video, files_of(plan, made), replace, work->saved);
        // Unrecorded, the files written count as a person's: the next run
        // asks to replace them, which still pays no service.
        if (saved.failure) {
            (void)work_dir::record_saved(*work, saved.files);
        } else {
            std::error_code ignored;
            fs::remove_all(work->dir, ignored);
        }
        return saved;
    });
    if (saved.failure) co_return std::unexpected(*saved.failure);
    saved.notes.insert(saved.notes.begin(), laid_out.notes.begin(), laid_out.notes.end());
    co_return Outcome{
        std::move(saved.files), label, translator_label, *duration, std::move(language_heard.code),
        std::move(saved.notes)};
}

asio::awaitable<void> prepare(Context context, fs::path video, bool replace, CancelToken token)
{
    auto transcriber = transcribe::build(context.config.transcribe, context.secrets);
    if (!transcriber) co_return;
    const auto& language = context.config.transcribe.language;
    const auto taken =
        subtitles::taken_suffixes(context.config.output, subtitles::languages_of(context.config));
    auto work = co_await blocking(
        [&] { return work_dir::open_work(context.paths, language, video, replace, taken); });
    if (!work) co_return;
    if (stored_speech(work->dir / "transcript.json", (*transcriber)->label())) co_return;
    // Nothing is reported while preparing, so the extraction needs no
    // duration and the probe runs beside it; the run reads the duration back.
    using namespace asio::experimental::awaitable_operators;
    Span span("extract ahead");
    const OnStage silent = [](Stage, std::optional<double>) {};
    auto [duration, audio] = co_await (probe(context.tools, *work, token) &&
                                       audio_for(context, *work, **transcriber, 0, silent, token));
    if (duration && audio) (void)co_await blocking([&] { return check_complete(*work, *audio, *duration); });
}

} // namespace orvanta::pipeline
