#include "core/transcribe/gemini.hpp"
#include "support/cue_print.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace orvanta::transcribe {
namespace {

using nlohmann::json;

json answered(std::vector<std::string> texts)
{
    json parts = json::array();
    for (auto& text : texts) parts.push_back({{"text", std::move(text)}});
    return {{"candidates", {{{"content", {{"parts", parts}}}}}}};
}

TEST(GeminiReply, JoinsTheAnswerPartsAndReadsPhrases)
{
    const auto cues = Gemini::cues(answered({
        R"([{"start": "1.5", "end": 1.0, "text": " word "}, {"end": 4, "text": "no start"},)",
        R"( {"start": 5, "end": 6, "text": ""}, {"start": 7, "end": 8.25, "text": "last"}, 3])",
    }));
    ASSERT_TRUE(cues);
    // An end not after the start is replaced by two seconds after it.
    EXPECT_EQ(*cues, (std::vector<Cue>{{1'500, 3'500, "word"}, {7'000, 8'250, "last"}}));

    // Parts that are not text contribute nothing.
    auto reply = answered({"[]"});
    reply["candidates"][0]["content"]["parts"].push_back({{"inline_data", {}}});
    reply["candidates"][0]["content"]["parts"].push_back(4);
    EXPECT_EQ(Gemini::cues(reply), std::vector<Cue>{});
}

TEST(GeminiReply, AnswerThatIsNoPhraseArrayIsAnError)
{
    for (const char* text : {"not json", "[{\"start\": 1", "{\"start\": 1, \"end\": 2, \"text\": \"a\"}"}) {
        const auto cues = Gemini::cues(answered({text}));
        ASSERT_FALSE(cues) << text;
        EXPECT_EQ(cues.error().display(), "Gemini sent a transcript that isn't valid JSON");
    }
}

TEST(GeminiReply, NoAnswerIsARefusalWithTheServicesReason)
{
    const std::pair<json, std::string> cases[] = {
        {{{"promptFeedback", {{"blockReason", "PROHIBITED_CONTENT"}}}}, "PROHIBITED_CONTENT"},
        {{{"promptFeedback", {{"blockReason", "SAFETY"}}}, {"candidates", {{{"finishReason", "STOP"}}}}},
         "SAFETY"},
        {{{"promptFeedback", {{"blockReason", 1}}}, {"candidates", {{{"finishReason", "RECITATION"}}}}},
         "RECITATION"},
        {{{"candidates", {{{"content", {{"parts", json::array()}}}, {"finishReason", "MAX_TOKENS"}}}}},
         "MAX_TOKENS"},
        {answered({"", ""}), "no content"},
        {{{"candidates", json::array()}}, "no content"},
        {{{"candidates", {{{"content", {{"parts", "[]"}}}}}}}, "no content"},
        {json::object(), "no content"},
        {json::array(), "no content"},
    };
    for (const auto& [reply, reason] : cases) {
        const auto cues = Gemini::cues(reply);
        ASSERT_FALSE(cues) << reply.dump();
        EXPECT_EQ(cues.error().display(),
                  "Gemini declined this request (" + reason + "). Try another provider.");
    }
}

TEST(GeminiReply, SafetyOffListsTheFourCategories)
{
    EXPECT_EQ(safety_off(), json::parse(R"([
        {"category": "HARM_CATEGORY_HARASSMENT", "threshold": "BLOCK_NONE"},
        {"category": "HARM_CATEGORY_HATE_SPEECH", "threshold": "BLOCK_NONE"},
        {"category": "HARM_CATEGORY_SEXUALLY_EXPLICIT", "threshold": "BLOCK_NONE"},
        {"category": "HARM_CATEGORY_DANGEROUS_CONTENT", "threshold": "BLOCK_NONE"}])"));
}

} // namespace
} // namespace orvanta::transcribe
