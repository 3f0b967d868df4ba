/*
 * Checks that safety_off() gives the four harm categories, each set to BLOCK_NONE, in the order
 * the Gemini request bodies in the other tests expect.
 */
#include "core/gemini_wire.hpp"

#include <gtest/gtest.h>

namespace orvanta::gemini {
namespace {

using nlohmann::json;

TEST(GeminiWire, SafetyOffListsTheFourCategories)
{
    EXPECT_EQ(safety_off(), json::parse(R"([
        {"category": "HARM_CATEGORY_HARASSMENT", "threshold": "BLOCK_NONE"},
        {"category": "HARM_CATEGORY_HATE_SPEECH", "threshold": "BLOCK_NONE"},
        {"category": "HARM_CATEGORY_SEXUALLY_EXPLICIT", "threshold": "BLOCK_NONE"},
        {"category": "HARM_CATEGORY_DANGEROUS_CONTENT", "threshold": "BLOCK_NONE"}])"));
}

} // namespace
} // namespace orvanta::gemini
