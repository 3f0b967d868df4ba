/*
 * Turns lengths, ages and byte counts into the short English phrases both front ends show, and
 * picks the nearest known word for a mistyped one. Ages use the largest unit that fits, and each
 * unit from a day up has its own word for exactly one of it. Sizes step in powers of 1000. The
 * near miss compares edit distances, which are computed one row at a time.
 */
#include "rules/texts.hpp"

#include "facade/text.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <string_view>

namespace orvanta::rules {

namespace {

// Singular only for exactly one: 0 gives "0 seconds", 1 gives "1 second" and 2 gives "2 seconds".
std::string plural(std::int64_t count, std::string_view unit)
{
    return std::to_string(count) + " " + std::string(unit) + (count == 1 ? "" : "s");
}

// One unit of a relative age: the named word for one of it, or the count.
std::string relative(std::int64_t count, std::string_view unit, bool past, std::string_view last_one,
                     std::string_view next_one)
{
    // Seconds, minutes and hours pass empty names, so one of them still reads "1 minute ago" or
    // "in 1 hour".
    if (count == 1 && !last_one.empty()) return std::string(past ? last_one : next_one);
    return past ? plural(count, unit) + " ago" : "in " + plural(count, unit);
}

} // namespace

std::string length_text(double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    // The length is capped at 1e15 before the cast so that a huge value stays within int64.
    // Rounding comes first, so 59.5 s becomes 60 and reads "1m", while 3599 s reads "59m".
    const auto whole = static_cast<std::int64_t>(std::min(std::round(seconds), 1e15));
    if (whole < 60) return std::to_string(whole) + "s";
    // A length is never said to be longer than it is: "59m" until the hour is full.
    const auto hours = whole / 3600;
    const auto minutes = whole % 3600 / 60;
    if (hours == 0) return std::to_string(minutes) + "m";
    if (minutes == 0) return std::to_string(hours) + "h";
    return std::to_string(hours) + "h " + std::to_string(minutes) + "m";
}

std::string age_text(std::int64_t created_at, std::int64_t now)
{
    // elapsed is always the distance between the two times, whichever comes first; past only
    // chooses between "ago" and "in".
    const bool past = now >= created_at;
    const auto elapsed = past ? now - created_at : created_at - now;
    constexpr std::int64_t minute = 60, hour = 60 * minute, day = 24 * hour, week = 7 * day, month = 30 * day,
                           year = 365 * day;
    if (elapsed < 1) return "now";
    if (elapsed < minute) return relative(elapsed, "second", past, "", "");
    if (elapsed < hour) return relative(elapsed / minute, "minute", past, "", "");
    if (elapsed < day) return relative(elapsed / hour, "hour", past, "", "");
    // Each case divides by its own unit and rounds down. 25 hours is 1 day, which reads
    // "yesterday". 29 days is 4 weeks, which reads "4 weeks ago", because a month counts as 30
    // days.
    if (elapsed < week) return relative(elapsed / day, "day", past, "yesterday", "tomorrow");
    if (elapsed < month) return relative(elapsed / week, "week", past, "last week", "next week");
    if (elapsed < year) return relative(elapsed / month, "month", past, "last month", "next month");
    return relative(elapsed / year, "year", past, "last year", "next year");
}

std::string size_text(std::uint64_t bytes)
{
    static constexpr std::string_view units[] = {"kB", "MB", "GB", "TB"};
    if (bytes < 1000) return std::to_string(bytes) + " B";
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    // A value that would print as "1000.0" moves up a unit instead.
    for (value /= 1000; value >= 999.95 && unit + 1 < std::size(units); value /= 1000) ++unit;
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit].data());
    return text;
}

namespace {

// Levenshtein's distance, one row at a time.
std::size_t edit_distance(std::string_view a, std::string_view b)
{
    // row[j] holds the distance between the first i characters of a and the first j of b. diagonal
    // keeps the previous row's row[j-1] before that entry is overwritten.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        auto diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const auto above = row[j];
            // The cheapest of a deletion, an insertion, or a match or substitution.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

} // namespace

std::optional<std::string> near_miss(std::string_view typed, const std::vector<std::string>& words)
{
    constexpr std::size_t slip = 2;
    const auto lower = utf8::ascii_lower(typed);
    std::optional<std::string> nearest;
    // best starts at slip + 1, so only a word within two edits can be chosen. A later word
    // replaces the current choice only when it is strictly closer, so on a tie the earlier word in
    // the list is kept.
    auto best = slip + 1;
    for (const auto& word : words) {
        // Both sides go through ascii_lower first, so a change of case such as "Mp4" against "mp4"
        // costs no edit.
        const auto distance = edit_distance(lower, utf8::ascii_lower(word));
        // A short word is no near miss of anything within two letters of it.
        if (distance < best && distance < word.size()) {
            best = distance;
            nearest = word;
        }
    }
    return nearest;
}

} // namespace orvanta::rules
