// Feeds the fuzzer's edge map from g++'s own instrumentation: with
// -fsanitize-coverage=trace-pc every basic block calls this function, and the
// edge between two blocks is the hash of their addresses, as the fuzzer's
// own compilers count them. Only this file is built without the
// instrumentation, or it would call itself.

#include <cstdint>

extern "C" {

extern std::uint8_t* __afl_area_ptr;
extern std::uint32_t __afl_map_size;

thread_local std::uintptr_t previous_location = 0;

void __sanitizer_cov_trace_pc()
{
    const auto location = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    const auto current = (location >> 4 ^ location << 8) & (__afl_map_size - 1);
    ++__afl_area_ptr[current ^ previous_location];
    previous_location = current >> 1;
}
}
