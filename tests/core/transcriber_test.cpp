/*
 * Tests how transcription clients are built from settings and stored keys, how every client
 * behaves against fake servers, and the helpers that read their replies. Build writes a
 * credentials file before each test and calls build, checking client type, label, segment limit
 * and audio choice. Clients points one instance of each client at a fake server, replaces the HTTP
 * client's sleep so retries run at once, and records each retry notice in told. The free tests
 * feed each helper a table of inputs and expected results.
 */
#include "core/http_retry.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "core/transcribe/elevenlabs.hpp"
#include "core/transcribe/gemini.hpp"
#include "core/transcribe/openai.hpp"
#include "core/transcribe/transcriber.hpp"
#include "core/transcribe/xai.hpp"
#include "fakes/fake_server.hpp"
#include "fakes/sink_server.hpp"
#include "support/cue_print.hpp"
#include "support/provider_env.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>

namespace orvanta::transcribe {
namespace {

using nlohmann::json;

// Credentials hold keys for three providers but not gemini, so a test that needs gemini sets one
// first.
class Build : public ::testing::Test
{
  protected:
    Build()
    {
        EXPECT_TRUE(secrets.write_file({{"elevenlabs", "sk-e"}, {"xai", "sk-x"}, {"openai", "sk-o"}}));
    }

    test::ProviderEnv env;
    test::TempDir dir;
    Secrets secrets{dir / "credentials.toml", true};
};

// Empty model and base URL leave the choice to build, which the first cases show picking each
// provider's default model.
TranscribeConfig settings(std::string provider, std::string model = "", std::string base_url = "")
{
    TranscribeConfig config;
    config.provider = std::move(provider);
    config.model = std::move(model);
    config.base_url = std::move(base_url);
    return config;
}

// A template function, so each case can store its type check as a plain function pointer.
template <class Client>
bool is(const Transcriber& transcriber)
{
    return dynamic_cast<const Client*>(&transcriber) != nullptr;
}

TEST_F(Build, ChoosesTheClientByProvider)
{
    ASSERT_TRUE(secrets.set("gemini", "sk-g"));
    struct Case
    {
        TranscribeConfig config;
        bool (*type)(const Transcriber&);
        std::string label;
        std::optional<std::uint32_t> max_segment_secs;
        bool original_audio;
    };
    // Labels join provider and model with a colon; the model is trimmed, and a custom provider
    // with a base URL gets the OpenAI-compatible client. Only ElevenLabs takes the original audio,
    // and it and xAI set no segment limit.
    const Case cases[] = {
        {settings("elevenlabs"), is<ElevenLabs>, "elevenlabs:scribe_v2", std::nullopt, true},
        {settings("gemini"), is<Gemini>, "gemini:gemini-flash-latest", 360, false},
        {settings("xai", "", "http://127.0.0.1:9"), is<Xai>, "xai:grok-voice-transcribe-2.0", std::nullopt,
         false},
        {settings("openai"), is<OpenAiCompatible>, "openai:whisper-1", 600, false},
        {settings("openai", " whisper-2 "), is<OpenAiCompatible>, "openai:whisper-2", 600, false},
        {settings("custom", "local-model", "http://127.0.0.1:9"), is<OpenAiCompatible>, "custom:local-model",
         600, false},
    };
    for (const auto& c : cases) {
        const auto transcriber = build(c.config, secrets);
        ASSERT_TRUE(transcriber) << c.label << ": " << transcriber.error().display();
        EXPECT_TRUE(c.type(**transcriber)) << c.label;
        EXPECT_EQ((*transcriber)->label(), c.label);
        EXPECT_EQ((*transcriber)->max_segment_secs(), c.max_segment_secs) << c.label;
        EXPECT_EQ((*transcriber)->takes_original_audio(), c.original_audio) << c.label;
    }
}

// A known provider without a key, one that cannot transcribe and an unknown name each fail with
// their own message; the missing key is also checked to be a MissingKey error.
TEST_F(Build, FailsAsResolutionFails)
{
    const std::pair<std::string, std::string> cases[] = {
        {"gemini", "gemini needs an API key"},
        {"deepseek", "DeepSeek can't transcribe"},
        {"whisper", "Unknown provider \"whisper\""},
    };
    for (const auto& [provider, message] : cases) {
        const auto transcriber = build(settings(provider), secrets);
        ASSERT_FALSE(transcriber) << provider;
        EXPECT_EQ(transcriber.error().display(), message);
    }
    EXPECT_TRUE(build(settings("gemini"), secrets).error().is<Error::MissingKey>());
}

// Neither the environment's base URL nor the configured one moves xAI off its fixed endpoint.
TEST_F(Build, XaiKeepsItsFixedEndpoint)
{
    env.set("ORVANTA_XAI_BASE_URL", "http://127.0.0.1:9/v1");
    const auto transcriber = build(settings("xai", "", "http://127.0.0.1:9"), secrets);
    ASSERT_TRUE(transcriber);
    const auto* xai = dynamic_cast<const Xai*>(transcriber->get());
    ASSERT_NE(xai, nullptr);
    EXPECT_EQ(xai->endpoint(), "https://api.x.ai/v1/stt");
}

// Every client against a fake of its service, for what they all share: the
// reading of error replies, retries and the handling of unreadable audio.
class Clients : public ::testing::Test
{
  protected:
    struct Client
    {
        std::string name;
        std::unique_ptr<Transcriber> transcriber;
        bool uploads; // a multipart form with the file, rather than JSON
    };

    // All four clients share one base URL, which xAI gets through TestAddress. The wait callback
    // captures this to append each retry notice to told, so the clients must not outlive the
    // fixture.
    std::vector<Client> clients(const std::string& base_url)
    {
        const http::OnWait tell = [this](const http::Wait& wait) {
            told.push_back(http::waiting_text(wait));
        };
        std::vector<Client> out;
        out.push_back({"ElevenLabs", std::make_unique<ElevenLabs>("k", "m", base_url, tell), true});
        out.push_back({"Gemini", std::make_unique<Gemini>("k", "m", base_url, tell), false});
        out.push_back({"OpenAI",
                       std::make_unique<OpenAiCompatible>("k", "m", base_url, "OpenAI", "openai", tell),
                       true});
        out.push_back({"xAI", std::make_unique<Xai>("k", "m", Xai::TestAddress{base_url}, tell), true});
        return out;
    }

    Result<Speech> transcribe(const Transcriber& transcriber, const std::filesystem::path& file)
    {
        // block_on runs the request on the fixture's runtime until it finishes, always asking for
        // Japanese.
        return rt.block_on(transcriber.transcribe(file, "ja"));
    }

    // The server outlives the runtime, whose client pools connections to it.
    test::FakeServer server;
    Runtime rt;
    test::TempDir dir;
    std::filesystem::path audio = dir / "clip.mp3";
    std::vector<std::string> told;

    void SetUp() override
    {
        test::write_file(audio, "ID3 not really audio");
        // The shared client's sleep returns at once, so retries take no real time; the notices
        // still state the delay that would have been used.
        http::client(rt.executor()).set_sleep([](http::Seconds) -> asio::awaitable<void> { co_return; });
    }
};

TEST_F(Clients, ErrorStatusesBecomeApiErrorsWithTheServicesMessage)
{
    const struct
    {
        int status;
        std::string body, content_type, message;
    } cases[] = {
        {401, R"({"detail": {"message": " Invalid API key "}})", "application/json", "Invalid API key"},
        {400, R"({"error": {"message": "Bad audio", "code": 3}})", "application/json", "Bad audio"},
        {404, "<html>no such model</html>\n", "text/html", "no such model"},
        {501, "", "text/plain", ""},
    };
    // Messages are trimmed, an HTML body becomes its text and an empty body an empty message, and
    // the service id is its name in lower case. Exactly one request per reply shows these statuses
    // are not retried.
    for (const auto& client : clients(server.url("/v1"))) {
        for (const auto& c : cases) {
            // The fake server keeps every request of the test, so growth is measured from the
            // count before.
            const auto before = server.requests().size();
            server.script({test::Reply(c.status, c.body, c.content_type)});
            const auto speech = transcribe(*client.transcriber, audio);
            ASSERT_FALSE(speech) << client.name << " " << c.status;
            const auto* api = speech.error().as<Error::Api>();
            ASSERT_NE(api, nullptr) << speech.error().display();
            EXPECT_EQ(api->service.name, client.name);
            EXPECT_EQ(api->service.id, text::ascii_lower(client.name)) << "the provider id a key is found by";
            EXPECT_EQ(api->status, c.status);
            EXPECT_EQ(api->message, c.message) << client.name;
            EXPECT_EQ(server.requests().size(), before + 1) << client.name;
        }
    }
}

// Each client reads the language its service heard from its own member,
// exactly as sent; Gemini's answer, an array of phrases, names none.
TEST_F(Clients, ReadTheLanguageTheirServiceHeard)
{
    // One reply carries every service's fields, so each client can pick out its own.
    const auto answer =
        test::Reply(200, R"({"language_code": "eng", "language": " English", "segments": [],)"
                         R"( "words": [], "candidates": [{"content": {"parts": [{"text": "[]"}]}}]})");
    const std::map<std::string, std::optional<std::string>> want = {
        {"ElevenLabs", "eng"}, {"Gemini", std::nullopt}, {"OpenAI", " English"}, {"xAI", " English"}};
    for (const auto& client : clients(server.url("/v1"))) {
        server.script({answer});
        const auto speech = transcribe(*client.transcriber, audio);
        ASSERT_TRUE(speech) << client.name << ": " << speech.error().display();
        EXPECT_EQ(speech->heard_language, want.at(client.name)) << client.name;
    }
}

// An upload goes again whole, read from the file anew; the reply that
// finally comes counts as the only one.
TEST_F(Clients, BusyAndRateLimitedRequestsAreSentAgainWhole)
{
    // 300 KiB of bytes that vary through the file, so an attempt that sent a short or altered file
    // would not match.
    std::string bytes(300 * 1024, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7919 % 251);
    test::write_file(audio, bytes);
    const auto answer = test::Reply(200, R"({"candidates": [{"content": {"parts": [{"text": "[]"}]}}]})");
    for (const auto& client : clients(server.url("/v1"))) {
        const auto before = server.requests().size();
        told.clear();
        // Retry-After 0 makes the first wait 0 s, while the 503 carries none and the notice gives
        // 4 s; the third reply succeeds with no content, so the result is an empty Speech.
        server.script({test::Reply(429, R"({"error": "slow down"})").header("Retry-After", "0"),
                       test::Reply(503, "busy"), answer});
        const auto speech = transcribe(*client.transcriber, audio);
        EXPECT_EQ(speech, Speech{}) << client.name;
        const auto received = server.requests();
        ASSERT_EQ(received.size(), before + 3) << client.name;
        EXPECT_EQ(told, (std::vector<std::string>{"waiting 0 s: the service's rate limit (429)",
                                                  "waiting 4 s: the service is busy (503)"}))
            << client.name;
        // JSON clients must send identical bodies each time; uploads must keep the same parts and
        // send the whole file as the last part, named file, on every attempt.
        for (auto i = before; i < received.size(); ++i) {
            const auto& request = received[i];
            if (!client.uploads) {
                EXPECT_EQ(request.body, received[before].body) << client.name;
                continue;
            }
            ASSERT_FALSE(request.parts.empty()) << client.name;
            EXPECT_EQ(request.parts.size(), received[before].parts.size()) << client.name;
            EXPECT_EQ(request.parts.back().name, "file") << client.name;
            EXPECT_TRUE(request.parts.back().content == bytes) << client.name << " attempt " << i - before;
        }
    }
}

// libcurl would send a request again by itself, unseen and uncounted, when
// the connection it reused had died; an upload goes on a connection of its
// own, so a drop after the service took it whole is one of the job's own
// retries, and said.
TEST_F(Clients, AnUploadWhoseConnectionDropsIsSentAgainOnlyByTheRetries)
{
    // i walks the four clients in the order clients builds them, each against a fresh sink.
    for (std::size_t i = 0; i < 4; ++i) {
        test::SinkServer sink;
        const auto client = std::move(clients(sink.url("/v1"))[i]);
        (void)transcribe(*client.transcriber, audio); // leaves a connection in the pool
        told.clear();
        sink.drop_request(2);
        (void)transcribe(*client.transcriber, audio);
        // One request from the first call, then the dropped one and its single retry, make three;
        // the one waiting notice shows the retry came from the job.
        EXPECT_EQ(sink.received(), 3u) << client.name;
        ASSERT_EQ(told.size(), 1u) << client.name;
        EXPECT_TRUE(told[0].starts_with("waiting ")) << told[0];
    }
}

// A 200 reply with an HTML body fails as an Other error whose text names the client.
TEST_F(Clients, ReplyThatIsNotJsonIsAnError)
{
    for (const auto& client : clients(server.url("/v1"))) {
        server.script({test::Reply(200, "<html>fine</html>", "text/html")});
        const auto speech = transcribe(*client.transcriber, audio);
        ASSERT_FALSE(speech) << client.name;
        EXPECT_TRUE(speech.error().is<Error::Other>()) << client.name;
        EXPECT_EQ(speech.error().display(), client.name + " sent a reply that isn't JSON");
    }
}

// A missing file and a directory both fail before any request, so the server sees none from any
// client.
TEST_F(Clients, UnreadableAudioIsAnIoErrorAndNothingIsSent)
{
    std::filesystem::create_directory(dir / "folder.mp3");
    for (const auto& client : clients(server.url("/v1")))
        for (const auto& file : {dir / "missing.mp3", dir / "folder.mp3"}) {
            const auto speech = transcribe(*client.transcriber, file);
            ASSERT_FALSE(speech) << client.name << " " << file;
            EXPECT_TRUE(speech.error().is<Error::Io>()) << client.name << " " << speech.error().display();
        }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Clients, NoConnectionIsANetworkErrorAfterEveryAttempt)
{
    // The test expects no connection on port 1 of the loopback address; four waiting notices come
    // before the Network error.
    for (const auto& client : clients("http://127.0.0.1:1/v1")) {
        told.clear();
        const auto speech = transcribe(*client.transcriber, audio);
        ASSERT_FALSE(speech) << client.name;
        EXPECT_TRUE(speech.error().is<Error::Network>()) << client.name << " " << speech.error().display();
        EXPECT_EQ(told.size(), 4u) << client.name;
    }
}

// Codes are trimmed and lowered; only known two-letter codes, with "jp" mapped like "ja", become
// three letters, and anything else, such as "it", region codes or non-Latin text, comes back
// lowered but unmapped.
TEST(Transcriber, Iso3MapsOnlyTheKnownTwoLetterCodes)
{
    const std::pair<std::string_view, std::string_view> cases[] = {
        {" JA ", "jpn"},    {"jp", "jpn"},      {"en", "eng"}, {"ko", "kor"}, {"zh", "zho"},
        {"es", "spa"},      {"fr", "fra"},      {"de", "deu"}, {"it", "it"},  {"JPN", "jpn"},
        {"ZH-tw", "zh-tw"}, {"pt-BR", "pt-br"}, {"", ""},      {"j", "j"},    {"日本", "日本"},
    };
    for (auto [code, want] : cases) EXPECT_EQ(iso3(code), want) << code;
}

// Strings are trimmed of Unicode white space and may have a sign, exponent or bare decimal point;
// trailing units, non-finite values, overflow such as 1e999 and any non-number JSON give nullopt.
TEST(Transcriber, SecondsReadsNumbersAndNumericStrings)
{
    const std::pair<json, std::optional<double>> cases[] = {
        {1, 1.0},
        {-3, -3.0},
        {2.5, 2.5},
        {" 2.5 ", 2.5},
        {"\u00a01.25\n", 1.25},
        {"+4", 4.0},
        {"1e1", 10.0},
        {".5", 0.5},
        {"abc", std::nullopt},
        {"1.5s", std::nullopt},
        {"", std::nullopt},
        {"+-1", std::nullopt},
        {"nan", std::nullopt},
        {"inf", std::nullopt},
        {"1e999", std::nullopt},
        {nullptr, std::nullopt},
        {true, std::nullopt},
        {json::array({1}), std::nullopt},
        {json::object(), std::nullopt},
    };
    for (const auto& [value, want] : cases) EXPECT_EQ(seconds(value), want) << value.dump();
    // A missing member reads as null, which seconds also refuses.
    EXPECT_EQ(seconds(member(json{{"end", 1}}, "start")), std::nullopt);
}

TEST(Transcriber, MemberIsNullWhenAbsent)
{
    const json object{{"a", 1}};
    EXPECT_EQ(member(object, "a"), 1);
    EXPECT_TRUE(member(object, "b").is_null());
    EXPECT_TRUE(member(json::array({1}), "a").is_null());
    EXPECT_TRUE(member(json("a"), "a").is_null());
}

// Leading zeros are allowed and INT64_MAX is the largest accepted; one past it, spaces, decimals
// or a lone sign give nullopt.
TEST(Transcriber, WholeNumberTakesAnOptionalSign)
{
    const std::pair<std::string_view, std::optional<std::int64_t>> cases[] = {
        {"5", 5},
        {"+7", 7},
        {"-2", -2},
        {"007", 7},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"+-1", std::nullopt},
        {"1.0", std::nullopt},
        {"a1", std::nullopt},
        {" 1", std::nullopt},
    };
    for (auto [text, want] : cases) EXPECT_EQ(whole_number(text), want) << text;
}

TEST(Transcriber, FirstTwoCharsCountsCharactersNotBytes)
{
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"ja", "ja"}, {"en-US", "en"}, {"jpn", "jp"}, {"e", "e"}, {"", ""}, {"日本語", "日本"},
    };
    // Counts code points, so a three-character Japanese word keeps two whole characters.
    for (auto [code, want] : cases) EXPECT_EQ(first_two_chars(code), want) << code;
}

TEST(Transcriber, PhraseCueReadsTimesAndText)
{
    struct Case
    {
        json phrase;
        std::optional<Cue> keep, replace; // by the early-end rule
    };
    // Times become milliseconds, 1.0625 s rounding to 1063, and text is trimmed. An end that is
    // missing or not a number gives start plus 2 s, and a negative start becomes 0. For an end not
    // after the start, Keep leaves it while Replace uses start plus 2 s, so 1.5 to 1.0 becomes
    // 1500 to 3500. A missing or unreadable start, blank, non-string or missing text, or a
    // non-object yields no cue.
    const Case cases[] = {
        {{{"start", 2}, {"end", "4.0"}, {"text", " hi "}}, Cue{2'000, 4'000, "hi"}, Cue{2'000, 4'000, "hi"}},
        {{{"start", "1.5"}, {"end", 1.0}, {"text", "w"}}, Cue{1'500, 1'000, "w"}, Cue{1'500, 3'500, "w"}},
        {{{"start", 1}, {"end", 1}, {"text", "w"}}, Cue{1'000, 1'000, "w"}, Cue{1'000, 3'000, "w"}},
        {{{"start", 1.0625}, {"text", "w"}}, Cue{1'063, 3'063, "w"}, Cue{1'063, 3'063, "w"}},
        {{{"start", 1}, {"end", "late"}, {"text", "w"}}, Cue{1'000, 3'000, "w"}, Cue{1'000, 3'000, "w"}},
        {{{"start", -1}, {"end", 0.5}, {"text", "w"}}, Cue{0, 500, "w"}, Cue{0, 500, "w"}},
        {{{"end", 2}, {"text", "w"}}, std::nullopt, std::nullopt},
        {{{"start", "soon"}, {"end", 2}, {"text", "w"}}, std::nullopt, std::nullopt},
        {{{"start", 0}, {"end", 2}, {"text", " \n"}}, std::nullopt, std::nullopt},
        {{{"start", 0}, {"end", 2}, {"text", 3}}, std::nullopt, std::nullopt},
        {{{"start", 0}, {"end", 2}}, std::nullopt, std::nullopt},
        {json::array({0, 2, "w"}), std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(phrase_cue(c.phrase, EarlyEnd::Keep), c.keep) << c.phrase.dump();
        EXPECT_EQ(phrase_cue(c.phrase, EarlyEnd::Replace), c.replace) << c.phrase.dump();
    }
}

} // namespace
} // namespace orvanta::transcribe
