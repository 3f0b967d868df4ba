#pragma once

// SHA-256, hexadecimal text and Base64: the byte encodings the work
// directory names, the translation checkpoint keys and the service clients
// share.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace orvanta {

using Sha256 = std::array<std::uint8_t, 32>;

class Sha256Builder
{
  public:
    Sha256Builder();
    ~Sha256Builder();
    Sha256Builder(const Sha256Builder&) = delete;
    Sha256Builder& operator=(const Sha256Builder&) = delete;

    Sha256Builder& update(std::string_view bytes);
    Sha256 finish();

  private:
    evp_md_ctx_st* context_;
};

Sha256 sha256(std::string_view bytes);

// Lowercase hexadecimal, two digits per byte, in order.
std::string to_hex(std::span<const std::uint8_t> bytes);

// Base64 with the standard alphabet and "=" padding.
std::string base64_encode(std::string_view bytes);

// The bytes of a Base64 text in exactly the form `base64_encode` writes:
// padding required, no white space, no stray bits after the last byte.
// Anything else gives nothing.
std::optional<std::string> base64_decode(std::string_view text);

} // namespace orvanta
