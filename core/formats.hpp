#pragma once

// Placeholder until the writers land.

#include "core/srt.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::formats {

enum class Format
{
    Srt,
    Vtt,
    Ass,
};

std::string_view format_name(Format format);
std::optional<Format> format_named(std::string_view name);
std::vector<Format> chosen(const std::vector<std::string>& names);
std::vector<std::string> unknown(const std::vector<std::string>& names);
std::string write(Format format, const std::vector<Cue>& cues);
std::string write_bilingual(Format format, const std::vector<Cue>& upper, const std::vector<Cue>& lower);

} // namespace orvanta::formats
