/*
 * Checks `edited(before, after)`. A new provider for either service clears that service's model,
 * while the other service keeps its own. An edit that changes neither provider, such as a new
 * language, returns the edited preferences as given.
 */
#include "rules/preferences.hpp"

#include <gtest/gtest.h>

namespace orvanta::rules {
namespace {

TEST(Preferences, ANewServiceClearsOnlyItsOwnModel)
{
    const Preferences before{.transcribe_provider = "elevenlabs",
                             .transcribe_model = "scribe_v1",
                             .translate_provider = "openai",
                             .translate_model = "gpt-x"};
    auto same = before;
    same.language = "ko";
    EXPECT_EQ(edited(before, same), same) << "an edit that keeps both services keeps both models";

    auto other = before;
    other.translate_provider = "xai";
    EXPECT_EQ(edited(before, other).translate_model, "");
    EXPECT_EQ(edited(before, other).transcribe_model, "scribe_v1");
    // With both providers now different from before, both models are cleared.
    other.transcribe_provider = "xai";
    EXPECT_EQ(edited(before, other).transcribe_model, "");
}

} // namespace
} // namespace orvanta::rules
