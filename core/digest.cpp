#include "core/digest.hpp"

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

} // namespace orvanta
