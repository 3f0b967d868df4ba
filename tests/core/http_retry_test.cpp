/*
 * Checks that retry_after reads only the first Retry-After header, with any letter case and
 * surrounding whitespace, as a finite, non-negative number of seconds. Dates, units, control or
 * non-ASCII bytes, infinity, NaN and empty values give nothing.
 */
#include "core/http_retry.hpp"

#include <gtest/gtest.h>

namespace orvanta::http {
namespace {

TEST(HttpRetry, RetryAfterReadsOnlyANonNegativeNumberOfSeconds)
{
    const std::pair<Headers, std::optional<double>> cases[] = {
        {{{"Retry-After", "1.5"}}, 1.5},
        {{{"RETRY-AFTER", " \t2 "}}, 2},
        {{{"retry-after", "0"}}, 0},
        {{{"retry-after", "1e30"}}, 1e30}, // capped by the caller, never overflowing
        {{{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}, std::nullopt},
        {{{"Retry-After", "-1"}}, std::nullopt},
        {{{"Retry-After", "inf"}}, std::nullopt},
        {{{"Retry-After", "nan"}}, std::nullopt},
        {{{"Retry-After", "2s"}}, std::nullopt},
        {{{"Retry-After", ""}}, std::nullopt},
        {{{"Retry-After", "1\x01"}}, std::nullopt},
        {{{"Retry-After", "é"}}, std::nullopt},
        {{{"Retry-After", "soon"}, {"Retry-After", "3"}}, std::nullopt}, // only the first counts
        {{{"X-Retry-After", "3"}}, std::nullopt},
    };
    for (const auto& [headers, want] : cases) {
        const auto got = retry_after(headers);
        // A missing value is compared as -1, which no valid case uses, so one double comparison
        // covers both outcomes.
        EXPECT_DOUBLE_EQ(got.value_or(Seconds(-1)).count(), want.value_or(-1)) << headers[0].value;
    }
}

} // namespace
} // namespace orvanta::http
