// Transcription in parts with a stand-in transcriber over real audio parts:
// how each part's speech is shifted onto the whole audio, which language the
// parts heard together, and what is kept for the next run.

#include "core/pipeline.hpp"
#include "core/transcribe/transcriber.hpp"
#include "support/cue_print.hpp"
#include "support/media.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace orvanta::pipeline {
namespace {

using Heard = std::vector<std::optional<std::string>>;

// Answers every part with the same speech, times relative to the part; the
// language heard in part i is `heard[i]` when given.
class FakeTranscriber final : public transcribe::Transcriber
{
  public:
    static constexpr std::uint32_t part_secs = 10;

    explicit FakeTranscriber(Speech answer, Heard heard = {})
        : answer_(std::move(answer)), heard_(std::move(heard))
    {
    }

    std::string label() const override { return "fake:parts"; }
    std::optional<std::uint32_t> max_segment_secs() const override { return part_secs; }
    asio::awaitable<Result<Speech>> transcribe(const std::filesystem::path& part,
                                               const std::string&) const override
    {
        ++calls;
        auto speech = answer_;
        const auto index = std::stoul(part.stem().string().substr(std::string_view("part-").size()));
        if (index < heard_.size()) speech.heard_language = heard_[index];
        co_return speech;
    }

    mutable std::atomic<int> calls = 0; // parts may be transcribed at the same time

  private:
    Speech answer_;
    Heard heard_;
};

class TranscribeAudio : public ::testing::Test
{
  protected:
    test::TempDir dir;
    Runtime runtime;
    Tools tools = Tools::locate(std::nullopt).value();
    std::filesystem::path audio = dir / "audio.mp3";

    void SetUp() override { test::make_tone_audio(audio, 25); } // parts of 10, 10 and 5 seconds

    Result<Speech> transcribe(const FakeTranscriber& transcriber, const std::string& work = "work")
    {
        return runtime.block_on(transcribe_audio(
            transcriber, audio, 25, dir / work, "ja", tools, [](Stage, std::optional<double>) {},
            CancelToken()));
    }
};

TEST_F(TranscribeAudio, PartsAreShiftedOntoTheWholeAudioAndKeptForTheNextRun)
{
    // A cue that starts past its part's end is dropped and one reaching past
    // it is cut there; a word is never dropped, only held within the part.
    const FakeTranscriber transcriber(
        {{{500, 1'500, "first"}, {9'000, 12'000, "across"}, {10'000, 11'000, "beyond"}},
         {{1, "early", -1.0, 0.5}, {std::nullopt, "across", 9.5, 30.0}, {2, "beyond", 40.0, 50.0}},
         "jpn"});
    Speech want;
    for (std::uint64_t part = 0; part < 3; ++part) {
        const std::uint64_t ms = part * 10'000;
        const double secs = static_cast<double>(part) * 10;
        want.cues.push_back({500 + ms, 1'500 + ms, "first"});
        want.cues.push_back({9'000 + ms, 10'000 + ms, "across"});
        want.words.push_back({1, "early", secs, secs + 0.5});
        want.words.push_back({std::nullopt, "across", secs + 9.5, secs + 10});
        want.words.push_back({2, "beyond", secs + 10, secs + 10});
    }
    want.heard_language = "jpn";

    const auto speech = transcribe(transcriber);
    ASSERT_TRUE(speech) << speech.error().display();
    EXPECT_EQ(*speech, want);
    EXPECT_EQ(transcriber.calls, 3);

    // Every part's transcript is read back, words and language and all,
    // instead of asked for.
    EXPECT_EQ(transcribe(transcriber), want);
    EXPECT_EQ(transcriber.calls, 3);
}

TEST_F(TranscribeAudio, TheLanguageHeardIsTheOneMostPartsName)
{
    const std::pair<Heard, std::optional<std::string>> cases[] = {
        {{"en", "ja", "ja"}, "ja"},
        {{"ja", "en", std::nullopt}, "ja"}, // a tie goes to the earliest
        {{std::nullopt, "en", "ja"}, "en"},
        {{std::nullopt, std::nullopt, std::nullopt}, std::nullopt},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const FakeTranscriber transcriber({{{500, 1'500, "line"}}, {}}, cases[i].first);
        const auto speech = transcribe(transcriber, "work-" + std::to_string(i));
        ASSERT_TRUE(speech) << speech.error().display();
        EXPECT_EQ(speech->heard_language, cases[i].second) << i;
    }
}

} // namespace
} // namespace orvanta::pipeline
