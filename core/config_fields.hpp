#pragma once

// The keys of config.toml, section by section in their written order, and
// how a problem with one is named: shared by the reader and the writer.

#include "core/config.hpp"

#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

namespace orvanta::config_file {

template <class T, class U>
concept maybe_const = std::same_as<std::remove_const_t<T>, U>;

// Each section's keys in the order they are written. The reader and the
// writer both walk these lists, so the two cannot drift apart.
void each_field(maybe_const<TranscribeConfig> auto& c, auto& visit)
{
    visit("provider", c.provider);
    visit("model", c.model);
    visit("base_url", c.base_url);
    visit("language", c.language);
    visit("original_audio", c.original_audio);
}

void each_field(maybe_const<TranslateConfig> auto& c, auto& visit)
{
    visit("provider", c.provider);
    visit("model", c.model);
    visit("base_url", c.base_url);
    visit("target_language", c.target_language);
    visit("fallback", c.fallback);
    visit("prompt_file", c.prompt_file);
    visit("concurrency", c.concurrency);
    visit("reasoning_effort", c.reasoning_effort);
}

void each_field(maybe_const<OutputConfig> auto& c, auto& visit)
{
    visit("keep_original", c.keep_original);
    visit("layout", c.layout);
    visit("formats", c.formats);
    visit("language_in_name", c.language_in_name);
    visit("bilingual", c.bilingual);
}

void each_field(maybe_const<KeysConfig> auto& c, auto& visit)
{
    visit("store", c.store);
}

void each_field(maybe_const<WatchFolder> auto& c, auto& visit)
{
    visit("path", c.path);
    visit("recursive", c.recursive);
    visit("backfill", c.backfill);
    visit("jav_only", c.jav_only);
    visit("added_at", c.added_at);
}

// A folder's table as messages name it: "watch[1]".
inline std::string watch_name(std::size_t index)
{
    return "watch[" + std::to_string(index) + "]";
}

// Records the first problem found, as "<dotted key>: <what is wrong>"; once
// there is one, further checks are pointless and do nothing.
class Problem
{
  public:
    void set(std::string_view name, std::string_view what)
    {
        if (text_.empty()) text_ = std::string(name) + ": " + std::string(what);
    }
    void set(std::string_view section, std::string_view key, std::string_view what)
    {
        set(std::string(section) + "." + std::string(key), what);
    }
    bool found() const { return !text_.empty(); }
    const std::string& text() const { return text_; }

  private:
    std::string text_;
};

} // namespace orvanta::config_file
