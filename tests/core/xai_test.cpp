/*
 * Tests the xAI transcriber. Xai::speech turns a reply's JSON into words, cues grouped from them
 * and the language heard, dropping only words whose text is not a string. Xai::language_code
 * reduces a language to the two-letter code sent in the request. transcribe posts a multipart form
 * to the fake server's stt path with a bearer key and refuses files over the size limit before
 * connecting.
 */
#include "core/runtime.hpp"
#include "core/transcribe/xai.hpp"
#include "fakes/fake_server.hpp"
#include "support/cue_print.hpp"
#include "support/temp_dir.hpp"
#include "support/upload.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace orvanta::transcribe {
namespace {

using nlohmann::json;

TEST(XaiReply, ReadsWordsKeepingThoseWithoutTimes)
{
    // The entry with numeric text is dropped, while the times given as strings, even padded, are
    // read as numbers.
    const json reply{{"words",
                      {{{"text", "zero"}, {"end", 0.5}},
                       {{"text", 42}, {"start", 1}, {"end", 2}},
                       {{"text", "next"}, {"start", "3"}, {"end", " 3.5 "}},
                       {{"text", "late"}, {"start", 6}}}}};
    // A missing start is the beginning; a missing end makes a zero-length
    // word, which the grouping stretches to its shortest span.
    const auto speech = Xai::speech(reply);
    EXPECT_EQ(speech.words, (std::vector<Word>{{std::nullopt, "zero", 0, 0.5},
                                               {std::nullopt, "next", 3, 3.5},
                                               {std::nullopt, "late", 6, 6}}));
    // Cue times are milliseconds: the zero-length word at 6 s becomes a 6000-6300 ms cue.
    EXPECT_EQ(speech.cues,
              (std::vector<Cue>{{0, 500, "zero"}, {3'000, 3'500, "next"}, {6'000, 6'300, "late"}}));
    // A reply without "words" yields an empty Speech, with no cues and no language.
    EXPECT_EQ(Xai::speech({{"text", "no words"}}), Speech{});
}

TEST(XaiReply, ReadsSpeakersAsNumbersOrNumericStrings)
{
    // Two words half a second apart: one cue for one speaker, two for two.
    const struct
    {
        json second;
        std::optional<std::int64_t> speaker;
        std::size_t cues;
    } cases[] = {
        {"2", 2, 2},
        {" 2 ", 2, 2},
        {-2, -2, 2},
        {"+1", 1, 1},
        {"1", 1, 1},
        {2.0, std::nullopt, 1},
        {true, std::nullopt, 1},
        {"two", std::nullopt, 1},
        {nullptr, std::nullopt, 1},
        {18446744073709551615u, std::nullopt, 1},
    };
    for (const auto& c : cases) {
        const json reply{{"words",
                          {{{"text", "Hello"}, {"start", 0.0}, {"end", 1.0}, {"speaker", 1}},
                           {{"text", "there"}, {"start", 1.5}, {"end", 2.5}, {"speaker", c.second}}}}};
        const auto speech = Xai::speech(reply);
        ASSERT_EQ(speech.words.size(), 2u);
        EXPECT_EQ(speech.words[1].speaker, c.speaker) << c.second.dump();
        EXPECT_EQ(speech.cues.size(), c.cues) << c.second.dump();
    }
}

TEST(XaiReply, TakesOnlyALanguageGivenAsText)
{
    // Only a non-blank string counts, and it is kept untrimmed.
    const std::pair<json, std::optional<std::string>> cases[] = {
        {"en", "en"},
        {" English ", " English "},
        {"", std::nullopt},
        {" \t", std::nullopt},
        {3, std::nullopt},
        {nullptr, std::nullopt},
        {json::array({"en"}), std::nullopt},
    };
    for (const auto& [language, want] : cases)
        EXPECT_EQ(Xai::speech({{"language", language}}).heard_language, want) << language.dump();
}

TEST(XaiRequest, SendsTwoLetterLanguageCodes)
{
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"ja", "ja"}, {"JA", "ja"}, {" jp ", "ja"}, {"jpn", "ja"}, {"eng", "en"}, {"en-US", "en"}, {"", ""},
    };
    for (auto [language, want] : cases) EXPECT_EQ(Xai::language_code(language), want) << language;
}

class XaiService : public ::testing::Test
{
  protected:
    test::FakeServer server;
    // Runs the coroutines through block_on.
    Runtime rt;
    test::TempDir dir;
};

TEST_F(XaiService, UploadsTheFormAndGroupsTheWords)
{
    // The length is given so that the embedded NUL and 0xff byte are kept; the upload must send
    // these exact 11 bytes.
    const std::string audio("ID3\x00\xff audio", 11);
    test::write_file(dir / "audio.mp3", audio);
    server.script({test::Reply(200, R"({"words": [{"text": "Hi", "start": 0.25, "end": 0.5, "speaker": 0},)"
                                    R"( {"text": "there.", "start": 0.6, "end": 1, "speaker": "0"}]})")});

    // TestAddress points the service at the fake server, so requests go to "/v1/stt".
    const Xai xai("sk-x", "grok-stt", Xai::TestAddress{server.url("/v1")});
    // " JA " goes out as "ja", as the form fields below check.
    const auto speech = rt.block_on(xai.transcribe(dir / "audio.mp3", " JA "));
    ASSERT_TRUE(speech) << speech.error().display();
    // Speaker 0 as a number and "0" as a string are one speaker, so both words form a single cue
    // from 250 to 1000 ms.
    EXPECT_EQ(*speech, (Speech{{{250, 1'000, "Hi there."}}, {{0, "Hi", 0.25, 0.5}, {0, "there.", 0.6, 1}}}));

    const auto request = server.requests().at(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/v1/stt");
    EXPECT_EQ(request.header("authorization"), "Bearer sk-x");
    const std::pair<std::string, std::string> fields[] = {
        {"model", "grok-stt"}, {"language", "ja"},        {"format", "true"},
        {"diarize", "true"},   {"filler_words", "false"},
    };
    test::expect_upload(request, fields, "audio.mp3", "audio/mpeg", audio);
}

TEST_F(XaiService, RefusesFilesOverFiveHundredMebibytesBeforeSending)
{
    // Sparse files: their size is all that is read before sending.
    const auto sized = [&](const char* name, std::uintmax_t size) {
        const auto file = dir / name;
        test::write_file(file, "");
        std::filesystem::resize_file(file, size);
        return file;
    };
    const Xai xai("sk-x", "grok-stt", Xai::TestAddress{server.url("/v1")});
    // 524,288,001 is 500 × 1,048,576 + 1, one byte over the limit.
    const auto over = rt.block_on(xai.transcribe(sized("over.mp3", 524'288'001), "ja"));
    ASSERT_FALSE(over);
    EXPECT_TRUE(over.error().is<Error::Other>());
    EXPECT_EQ(over.error().display(),
              "This audio is over xAI's 500 MB limit. Try ElevenLabs for long videos.");
    // The refusal comes before any request reaches the server.
    EXPECT_TRUE(server.requests().empty());

    // At the limit the upload starts; an address where nobody listens keeps
    // it from sending half a gigabyte, however often it is tried.
    http::client(rt.executor()).set_sleep([](http::Seconds) -> asio::awaitable<void> { co_return; });
    // Nothing listens on port 1, so the attempt ends in a network error instead of a transfer.
    const Xai nowhere("sk-x", "grok-stt", Xai::TestAddress{"http://127.0.0.1:1"});
    const auto at_limit = rt.block_on(nowhere.transcribe(sized("limit.mp3", 524'288'000), "ja"));
    ASSERT_FALSE(at_limit);
    EXPECT_TRUE(at_limit.error().is<Error::Network>()) << at_limit.error().display();
}

} // namespace
} // namespace orvanta::transcribe
