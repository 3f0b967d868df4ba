#pragma once

// Readable failure messages for cue comparisons.

#include "core/srt.hpp"

#include <ostream>

namespace orvanta {

inline void PrintTo(const Cue& cue, std::ostream* out)
{
    *out << "{" << cue.start_ms << ", " << cue.end_ms << ", \"" << cue.text << "\"}";
}

} // namespace orvanta
