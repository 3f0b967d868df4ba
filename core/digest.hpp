#pragma once

// SHA-256 and hexadecimal text, shared by the work directory names and the
// translation checkpoint keys.

#include <array>
#include <cstdint>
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

} // namespace orvanta
