// Runs a harness over saved inputs without a fuzzer: each argument is a file
// or a folder of files. This is how the seeds and the inputs of fixed faults
// are checked on every build.

#include "fuzz/harness.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> inputs_in(const fs::path& argument)
{
    if (!fs::is_directory(argument)) return {argument};
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(argument))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::ranges::sort(files);
    return files;
}

} // namespace

int main(int argc, char** argv)
{
    std::size_t count = 0;
    for (int i = 1; i < argc; ++i) {
        if (!fs::exists(argv[i])) {
            std::fprintf(stderr, "No such input: %s\n", argv[i]);
            return 1;
        }
        for (const auto& file : inputs_in(argv[i])) {
            // Said before the run, so an input that aborts is named.
            std::fprintf(stderr, "%s\n", file.c_str());
            orvanta::fuzz::one_input(orvanta::fuzz::read_file(file));
            ++count;
        }
    }
    std::printf("%zu inputs hold\n", count);
    return count == 0 ? 1 : 0;
}
