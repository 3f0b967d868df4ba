#include "core/filters.hpp"

#include <pcre2.h>

#include <array>
#include <memory>

namespace orvanta {

namespace {

// Tried in this order; the first that matches anywhere decides. Only the
// first ignores case: [A-Za-z] already covers both cases in the others.
constexpr std::array<std::string_view, 4> code_patterns = {
    R"((?i)\b(FC2-PPV-\d{5,8})(?:[-_. ]|$))",
    R"(\b(\d{6}[-_]\d{2,4})(?:[-_. ]|$))",
    R"(\b(\d{1,4}[A-Za-z]{3,6}-?\d{3,6}[A-Za-z]?(?:-[A-Za-z0-9]{1,4})?)(?:[-_. ]|$))",
    R"(\b([A-Za-z]{2,6}-?\d{2,6}[A-Za-z]?(?:-[A-Za-z0-9]{1,4})?)(?:[-_. ]|$))",
};

struct CodeDeleter
{
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataDeleter
{
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
using Code = std::unique_ptr<pcre2_code, CodeDeleter>;
using MatchData = std::unique_ptr<pcre2_match_data, MatchDataDeleter>;

// UCP gives \d and \b their Unicode meaning (full-width digits are digits,
// CJK letters are word characters). File names on Linux are arbitrary
// bytes: with MATCH_INVALID_UTF an invalid sequence simply matches nothing
// instead of making every match fail with an encoding error.
Code compile(std::string_view pattern)
{
    int error = 0;
    PCRE2_SIZE offset = 0;
    Code code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                            PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr));
    // Without JIT support the interpreter runs the same pattern.
    if (code) pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE);
    return code;
}

// Compiled once, then only read, which the library allows from any thread.
const std::array<Code, 4>& compiled_patterns()
{
    static const std::array<Code, 4> patterns = {compile(code_patterns[0]), compile(code_patterns[1]),
                                                 compile(code_patterns[2]), compile(code_patterns[3])};
    return patterns;
}

std::string_view without_extension(std::string_view name)
{
    const auto dot = name.rfind('.');
    return dot == std::string_view::npos ? name : name.substr(0, dot);
}

std::optional<std::string> first_group(const pcre2_code* code, std::string_view subject,
                                       pcre2_match_data* match)
{
    if (pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0, match,
                    nullptr) < 0)
        return std::nullopt;
    const PCRE2_SIZE* group = pcre2_get_ovector_pointer(match);
    return std::string(subject.substr(group[2], group[3] - group[2]));
}

} // namespace

std::optional<std::string> jav_code(std::string_view file_name)
{
    // Matching needs scratch space of its own; one per thread is enough
    // for every pattern (the whole match and group 1).
    thread_local const MatchData match(pcre2_match_data_create(2, nullptr));
    if (!match) return std::nullopt;
    const auto stem = without_extension(file_name);
    for (const auto& code : compiled_patterns()) {
        if (!code) continue;
        if (auto found = first_group(code.get(), stem, match.get())) return found;
    }
    return std::nullopt;
}

} // namespace orvanta
