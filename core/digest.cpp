#include "core/digest.hpp"

#include <algorithm>
#include <cstdlib>
#include <openssl/evp.h>

namespace orvanta {

// OpenSSL fails here only when out of memory; there is nothing sensible to
// return then, so the process stops like any other allocation failure.
static void check(int ok)
{
    if (ok != 1) std::abort();
}

Sha256Builder::Sha256Builder() : context_(EVP_MD_CTX_new())
{
    check(context_ != nullptr);
    check(EVP_DigestInit_ex(context_, EVP_sha256(), nullptr));
}

Sha256Builder::~Sha256Builder()
{
    EVP_MD_CTX_free(context_);
}

Sha256Builder& Sha256Builder::update(std::string_view bytes)
{
    check(EVP_DigestUpdate(context_, bytes.data(), bytes.size()));
    return *this;
}

Sha256 Sha256Builder::finish()
{
    Sha256 digest{};
    unsigned int length = 0;
    check(EVP_DigestFinal_ex(context_, digest.data(), &length));
    return digest;
}

Sha256 sha256(std::string_view bytes)
{
    return Sha256Builder().update(bytes).finish();
}

std::string to_hex(std::span<const std::uint8_t> bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const auto b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

// Bytes per OpenSSL call, in whole groups of three, so each call's length
// stays far from the int limit of its interface whatever the input's size.
constexpr std::size_t base64_chunk = 3 * 1024 * 1024;

std::string base64_encode(std::string_view bytes)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t at = 0; at < bytes.size(); at += base64_chunk) {
        const auto piece = bytes.substr(at, base64_chunk);
        const auto start = out.size();
        out.resize(start + (piece.size() + 2) / 3 * 4 + 1);
        const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + start),
                                            reinterpret_cast<const unsigned char*>(piece.data()),
                                            static_cast<int>(piece.size()));
        out.resize(start + static_cast<std::size_t>(written));
    }
    return out;
}

std::optional<std::string> base64_decode(std::string_view text)
{
    // OpenSSL's decoder is lenient (it skips white space and reads padding
    // as zero bits), so the form is checked here and the result re-encoded
    // to reject stray bits.
    if (text.size() % 4 != 0) return std::nullopt;
    const auto body = text.substr(0, text.find_last_not_of('=') + 1);
    const auto padding = text.size() - body.size();
    if (padding > 2) return std::nullopt;
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (!std::ranges::all_of(body, [&](char c) { return alphabet.contains(c); })) return std::nullopt;

    std::string out;
    constexpr std::size_t text_chunk = base64_chunk / 3 * 4;
    for (std::size_t at = 0; at < text.size(); at += text_chunk) {
        const auto piece = text.substr(at, text_chunk);
        const auto start = out.size();
        out.resize(start + piece.size() / 4 * 3);
        const int written = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data() + start),
                                            reinterpret_cast<const unsigned char*>(piece.data()),
                                            static_cast<int>(piece.size()));
        if (written < 0) return std::nullopt;
    }
    out.resize(out.size() - padding);
    if (base64_encode(out) != text) return std::nullopt;
    return out;
}

} // namespace orvanta
