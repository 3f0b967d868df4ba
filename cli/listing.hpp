#pragma once

// What the listing commands print: aligned tables for people, JSON for
// scripts (the records' own field names). Lengths and sizes read as the app
// writes them (rules/texts.hpp).

#include "preferences.hpp"

#include "facade/core.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::cli {

std::string providers_table(const std::vector<ProviderInfo>& providers);
std::string providers_json(const std::vector<ProviderInfo>& providers);

std::string settings_table(const Settings& settings);
std::string settings_json(const Settings& settings);

// Newest first, as the library keeps them; times in the local time zone.
std::string library_table(const std::vector<Subtitle>& subtitles);
std::string library_json(const std::vector<Subtitle>& subtitles);

// The list in force without a folder file, where its files are, and what
// in them cannot be used.
std::string terms_text(const TermListing& listing);
std::string terms_json(const TermListing& listing);

std::string folders_table(const std::vector<WatchedFolder>& folders);
std::string folders_json(const std::vector<WatchedFolder>& folders);

// Oldest first; the state says whether a run would continue from it.
std::string cache_table(const std::vector<WorkFolder>& folders);
std::string cache_json(const std::vector<WorkFolder>& folders);

// The state in JSON and in the table: "resumable", "subtitled",
// "video changed", "video gone", "unknown".
std::string_view work_state_text(WorkFolder::State state);

// "2024-05-01 14:03" in the local time zone.
std::string date_text(std::uint64_t seconds_since_epoch);

} // namespace orvanta::cli
