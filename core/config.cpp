#include "core/config.hpp"

#include "core/text.hpp"

#include <cerrno>
#include <concepts>
#include <limits>
#include <sstream>
#include <toml++/toml.h>
#include <type_traits>

namespace orvanta {

namespace fs = std::filesystem;

namespace {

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
}

void each_field(maybe_const<WatchFolder> auto& c, auto& visit)
{
    visit("path", c.path);
    visit("recursive", c.recursive);
    visit("backfill", c.backfill);
    visit("jav_only", c.jav_only);
    visit("added_at", c.added_at);
}

std::string watch_name(std::size_t index)
{
    return "watch[" + std::to_string(index) + "]";
}

// ---- Reading ----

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

// Fills the fields of one section from its table: a missing key keeps the
// field's default, a key of another type is a problem.
class FieldReader
{
  public:
    FieldReader(const toml::table& table, std::string section, Problem& problem)
        : table_(table), section_(std::move(section)), problem_(problem)
    {
    }

    void operator()(std::string_view key, std::string& field)
    {
        if (auto value = get<std::string>(key, "expected a string")) field = std::move(*value);
    }
    void operator()(std::string_view key, fs::path& field)
    {
        if (auto value = get<std::string>(key, "expected a string")) field = std::move(*value);
    }
    void operator()(std::string_view key, std::optional<fs::path>& field)
    {
        if (auto value = get<std::string>(key, "expected a string")) field = std::move(*value);
    }
    void operator()(std::string_view key, bool& field)
    {
        if (auto value = get<bool>(key, "expected a boolean")) field = *value;
    }
    void operator()(std::string_view key, std::uint64_t& field)
    {
        constexpr std::string_view expected = "expected a non-negative integer";
        auto value = get<std::int64_t>(key, expected);
        if (value && *value < 0)
            fail(key, expected);
        else if (value)
            field = static_cast<std::uint64_t>(*value);
    }

  private:
    template <class T>
    std::optional<T> get(std::string_view key, std::string_view expected)
    {
        const toml::node* node = problem_.found() ? nullptr : table_.get(key);
        if (!node) return std::nullopt;
        // Exact types only: toml++ would otherwise turn 8.0 into 8 or 1 into true.
        auto value = node->value_exact<T>();
        if (!value) fail(key, expected);
        return value;
    }

    void fail(std::string_view key, std::string_view what) { problem_.set(section_, key, what); }

    const toml::table& table_;
    std::string section_;
    Problem& problem_;
};

template <class Section>
void read_section(const toml::table& root, std::string_view name, Section& section, Problem& problem)
{
    const toml::node* node = root.get(name);
    if (!node || problem.found()) return;
    const toml::table* table = node->as_table();
    if (!table) return problem.set(name, "expected a table");
    FieldReader read(*table, std::string(name), problem);
    each_field(section, read);
}

// [[watch]] tables, or `watch = []` for none.
void read_watch(const toml::table& root, std::vector<WatchFolder>& folders, Problem& problem)
{
    const toml::node* node = root.get("watch");
    if (!node || problem.found()) return;
    const toml::array* array = node->as_array();
    if (!array) return problem.set("watch", "expected an array of tables");
    for (std::size_t i = 0; i < array->size() && !problem.found(); ++i) {
        const toml::table* table = array->get(i)->as_table();
        if (!table) return problem.set(watch_name(i), "expected a table");
        if (!table->contains("path")) return problem.set(watch_name(i), "missing field `path`");
        WatchFolder folder;
        FieldReader read(*table, watch_name(i), problem);
        each_field(folder, read);
        folders.push_back(std::move(folder));
    }
}

std::string describe(const toml::parse_error& error)
{
    const auto& at = error.source().begin;
    return std::string(error.description()) + " (line " + std::to_string(at.line) + ", column " +
           std::to_string(at.column) + ")";
}

// The document's values, or a description of what is wrong with it.
std::expected<Config, std::string> from_toml(std::string_view text)
{
    toml::table root;
    try {
        root = toml::parse(text);
    } catch (const toml::parse_error& error) {
        return std::unexpected(describe(error));
    }
    Config config;
    Problem problem;
    read_section(root, "transcribe", config.transcribe, problem);
    read_section(root, "translate", config.translate, problem);
    read_section(root, "output", config.output, problem);
    read_watch(root, config.watch, problem);
    if (problem.found()) return std::unexpected(problem.text());
    return config;
}

// ---- Writing ----

// Keys and values are laid out here so the file keeps our order (toml++
// would sort the keys); each value is still formatted by toml++, which knows
// the quoting and escaping rules. Basic strings only: literal and multi-line
// forms would make the output depend on the value's content.
template <class T>
std::string formatted(T value)
{
    std::ostringstream out;
    out << toml::toml_formatter{toml::value<T>{std::move(value)}, toml::format_flags::allow_unicode_strings};
    return out.str();
}

class Emitter
{
  public:
    void write_line(std::string_view line)
    {
        text_ += line;
        text_ += '\n';
    }

    void table(std::string_view header, std::string section)
    {
        if (!text_.empty()) text_ += '\n';
        write_line(header);
        section_ = std::move(section);
    }

    void operator()(std::string_view key, const std::string& value)
    {
        // toml++ would copy invalid bytes through, and the next load would fail.
        if (!text::is_valid_utf8(value)) return fail(key, "not valid UTF-8");
        line(key, formatted(value));
    }
    void operator()(std::string_view key, const fs::path& value) { (*this)(key, value.native()); }
    void operator()(std::string_view key, const std::optional<fs::path>& value)
    {
        if (value) (*this)(key, *value);
    }
    void operator()(std::string_view key, bool value) { line(key, formatted(value)); }
    void operator()(std::string_view key, std::uint64_t value)
    {
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return fail(key, "too large for a TOML integer");
        line(key, formatted(static_cast<std::int64_t>(value)));
    }

    std::expected<std::string, std::string> finish()
    {
        if (problem_.found()) return std::unexpected(problem_.text());
        return std::move(text_);
    }

  private:
    void line(std::string_view key, const std::string& value)
    {
        text_ += key;
        text_ += " = ";
        text_ += value;
        text_ += '\n';
    }

    void fail(std::string_view key, std::string_view what) { problem_.set(section_, key, what); }

    std::string text_;
    std::string section_;
    Problem problem_;
};

std::expected<std::string, std::string> to_toml(const Config& config)
{
    Emitter out;
    // A top-level key must come before every table, so the empty list goes first.
    if (config.watch.empty()) out.write_line("watch = []");
    out.table("[transcribe]", "transcribe");
    each_field(config.transcribe, out);
    out.table("[translate]", "translate");
    each_field(config.translate, out);
    out.table("[output]", "output");
    each_field(config.output, out);
    for (std::size_t i = 0; i < config.watch.size(); ++i) {
        out.table("[[watch]]", watch_name(i));
        each_field(config.watch[i], out);
    }
    return out.finish();
}

} // namespace

Result<Config> Config::load(const Paths& paths)
{
    const auto file = paths.config_file();
    auto text = read_whole_file(file);
    if (!text && text.error() == std::errc::no_such_file_or_directory) return Config{};
    if (!text) return std::unexpected(Error::io(text.error()));
    if (!text::is_valid_utf8(*text)) return std::unexpected(Error::io({EILSEQ, std::generic_category()}));
    auto config = from_toml(*text);
    if (!config) return std::unexpected(Error::config(path_text(file) + " is not valid: " + config.error()));
    return with_blanks_filled(std::move(*config));
}

Result<void> Config::save(const Paths& paths) const
{
    const auto file = paths.config_file();
    const auto text = to_toml(with_blanks_filled(*this));
    if (!text) return std::unexpected(Error::config(path_text(file) + " cannot be written: " + text.error()));
    if (auto error = write_atomic(file, *text)) return std::unexpected(Error::io(error));
    return {};
}

Config Config::with_blanks_filled(Config config)
{
    if (text::trim(config.transcribe.language).empty())
        config.transcribe.language = TranscribeConfig{}.language;
    if (text::trim(config.translate.target_language).empty())
        config.translate.target_language = TranslateConfig{}.target_language;
    return config;
}

} // namespace orvanta
