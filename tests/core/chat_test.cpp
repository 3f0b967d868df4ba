/*
 * Tests the chat translation client against a scripted fake HTTP server. Each test scripts or
 * handles the server's replies, builds a Chat pointed at that server, blocks on the client's
 * coroutine with a Runtime, then inspects the requests the server recorded. The tests cover the
 * exact request the client sends, how malformed or failed replies are reported under the service's
 * display name, an unreachable host, and cancelling concurrent chunk transfers. They also cover
 * which xAI models are sent a reasoning effort, and how build() picks a primary service and a
 * fallback from settings and environment variables.
 */
#include "core/translate/chat.hpp"

#include "core/runtime.hpp"
#include "fakes/fake_server.hpp"
#include "support/listener.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>

namespace orvanta::translate {
namespace {

using test::FakeServer;
using test::Reply;
using test::ScopedEnv;
using test::TempDir;

class ChatClient : public ::testing::Test
{
  protected:
    // The base URL points at the fake server's /v1, so requests land on paths the server records.
    // The defaults give a keyed xai client with low effort, and each argument lets a test drop the
    // key or effort or change the display name used in error messages.
    Chat chat(std::string key = "sk-test", std::optional<std::string> effort = "low",
              std::string name = "xAI") const
    {
        return Chat(
            {"xai", std::move(name), std::move(key), "grok-4.5", server.url("/v1"), std::move(effort)});
    }

    // Wraps the async call in block_on so each test gets a plain Result to assert on; the user
    // payload is cue JSON with non-ASCII text, which the body check below needs.
    Result<std::string> complete(const Chat& client)
    {
        return rt.block_on(client.complete("the prompt", R"({"cues":[{"index":1,"text":"こんにちは"}]})"));
    }

    // The server outlives the runtime, so pooled connections close first.
    FakeServer server;
    Runtime rt;
};

// Builds the smallest well-formed chat-completion reply, one choice at index 0 holding an
// assistant message, so tests vary only the content text.
std::string choice(const std::string& content)
{
    return nlohmann::json{
        {"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", content}}}}}}}
        .dump();
}

TEST_F(ChatClient, SendsOneChatRequestAndReturnsTheTrimmedAnswer)
{
    // The content is padded with newlines and spaces that the client is expected to trim, leaving
    // only the bare JSON object.
    server.script({Reply(200, choice("\n  {\"translations\":[]} \n"))});
    const auto client = chat();
    // The label joins the provider id and the model with a colon.
    EXPECT_EQ(client.label(), "xai:grok-4.5");
    const auto answer = complete(client);
    ASSERT_TRUE(answer) << answer.error().display();
    EXPECT_EQ(*answer, R"({"translations":[]})");

    // at(0) throws when no request arrived, which fails the test instead of reading past the end.
    const auto request = server.requests().at(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/v1/chat/completions");
    EXPECT_EQ(request.header("authorization"), "Bearer sk-test");
    EXPECT_EQ(request.header("content-type"), "application/json");
    // The comparison is by text, so key order matters: keys come out sorted, and the non-ASCII cue
    // text is sent unescaped. The prompt goes in the system message and the cue JSON, as a string,
    // in the user message.
    EXPECT_EQ(request.body,
              R"({"messages":[{"content":"the prompt","role":"system"},)"
              R"({"content":"{\"cues\":[{\"index\":1,\"text\":\"こんにちは\"}]}","role":"user"}],)"
              R"("model":"grok-4.5","reasoning_effort":"low","response_format":{"type":"json_object"},)"
              R"("stream":false})");
}

TEST_F(ChatClient, KeylessServerGetsNoAuthorizationAndNoEffort)
{
    server.script({Reply(200, choice("ok"))});
    // An empty key and no effort model a local server that needs neither.
    ASSERT_TRUE(complete(chat("", std::nullopt)));
    const auto request = server.requests().at(0);
    // An absent header reads as an empty string, so this checks that no bearer header was sent at
    // all.
    EXPECT_EQ(request.header("authorization"), "");
    const auto body = nlohmann::json::parse(request.body);
    EXPECT_FALSE(body.contains("reasoning_effort"));
    // stream=false is still sent when effort is left out.
    EXPECT_EQ(body.at("stream"), false);
}

TEST_F(ChatClient, ErrorsNameTheService)
{
    // Every malformed 200 reply (no choices, null, numeric or missing content, choices given as an
    // object, blank content, an empty object) gives the same empty-translation message. A non-JSON
    // body gets its own message. Error statuses show the JSON error.message, or a plain-text body
    // with its trailing newline trimmed.
    const std::pair<Reply, std::string> cases[] = {
        {Reply(401, R"({"error":{"message":"Incorrect API key provided","type":"invalid_request_error"}})"),
         "Custom (OpenAI-compatible) returned 401: Incorrect API key provided"},
        {Reply(404, "model not found\n", "text/plain"),
         "Custom (OpenAI-compatible) returned 404: model not found"},
        {Reply(200, R"({"choices":[]})"), "Custom (OpenAI-compatible) sent an empty translation"},
        {Reply(200, R"({"choices":[{"message":{"content":null}}]})"),
         "Custom (OpenAI-compatible) sent an empty translation"},
        {Reply(200, R"({"choices":[{"message":{"content":42}}]})"),
         "Custom (OpenAI-compatible) sent an empty translation"},
        {Reply(200, R"({"choices":[{"message":{"role":"assistant"}}]})"),
         "Custom (OpenAI-compatible) sent an empty translation"},
        {Reply(200, R"({"choices":{"0":{"message":{"content":"x"}}}})"),
         "Custom (OpenAI-compatible) sent an empty translation"},
        {Reply(200, choice(" \n\t")), "Custom (OpenAI-compatible) sent an empty translation"},
        {Reply(200, "{}"), "Custom (OpenAI-compatible) sent an empty translation"},
        {Reply(200, "<html>Bad gateway</html>", "text/html"),
         "Custom (OpenAI-compatible) sent a reply that isn't JSON"},
    };
    const auto client = chat("", std::nullopt, "Custom (OpenAI-compatible)");
    for (const auto& [reply, message] : cases) {
        // Scripting one reply per case keeps each request answered by its own case's reply.
        server.script({reply});
        const auto answer = complete(client);
        ASSERT_FALSE(answer) << message;
        EXPECT_EQ(answer.error().display(), message);
    }
    // The refused key is an account problem, so a fallback service is tried.
    server.script({Reply(401, R"({"error":{"message":"Incorrect API key provided"}})")});
    EXPECT_TRUE(is_account_problem(complete(client).error()));
}

TEST_F(ChatClient, UnreachableServerIsANetworkError)
{
    // Waits the HTTP client makes between attempts return at once, so the failing connection does
    // not slow the test.
    http::client(rt.executor()).set_sleep([](http::Seconds) -> asio::awaitable<void> { co_return; });
    // Nothing is expected to listen on loopback port 1, so the connection is refused.
    const Chat client(
        {"ollama", "Ollama (on this computer)", "", "llama3", "http://127.0.0.1:1/v1", std::nullopt});
    const auto answer = complete(client);
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().is<Error::Network>()) << answer.error().display();
}

TEST_F(ChatClient, DroppedTranslationEndsEveryTransfer)
{
    using namespace std::chrono_literals;
    // Every request stalls for 20 seconds before answering, so chunks stay in flight until they
    // are cancelled.
    server.handle([](const test::ReceivedRequest&) { return Reply(200, choice("late")).stalled(20s); });
    TempDir dir;
    Checkpoint checkpoint;
    std::vector<Cue> cues;
    // Enough cues that the work splits into at least three chunks, which the stopper waits to see
    // in flight together.
    for (int i = 0; i < 600; ++i) cues.push_back({0, 1, "line " + std::to_string(i)});
    const auto client = chat();
    CancelToken token;
    // Cancelling only after three requests have arrived makes the cancellation hit three live
    // transfers, each mid-stall.
    std::thread stopper([&] {
        EXPECT_TRUE(test::eventually([&] { return server.requests().size() >= 3; }, 10s))
            << "three chunks were never in flight at once";
        token.cancel();
    });
    const auto started = std::chrono::steady_clock::now();
    // until_cancelled races the translation, run with concurrency 3, against the token.
    const auto result = rt.block_on(until_cancelled(
        token, translate_cues(client, cues, "prompt", {}, 3, checkpoint, dir / "translation.json", nullptr)));
    stopper.join();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is<Error::Cancelled>());
    // Finishing well inside the 20-second stall shows that cancelling did not wait for the
    // replies.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    // Polls for up to five seconds, since the server notices dropped connections only after they
    // close.
    for (auto deadline = std::chrono::steady_clock::now() + 5s;
         server.abandoned() < 3 && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(server.abandoned(), 3u) << "a transfer outlived the translation";
    // Exactly three requests shows that no further chunk was started after the cancel.
    EXPECT_EQ(server.requests().size(), 3u);
}

TEST(ReasoningEffort, OnlyForTheXaiModelsThatTakeIt)
{
    struct Case
    {
        std::string_view provider, model, setting;
        std::optional<std::string> sent;
    };
    // The setting is trimmed (" high \n" becomes "high"), and a blank setting sends nothing. Only
    // the listed xAI models qualify: grok-4, grok-4.8, a capitalised "Grok-4.5" and any openai
    // model give nullopt.
    const Case cases[] = {
        {"xai", "grok-4.5", "low", "low"},           {"xai", "grok-4.6-fast-reasoning", " high \n", "high"},
        {"xai", "grok-4.7", "medium", "medium"},     {"xai", "grok-4.5", "", std::nullopt},
        {"xai", "grok-4.5", "   ", std::nullopt},    {"xai", "grok-4", "low", std::nullopt},
        {"xai", "grok-4.8", "low", std::nullopt},    {"xai", "Grok-4.5", "low", std::nullopt},
        {"openai", "grok-4.5", "low", std::nullopt}, {"openai", "gpt-5-mini", "high", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(reasoning_effort(c.provider, c.model, c.setting), c.sent) << c.provider << " " << c.model;
}

// build() from the settings, against fake services found through the
// address variables.
class BuildTranslator : public ::testing::Test
{
  protected:
    FakeServer server;
    Runtime rt;
    TempDir dir;
    Secrets secrets{dir / "credentials.toml", true};
    // Keys exist only for xai and gemini, and the openai and deepseek variables are cleared, so
    // build() finds credentials for just those two. The base-URL variables send both services to
    // one fake server under different path prefixes.
    ScopedEnv xai_key{"XAI_API_KEY", "xai-key"};
    ScopedEnv gemini_key{"GEMINI_API_KEY", "gemini-key"};
    ScopedEnv openai_key{"OPENAI_API_KEY", nullptr};
    ScopedEnv deepseek_key{"DEEPSEEK_API_KEY", nullptr};
    ScopedEnv xai_url{"ORVANTA_XAI_BASE_URL", server.url("/xai/v1").c_str()};
    ScopedEnv gemini_url{"ORVANTA_GEMINI_BASE_URL", server.url("/gemini/v1beta").c_str()};
    TranslateConfig config;

    // Returns either the built translator's label or the error text prefixed with "error: ", so
    // one string comparison covers both outcomes.
    std::string label()
    {
        const auto built = build(config, secrets);
        return built ? (*built)->label() : "error: " + built.error().display();
    }
};

TEST_F(BuildTranslator, ChoosesTheServicesAndTheirFallback)
{
    struct Case
    {
        std::string provider, model, fallback, label;
    };
    // The model is trimmed, and the default model is used when the model is blank. A fallback that
    // equals the provider, is blank, is untrimmed or has no key is dropped. A keyless primary
    // gives way to its fallback, and the error names the primary when neither service has a key.
    const Case cases[] = {
        {"xai", "", "", "xai:grok-4.5"},
        {"xai", " grok-4.7 ", "gemini", "xai:grok-4.7 then gemini:gemini-flash-latest"},
        {"gemini", "gemini-pro", "xai", "gemini:gemini-pro then xai:grok-4.5"},
        {"xai", "", "xai", "xai:grok-4.5"},
        {"xai", "", "  ", "xai:grok-4.5"},
        {"xai", "", " gemini", "xai:grok-4.5"}, // the fallback id is not trimmed, so it is unknown
        {"openai", "", "gemini", "gemini:gemini-flash-latest"},
        {"xai", "", "openai", "xai:grok-4.5"},
        {"openai", "", "deepseek", "error: openai needs an API key"},
        {"nope", "", "", "error: Unknown provider \"nope\""},
    };
    for (const auto& c : cases) {
        config.provider = c.provider;
        config.model = c.model;
        config.fallback = c.fallback;
        EXPECT_EQ(label(), c.label) << c.provider << " / " << c.fallback;
    }
}

TEST_F(BuildTranslator, FallsBackToTheSecondServiceOnAnAccountProblem)
{
    // xai answers 402 with an out-of-credits error, and the gemini path answers with a
    // generateContent-shaped success.
    server.handle([](const test::ReceivedRequest& request) {
        if (request.path.starts_with("/xai/"))
            return Reply(402, R"({"error":"Your team is out of credits"})");
        return Reply(200, R"({"candidates":[{"content":{"parts":[{"text":"from gemini"}]}}]})");
    });
    config.fallback = "gemini";
    // The padded effort must reach xai trimmed to "high".
    config.reasoning_effort = " high ";
    const auto built = build(config, secrets);
    ASSERT_TRUE(built) << built.error().display();
    EXPECT_EQ(rt.block_on((*built)->complete("prompt", "cues")), "from gemini");

    const auto requests = server.requests();
    // Two requests, xai first and then gemini, show that the 402 moved to the fallback without
    // sending xai a second request.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/xai/v1/chat/completions");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer xai-key");
    EXPECT_EQ(nlohmann::json::parse(requests[0].body).at("reasoning_effort"), "high");
    EXPECT_EQ(requests[1].path, "/gemini/v1beta/models/gemini-flash-latest:generateContent");
    // Gemini gets its key in x-goog-api-key, not as a bearer token.
    EXPECT_EQ(requests[1].header("x-goog-api-key"), "gemini-key");
}

} // namespace
} // namespace orvanta::translate
