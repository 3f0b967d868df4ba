#pragma once

#include <cstdio>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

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

// A "Vm...:  1234 kB" field of /proc/self/status, in MiB.
inline double status_mib(std::string_view field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':')
            return std::stod(line.substr(field.size() + 1)) / 1024.0;
    throw std::runtime_error("no " + std::string(field) + " in /proc/self/status");
}

// Lowers VmHWM to the present VmRSS, so a peak read later is the work's own.
inline bool reset_peak_rss()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.close();
    return !clear.fail();
}

} // namespace orvanta::bench
