#pragma once

namespace orvanta::cli {

// Parses the command line and runs the command; returns the exit status
// (2 for a usage error).
int run(int argc, char** argv);

} // namespace orvanta::cli
