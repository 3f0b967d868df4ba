#include "core/digest.hpp"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

TEST(Digest, MatchesKnownSha256Values)
{
    EXPECT_EQ(to_hex(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(to_hex(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Sha256Builder().update("a").update("bc").finish(), sha256("abc"));
    const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
    EXPECT_EQ(to_hex(bytes), "000fa0ff");
}

} // namespace
} // namespace orvanta
