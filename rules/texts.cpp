#include "rules/texts.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <string_view>

namespace orvanta::rules {

namespace {

std::string plural(std::int64_t count, std::string_view unit)
{
    return std::to_string(count) + " " + std::string(unit) + (count == 1 ? "" : "s");
}

// One unit of a relative age: the named word for one of it, or the count.
std::string relative(std::int64_t count, std::string_view unit, bool past, std::string_view last_one,
                     std::string_view next_one)
{
    if (count == 1 && !last_one.empty()) return std::string(past ? last_one : next_one);
    return past ? plural(count, unit) + " ago" : "in " + plural(count, unit);
}

} // namespace

std::string length_text(double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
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
    const bool past = now >= created_at;
    const auto elapsed = past ? now - created_at : created_at - now;
    constexpr std::int64_t minute = 60, hour = 60 * minute, day = 24 * hour, week = 7 * day, month = 30 * day,
                           year = 365 * day;
    if (elapsed < 1) return "now";
    if (elapsed < minute) return relative(elapsed, "second", past, "", "");
    if (elapsed < hour) return relative(elapsed / minute, "minute", past, "", "");
    if (elapsed < day) return relative(elapsed / hour, "hour", past, "", "");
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

std::string listed(const std::vector<std::string>& words, std::string_view last_joint)
{
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i)
        text += (i == 0 ? "" : i + 1 == words.size() ? std::string(last_joint) : ", ") + words[i];
    return text;
}

} // namespace orvanta::rules
