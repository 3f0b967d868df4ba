/*
 * Checks SHA-256 against its published test vectors and checks that the incremental builder gives
 * the same digest as the one-shot call. Also checks that hex output is lowercase and zero-padded,
 * and that base64 encoding and decoding round-trip while decoding rejects any malformed text.
 */
#include "core/digest.hpp"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

TEST(Digest, MatchesKnownSha256Values)
{
    EXPECT_EQ(to_hex(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(to_hex(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Feeding "abc" in two pieces must match hashing it at once, so the builder keeps state
    // between updates.
    EXPECT_EQ(Sha256Builder().update("a").update("bc").finish(), sha256("abc"));
    const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
    EXPECT_EQ(to_hex(bytes), "000fa0ff");
}

TEST(Digest, EncodesBase64WithPadding)
{
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {std::string_view("\xff\x00\xfe", 3), "/wD+"},
    };
    for (auto [bytes, text] : cases) {
        EXPECT_EQ(base64_encode(bytes), text);
        EXPECT_EQ(base64_decode(text), bytes) << text;
    }
    // Longer than one encoder call, so the chunk seams must not show.
    std::string big(3 * 1024 * 1024 + 7, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    const auto encoded = base64_encode(big);
    // Padding rounds the length up to whole four-character groups: 3,145,735 bytes give (3,145,735
    // + 2) / 3 * 4 = 4,194,316 characters.
    EXPECT_EQ(encoded.size(), (big.size() + 2) / 3 * 4);
    EXPECT_EQ(base64_decode(encoded), big);
}

TEST(Digest, DecodesOnlyStrictBase64)
{
    // The rejected inputs cover missing or extra padding, whitespace, nonzero leftover bits
    // ("Zh==", "Zm9="), padding before more data or at the start, and the URL-safe "-".
    for (std::string_view text :
         {"Zg", "Zg=", "Zg===", "Z===", "Zm 9v", "Zm9v\n", "Zh==", "Zm9=", "Zg==Zg==", "Zm-v", "=Zg="})
        EXPECT_EQ(base64_decode(text), std::nullopt) << text;
}

} // namespace
} // namespace orvanta
