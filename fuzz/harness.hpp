#pragma once

// What every fuzz harness shares. A harness defines `one_input`, which reads
// one input the way Orvanta reads what comes from outside and checks a
// property of the result; a broken property stops the run with a message,
// which the fuzzer counts as a crash and keeps the input for.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// After a standard header: asio chooses how to free coroutine frames by what
// the standard library declared before it, and every file must choose alike.
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <nlohmann/json.hpp>

namespace orvanta {
struct Speech;
}

namespace orvanta::fuzz {

// Defined by each harness.
void one_input(std::string_view input);

// Reports the broken property and aborts.
[[noreturn]] void fail(std::string_view what);
inline void check(bool holds, std::string_view what)
{
    if (!holds) fail(what);
}

// An empty folder of this process's own, emptied again on every call, so
// one input never sees what an earlier one left.
std::filesystem::path fresh_folder();

void write_file(const std::filesystem::path& file, std::string_view bytes);
std::string read_file(const std::filesystem::path& file);

// The input as JSON, as a service's reply is read; nothing when it is none.
std::optional<nlohmann::json> json_of(std::string_view input);

// What a transcriber's reply reader gives: cues of trimmed, non-blank UTF-8
// text, and when `ends_after_starts` none that ends before it starts; cues
// and words survive the work directory's transcript file unchanged.
void check_transcribed(const Speech& speech, bool ends_after_starts);

// Runs a coroutine to its end on an io_context of its own.
template <class T>
T run(asio::awaitable<T> task)
{
    asio::io_context context;
    auto result = asio::co_spawn(context, std::move(task), asio::use_future);
    context.run();
    return result.get();
}

// The input taken apart into the fields of a structured value, front to
// back; once it runs out every field reads as zero or empty.
class Fields
{
  public:
    explicit Fields(std::string_view input) : rest_(input) {}

    bool empty() const { return rest_.empty(); }
    std::uint8_t byte();
    // A value from 0 to `max_tenths` tenths, in tenths.
    double tenths(unsigned max_tenths);
    // Up to a line break or the end; the break is consumed.
    std::string line();

  private:
    std::string_view rest_;
};

} // namespace orvanta::fuzz
