#include "core/formats.hpp"

#include <algorithm>

namespace orvanta::formats {

namespace {
constexpr std::pair<Format, std::string_view> names[] = {
    {Format::Srt, "srt"}, {Format::Vtt, "vtt"}, {Format::Ass, "ass"}};
}

std::string_view format_name(Format format)
{
    return std::ranges::find(names, format, &std::pair<Format, std::string_view>::first)->second;
}

std::optional<Format> format_named(std::string_view name)
{
    const auto* found = std::ranges::find(names, name, &std::pair<Format, std::string_view>::second);
    if (found == std::end(names)) return std::nullopt;
    return found->first;
}

std::vector<Format> chosen(const std::vector<std::string>& words)
{
    std::vector<Format> out;
    for (const auto& word : words)
        if (auto format = format_named(word); format && std::ranges::find(out, *format) == out.end())
            out.push_back(*format);
    if (out.empty()) out.push_back(Format::Srt);
    return out;
}

std::vector<std::string> unknown(const std::vector<std::string>& words)
{
    std::vector<std::string> out;
    for (const auto& word : words)
        if (!format_named(word) && std::ranges::find(out, word) == out.end()) out.push_back(word);
    return out;
}

std::string write(Format, const std::vector<Cue>& cues)
{
    return srt::serialize(cues);
}

std::string write_bilingual(Format, const std::vector<Cue>& upper, const std::vector<Cue>& lower)
{
    auto both = upper;
    for (std::size_t i = 0; i < both.size() && i < lower.size(); ++i) both[i].text += "\n" + lower[i].text;
    return srt::serialize(both);
}

} // namespace orvanta::formats
