/*
 * Tests translate::Gemini's complete, which takes a system prompt and a user text and returns the
 * joined text of the answer. The fixture scripts exactly one FakeServer reply per call and blocks
 * on the runtime until the call finishes. The tests check the request's shape, which answer parts
 * are joined, the reason given when no text comes back, and the errors for HTTP failures and for
 * bodies that are not JSON.
 */
#include "core/translate/gemini.hpp"

#include "core/runtime.hpp"
#include "fakes/fake_server.hpp"

#include <gtest/gtest.h>

namespace orvanta::translate {
namespace {

using test::FakeServer;
using test::Reply;

class GeminiTranslator : public ::testing::Test
{
  protected:
    // Each call queues only the given reply, so every case in a loop gets its own reply.
    Result<std::string> complete(Reply reply)
    {
        server.script({std::move(reply)});
        return rt.block_on(client.complete("the prompt", R"({"cues":[]})"));
    }

    // The server outlives the runtime, so pooled connections close first.
    FakeServer server;
    Runtime rt;
    // Constructed from the key, the model and the base URL; label() combines the provider and the
    // model.
    Gemini client{"g-key", "gemini-flash-latest", server.url("/v1beta")};
};

TEST_F(GeminiTranslator, SendsOneGenerateRequestAndJoinsTheAnswerParts)
{
    // The thought part and the part whose text is a number are skipped. The surrounding spaces of
    // the text parts are kept, not trimmed.
    const auto answer = complete(
        Reply(200, R"({"candidates":[{"content":{"parts":[{"text":" {\"translations\":"},{"thought":true},)"
                   R"({"text":7},{"text":"[]} "}],"role":"model"},"finishReason":"STOP"}]})"));
    ASSERT_TRUE(answer) << answer.error().display();
    EXPECT_EQ(*answer, R"( {"translations":[]} )");
    EXPECT_EQ(client.label(), "gemini:gemini-flash-latest");

    const auto request = server.requests().at(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/v1beta/models/gemini-flash-latest:generateContent");
    EXPECT_EQ(request.header("x-goog-api-key"), "g-key");
    // The key goes only in x-goog-api-key; no Authorization header is sent.
    EXPECT_EQ(request.header("authorization"), "");
    // The prompt becomes systemInstruction and the user text a single user part; unlike the
    // transcriber, only the response MIME type is set in generationConfig.
    EXPECT_EQ(request.body,
              R"({"contents":[{"parts":[{"text":"{\"cues\":[]}"}],"role":"user"}],)"
              R"("generationConfig":{"responseMimeType":"application/json"},)"
              R"("safetySettings":[{"category":"HARM_CATEGORY_HARASSMENT","threshold":"BLOCK_NONE"},)"
              R"({"category":"HARM_CATEGORY_HATE_SPEECH","threshold":"BLOCK_NONE"},)"
              R"({"category":"HARM_CATEGORY_SEXUALLY_EXPLICIT","threshold":"BLOCK_NONE"},)"
              R"({"category":"HARM_CATEGORY_DANGEROUS_CONTENT","threshold":"BLOCK_NONE"}],)"
              R"("systemInstruction":{"parts":[{"text":"the prompt"}]}})");
}

TEST_F(GeminiTranslator, NoTextIsARefusalWithTheServicesReason)
{
    // The same order as the transcriber: a string blockReason first, then finishReason, otherwise
    // "no content". Each refusal is an Error::Other.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"promptFeedback":{"blockReason":"PROHIBITED_CONTENT"}})", "PROHIBITED_CONTENT"},
        {R"({"candidates":[{"finishReason":"SAFETY"}]})", "SAFETY"},
        {R"({"promptFeedback":{"blockReason":"OTHER"},"candidates":[{"finishReason":"SAFETY"}]})", "OTHER"},
        {R"({"promptFeedback":{"blockReason":3},"candidates":[{"finishReason":"RECITATION"}]})",
         "RECITATION"},
        {R"({"candidates":[{"content":{"parts":[{"text":""}]},"finishReason":"MAX_TOKENS"}]})", "MAX_TOKENS"},
        {R"({"candidates":[{"content":{"parts":"text"}}]})", "no content"},
        {R"({"candidates":[]})", "no content"},
        {"{}", "no content"},
        {"[]", "no content"},
    };
    for (const auto& [body, reason] : cases) {
        const auto answer = complete(Reply(200, body));
        ASSERT_FALSE(answer) << body;
        EXPECT_TRUE(answer.error().is<Error::Other>()) << body;
        EXPECT_EQ(answer.error().display(),
                  "Gemini declined this request (" + reason + "). Try another provider.")
            << body;
    }
}

TEST_F(GeminiTranslator, ServiceErrorsAndBrokenRepliesNameGemini)
{
    // The message is taken from the error object of the reply body, and is_account_problem must
    // classify this refusal.
    const auto refused = complete(Reply(
        400,
        R"({"error":{"code":400,"message":"API key not valid. Please pass a valid API key.","status":"INVALID_ARGUMENT"}})"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(),
              "Gemini returned 400: API key not valid. Please pass a valid API key.");
    EXPECT_TRUE(is_account_problem(refused.error())) << "a refused key lets a fallback service try";

    // A 200 reply whose body is not JSON is an error named after Gemini, not an empty answer.
    const auto broken = complete(Reply(200, "<html>upstream error</html>", "text/html"));
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().display(), "Gemini sent a reply that isn't JSON");
}

} // namespace
} // namespace orvanta::translate
