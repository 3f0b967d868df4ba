#pragma once

// Timing spans for diagnostics. With ORVANTA_TIMING=1 in the environment each
// span prints one line to standard error when it ends; otherwise nothing.

#include <chrono>
#include <string>

namespace orvanta {

class Span
{
  public:
    explicit Span(std::string label);
    ~Span();
    Span(const Span&) = delete;
    Span& operator=(const Span&) = delete;

  private:
    std::string label_;
    std::chrono::steady_clock::time_point start_;
};

// Whether spans are printed; read once from the environment.
bool timing_enabled();

} // namespace orvanta
