/*
 * Hands the front ends the core's UTF-8 decoding and ASCII lowering, forwarding each call
 * unchanged.
 */
#include "facade/text.hpp"

#include "core/text.hpp"

namespace orvanta::utf8 {

std::optional<char32_t> next_char(std::string_view text, std::size_t& pos)
{
    return orvanta::text::next_char(text, pos);
}

std::string ascii_lower(std::string_view text)
{
    return orvanta::text::ascii_lower(text);
}

} // namespace orvanta::utf8
