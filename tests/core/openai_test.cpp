#include "core/transcribe/openai.hpp"
#include "support/cue_print.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace orvanta::transcribe {
namespace {

using nlohmann::json;

TEST(OpenAiReply, TurnsSegmentsIntoCuesAsTheyCome)
{
    const auto reply = json::parse(R"({"text": "ignored", "segments": [
        {"start": 2, "end": "4.0", "text": " Hello "},
        {"start": 5, "text": "no end"},
        {"start": 9, "end": 8, "text": "early end"},
        {"start": 10, "end": 11, "text": "  "},
        {"end": 12, "text": "no start"},
        "junk"]})");
    // An end before the start is kept as the server sent it.
    EXPECT_EQ(
        OpenAiCompatible::cues(reply),
        (std::vector<Cue>{{2'000, 4'000, "Hello"}, {5'000, 7'000, "no end"}, {9'000, 8'000, "early end"}}));
}

TEST(OpenAiReply, NoSegmentsGiveNoCues)
{
    for (const char* body : {R"({"text": "only text"})", R"({"segments": {}})", "[]"})
        EXPECT_EQ(OpenAiCompatible::cues(json::parse(body)), std::vector<Cue>{}) << body;
}

} // namespace
} // namespace orvanta::transcribe
