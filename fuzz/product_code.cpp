// Product codes in file names: a code found is part of the name as written,
// and the code alone, as a file name, gives itself again.

#include "fuzz/harness.hpp"

#include "core/filters.hpp"

namespace orvanta::fuzz {

void one_input(std::string_view input)
{
    const auto code = jav_code(input);
    if (!code) return;
    check(!code->empty() && input.find(*code) != std::string_view::npos, "the code is part of the name");
    check(jav_code(*code + ".mp4") == code, "the code alone gives itself");
}

} // namespace orvanta::fuzz
