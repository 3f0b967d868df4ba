#include "core/terms.hpp"

#include "core/config_read.hpp"
#include "core/language.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <system_error>
#include <unordered_set>

namespace orvanta::terms {

namespace fs = std::filesystem;

bool contains(std::string_view text, std::string_view part)
{
    if (part.empty()) return false;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    const auto same = [&](char a, char b) { return lower(a) == lower(b); };
    return !std::ranges::search(text, part, same).empty();
}

std::vector<Term> occurring(std::span<const Term> terms, std::span<const std::string_view> lines)
{
    // One lowered text searched for each term: a list of thousands of terms
    // is looked for in every chunk.
    std::string text;
    for (const auto line : lines) text.append(text::ascii_lower(line)).push_back('\0');
    std::vector<Term> found;
    for (const auto& term : terms)
        if (!term.source.empty() && text.find(text::ascii_lower(term.source)) != std::string::npos)
            found.push_back(term);
    std::ranges::sort(found, {}, &Term::source);
    return found;
}

namespace {

// What a new global file holds: only comments, so it changes nothing until
// the user writes terms of their own.
constexpr std::string_view example =
    R"(# Names and terms translated the same way through a whole film, one per
# line: "Source term" = "Translation".
#
# Terms at the top apply to every language pair. Those under a table named
# by the pair's two-letter codes (spoken language, then target) apply to
# that pair only, and win over the top.
#
# A .orvanta-terms.toml in a folder adds to this list for the videos in that
# folder and below it, and wins over it.
#
# "Shinjuku" = "Shinjuku"
#
# [ja-en]
# "田中" = "Tanaka"
# "先輩" = "senpai"
)";

// A message quotes this much of a term: a refused one may be a megabyte.
constexpr std::size_t quoted_chars = 40;

std::string quoted(std::string_view term)
{
    const auto shown = text::first_chars(term, quoted_chars);
    return "\"" + std::string(shown) + (shown.size() < term.size() ? "…\"" : "\"");
}

std::string where(const fs::path& file, const toml::source_region& at)
{
    return path_text(file) + " line " + std::to_string(at.begin.line);
}

std::string thousands(std::size_t n)
{
    auto digits = std::to_string(n);
    for (auto at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
}

// Why an entry cannot be a term, or nothing when it can.
std::optional<std::string> refusal(std::string_view source, const toml::node& value)
{
    const auto* translation = value.as_string();
    if (!translation) return "the translation of " + quoted(source) + " is not a string; it is skipped";
    const auto trimmed = text::trim(translation->get());
    if (text::trim(source).empty()) return "a blank term is skipped";
    if (trimmed.empty()) return quoted(source) + " has a blank translation; it is skipped";
    for (const auto part : {text::trim(source), trimmed})
        if (part.size() > longest_term_bytes)
            return quoted(part) + " is refused: it is " + thousands(part.size()) +
                   " bytes long, and a term " +
                   "goes with every chunk of lines that holds it, so none may pass " +
                   thousands(longest_term_bytes) + " bytes";
    return std::nullopt;
}

bool is_pair_name(std::string_view name)
{
    return name.size() == 5 && name[2] == '-' && language::is_code(name.substr(0, 2)) &&
           language::is_code(name.substr(3));
}

// One file's terms, strongest first: its pair table, then its top level.
struct Entries
{
    std::vector<Term> terms;
    std::vector<std::string> problems;
};

void take(const fs::path& file, const toml::key& key, const toml::node& value, std::vector<Term>& terms,
          std::vector<std::string>& problems)
{
    if (const auto problem = refusal(key.str(), value))
        problems.push_back(where(file, key.source()) + ": " + *problem);
    else
        terms.push_back(
            {std::string(text::trim(key.str())), std::string(text::trim(*value.value<std::string>()))});
}

Entries entries_of(const fs::path& file, const toml::table& root, const std::optional<std::string>& pair)
{
    Entries entries;
    std::vector<Term> top;
    for (const auto& [key, value] : root) {
        const auto* table = value.as_table();
        if (!table) {
            take(file, key, value, top, entries.problems);
            continue;
        }
        const auto name = text::ascii_lower(key.str());
        if (pair && name == *pair)
            for (const auto& [inner_key, inner_value] : *table)
                take(file, inner_key, inner_value, entries.terms, entries.problems);
        else if (!is_pair_name(name))
            entries.problems.push_back(where(file, key.source()) + ": the table [" + std::string(key.str()) +
                                       "] names no language pair (such as [ja-en]); its terms are skipped");
    }
    std::ranges::move(top, std::back_inserter(entries.terms));
    return entries;
}

// A file's entries; nothing for a file that is not there.
std::optional<Entries> read(const fs::path& file, const std::optional<std::string>& pair)
{
    const auto bytes = read_whole_file(file);
    if (!bytes) {
        const auto error = bytes.error();
        if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory)
            return std::nullopt;
        return Entries{
            {}, {path_text(file) + " cannot be read (" + error.message() + "); its terms are skipped"}};
    }
    const auto document = config_file::parse_document(*bytes);
    if (!document)
        return Entries{
            {}, {path_text(file) + " is not valid TOML: " + document.error() + "; its terms are skipped"}};
    return entries_of(file, *document, pair);
}

// The files' terms merged, the strongest file walked first so that a source
// it gives is passed over in every weaker one: one look-up per entry.
TermList merged(const std::vector<fs::path>& weakest_first, const std::optional<std::string>& pair)
{
    std::vector<std::pair<fs::path, Entries>> found;
    for (const auto& file : weakest_first)
        if (auto entries = read(file, pair)) found.emplace_back(file, std::move(*entries));

    TermList list;
    std::vector<std::size_t> taken(found.size());
    std::unordered_set<std::string> sources;
    for (std::size_t i = found.size(); i-- > 0;)
        for (auto& term : found[i].second.terms)
            if (sources.insert(text::ascii_lower(term.source)).second) {
                list.terms.push_back(std::move(term));
                ++taken[i];
            }
    std::ranges::sort(list.terms, {}, &Term::source);
    for (std::size_t i = 0; i < found.size(); ++i) {
        list.files.push_back({found[i].first, taken[i]});
        std::ranges::move(found[i].second.problems, std::back_inserter(list.problems));
    }
    return list;
}

// A folder as the disk knows it, so that a video reached through a link or
// by a relative path still finds its watched folder.
fs::path resolved(const fs::path& folder)
{
    std::error_code error;
    auto path = fs::weakly_canonical(fs::absolute(folder, error), error);
    if (error) path = fs::absolute(folder).lexically_normal();
    while (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
    return path;
}

bool within(const fs::path& folder, const fs::path& root)
{
    return std::ranges::mismatch(root, folder).in1 == root.end();
}

// The watched folder that holds `folder`, the outermost when watched folders
// nest, so that every folder file on the way down applies.
std::optional<fs::path> watched_root(const Config& config, const fs::path& folder)
{
    std::optional<fs::path> root;
    for (const auto& watched : config.watch) {
        auto candidate = resolved(watched.path);
        if (within(folder, candidate) && (!root || within(*root, candidate))) root = std::move(candidate);
    }
    return root;
}

// The folder files that apply to `video`, from its watched folder down to
// its own folder.
std::vector<fs::path> folder_files(const Config& config, const fs::path& video)
{
    const auto folder = resolved(video.parent_path());
    const auto root = watched_root(config, folder).value_or(folder);
    std::vector<fs::path> files;
    for (auto at = folder;; at = at.parent_path()) {
        files.push_back(at / folder_file_name);
        if (at == root || !at.has_relative_path()) break;
    }
    std::ranges::reverse(files);
    return files;
}

} // namespace

std::optional<std::string> language_pair(const Config& config)
{
    const auto spoken = language::code_of(config.transcribe.language);
    const auto target = language::code_of(config.translate.target_language);
    if (!spoken || !target) return std::nullopt;
    return std::string(*spoken) + "-" + std::string(*target);
}

TermList in_force(const Paths& paths, const Config& config, const fs::path& video)
{
    std::vector<fs::path> files{paths.terms_file()};
    std::ranges::move(folder_files(config, video), std::back_inserter(files));
    return merged(files, language_pair(config));
}

TermList in_force(const Paths& paths, const Config& config)
{
    return merged({paths.terms_file()}, language_pair(config));
}

std::vector<TermList> watched_folder_lists(const Config& config)
{
    std::vector<TermList> lists;
    for (const auto& watched : config.watch)
        if (auto list = merged({resolved(watched.path) / folder_file_name}, language_pair(config));
            !list.files.empty())
            lists.push_back(std::move(list));
    return lists;
}

Result<bool> create_global_file(const Paths& paths)
{
    const auto file = paths.terms_file();
    const auto error = write_atomic(file, example, fs::perms(0644), Existing::Keep);
    if (error == std::errc::file_exists) return false;
    if (error) return std::unexpected(Error::io(error, file, "create"));
    return true;
}

} // namespace orvanta::terms
