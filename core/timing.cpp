#include "core/timing.hpp"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace orvanta {

bool timing_enabled()
{
    static const bool enabled = [] {
        const char* value = std::getenv("ORVANTA_TIMING");
        return value && std::string_view(value) == "1";
    }();
    return enabled;
}

Span::Span(std::string label) : label_(std::move(label)), start_(std::chrono::steady_clock::now()) {}

Span::~Span()
{
    if (!timing_enabled()) return;
    const auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_);
    // One write per line so spans of concurrent jobs never interleave mid-line.
    std::fprintf(stderr, "orvanta timing: %s %.1f ms\n", label_.c_str(), elapsed.count());
}

} // namespace orvanta
