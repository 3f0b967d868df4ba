#pragma once

#include <cstdio>
#include <exception>

namespace orvanta::bench {

// The body of a benchmark program: a failure to set up or run it is one line
// on standard error and exit status 1, never an uncaught exception.
inline int run_main(const char* name, void (*body)())
{
    try {
        body();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", name, e.what());
        return 1;
    }
}

} // namespace orvanta::bench
