// The translation model's answer, whatever it sends: the lines come back
// one for one, trimmed and not blank, or the request fails with a message,
// and an answer that never fits costs at most one request per line and half.
// The first byte says how many lines are asked for; the rest is the answer.

#include "fuzz/harness.hpp"

#include "core/text.hpp"
#include "core/translate/translator.hpp"

#include <array>

namespace orvanta::fuzz {

namespace {

class Answering final : public translate::Translator
{
  public:
    explicit Answering(std::string answer) : answer_(std::move(answer)) {}

    std::string label() const override { return "fuzz"; }
    asio::awaitable<Result<std::string>> complete(const std::string&, const std::string&) const override
    {
        ++requests;
        co_return answer_;
    }

    mutable std::size_t requests = 0;

  private:
    std::string answer_;
};

constexpr std::array<std::string_view, 8> asked = {
    "おはよう", "Good morning", "", "ça va ?", "{\"index\": 1}", "  ", "line\nbreak", "終わり",
};

} // namespace

void one_input(std::string_view input)
{
    if (input.empty()) return;
    const std::size_t count = static_cast<unsigned char>(input.front()) % asked.size() + 1;
    const Answering translator(std::string(input.substr(1)));
    const std::span lines(asked.data(), count);

    const auto translated = run(translate::translate_lines(translator, lines, "prompt"));
    check(translator.requests <= 3 * count - 1,
          "halving stops at single lines; a lost number is asked once more");
    if (!translated) {
        check(!translated.error().display().empty(), "a failure has a message");
        return;
    }
    check(translated->size() == count, "every line has its translation");
    for (const auto& line : *translated)
        check(!line.empty() && text::trim(line) == line, "a translated line is trimmed and not blank");
}

} // namespace orvanta::fuzz
