#pragma once

// How both front ends write a length, an age and a size, so that a row of
// the window and a line of the terminal say the same of the same thing.

#include "facade/labels.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::rules {

// A video's length: "45s" under a minute (to the nearest second), else
// hours and minutes with leftover seconds dropped ("1h 2m", "59m" for
// 3,599 s), units of zero left out ("1h"). A length not known (negative,
// not a number) reads "0s".
std::string length_text(double seconds);

// How long ago `created_at` was at `now` (both seconds since the epoch):
// "now", "5 minutes ago", "yesterday", "3 weeks ago", "last year". A time
// in the future (a clock set back) reads "in 5 minutes", "tomorrow".
std::string age_text(std::int64_t created_at, std::int64_t now);

// Bytes as people read them: "512 B", "86.4 MB", "1.2 GB" (powers of 1000).
std::string size_text(std::uint64_t bytes);

// Words as a sentence lists them (labels.hpp): the core's own messages list
// the same way.
using labels::listed;

// The word of `words` that `typed` misses by a slip (two letters at most
// added, dropped or changed, in any case), the nearest first; none when
// nothing is that close.
std::optional<std::string> near_miss(std::string_view typed, const std::vector<std::string>& words);

} // namespace orvanta::rules
