#pragma once

// Whole numbers read from JSON files the core wrote itself.

#include <concepts>
#include <cstdint>
#include <optional>
#include <utility>

namespace orvanta {

// The value as a `T`, or nothing when it is not an integer within T's range.
// nlohmann's own conversion would cast whatever number is there: a fraction
// truncated, a negative number wrapped, one too large for any integer
// (parsed as a float) undefined. The core writes integers in integer form,
// so a float form such as 1.0 is refused too.
template <std::integral T, class Json>
std::optional<T> whole_number(const Json& value)
{
    if (value.is_number_unsigned()) {
        const auto number = value.template get<std::uint64_t>();
        if (std::in_range<T>(number)) return static_cast<T>(number);
    } else if (value.is_number_integer()) {
        const auto number = value.template get<std::int64_t>();
        if (std::in_range<T>(number)) return static_cast<T>(number);
    }
    return std::nullopt;
}

} // namespace orvanta
