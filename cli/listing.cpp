/*
 * Turns the core's records into what the answer-at-once commands print, as aligned text tables or
 * as indented JSON, with one pair of functions per listing. The text forms go through table, which
 * makes each cell printable and aligns columns by display width. The JSON forms go through dump,
 * which keeps key order and replaces invalid UTF-8 rather than throwing. The text forms add
 * headers, messages for empty lists and totals, while the JSON forms carry the raw fields, with
 * timestamps as seconds and an empty language pair as null.
 */
#include "listing.hpp"

#include "preferences.hpp"
#include "render.hpp"

#include "rules/texts.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <ctime>

namespace orvanta::cli {

namespace {

using Json = nlohmann::ordered_json;
using Row = std::vector<std::string>;

// Columns padded to their widest cell, two spaces apart; the last column is
// not padded, so no line ends in blanks.
std::string table(const std::vector<Row>& raw)
{
    // Cells are made printable before widths are measured, so the padding fits what is shown.
    std::vector<Row> rows;
    for (auto row : raw) {
        for (auto& cell : row) cell = printable(cell);
        rows.push_back(std::move(row));
    }
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        // Rows may differ in length: widths grows to the longest row, and each column's width is
        // its widest cell in display columns, not bytes.
        widths.resize(std::max(widths.size(), row.size()));
        for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], display_width(row[i]));
    }
    std::string out;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            // Pads to the column's width plus two, which is never negative since widths holds the
            // maximum: with widths {2, 4}, the cell "a" gets three spaces before the next cell.
            if (i + 1 < row.size()) line.append(widths[i] - display_width(row[i]) + 2, ' ');
        }
        while (line.ends_with(' ')) line.pop_back();
        out += line + '\n';
    }
    return out;
}

std::string dump(const Json& json)
{
    // Indents by two, keeps non-ASCII characters as they are, and replaces invalid UTF-8 with
    // U+FFFD instead of letting nlohmann::json throw.
    return json.dump(2, ' ', false, Json::error_handler_t::replace) + '\n';
}

std::string model_cell(bool can, const std::string& model)
{
    // A dash when the provider lacks the ability, and a prompt when it has it but no model is
    // chosen.
    if (!can) return "-";
    return model.empty() ? "(choose a model)" : model;
}

std::string count_text(std::size_t terms)
{
    // Only exactly 1 is singular, so 0 gives "0 terms".
    return std::to_string(terms) + (terms == 1 ? " term" : " terms");
}

std::string global_file_line(const TermFile& file)
{
    const auto state = file.exists
                           ? count_text(file.terms)
                           : "not there yet: write one \"Source term\" = \"Translation\" per line, or "
                             "press Edit terms… in the app's settings for a commented example";
    return "Global file: " + printable(file.path) + " (" + state + ")\n";
}

std::string pair_line(const std::string& pair)
{
    if (pair.empty())
        return "Language pair: none (a language of the settings has no two-letter code), so only the top "
               "level of each file applies\n";
    return "Language pair: " + pair + " (each file's [" + pair +
           "] table applies and wins over its top level)\n";
}

} // namespace

std::string providers_table(const std::vector<ProviderInfo>& providers)
{
    std::vector<Row> rows{{"ID", "NAME", "KEY", "TRANSCRIBES", "TRANSLATES"}};
    for (const auto& p : providers) {
        // A stored key shows "set" even when none is needed; otherwise needs_key chooses between
        // "missing" and "not needed".
        const char* key = p.has_key ? "set" : p.needs_key ? "missing" : "not needed";
        rows.push_back({p.id, p.name, key, model_cell(p.transcribes, p.transcribe_model),
                        model_cell(p.translates, p.translate_model)});
    }
    return table(rows);
}

std::string providers_json(const std::vector<ProviderInfo>& providers)
{
    // The JSON keeps the flags and URLs that the table folds into one column or leaves out.
    Json list = Json::array();
    for (const auto& p : providers)
        list.push_back({{"id", p.id},
                        {"name", p.name},
                        {"needs_key", p.needs_key},
                        {"has_key", p.has_key},
                        {"key_url", p.key_url},
                        {"signup_url", p.signup_url},
                        {"transcribes", p.transcribes},
                        {"translates", p.translates},
                        {"transcribe_model", p.transcribe_model},
                        {"translate_model", p.translate_model}});
    return dump(list);
}

std::string settings_table(const Settings& settings)
{
    std::vector<Row> rows;
    // Only field and value, with no header row.
    for (const auto& [name, value] : setting_fields(settings)) rows.push_back({std::string(name), value});
    return table(rows);
}

std::string settings_json(const Settings& settings)
{
    Json object = Json::object();
    // ordered_json keeps insertion order, so the text-valued fields come first and the typed
    // preferences and concurrency follow as native JSON values; a key repeated here would take the
    // later value.
    for (const auto& [name, value] : setting_fields(settings)) object[std::string(name)] = value;
    const auto& preferences = settings.preferences;
    object["keep_original"] = preferences.keep_original;
    object["formats"] = preferences.formats;
    object["language_in_name"] = preferences.language_in_name;
    object["bilingual"] = preferences.bilingual;
    object["concurrency"] = settings.tuning.concurrency;
    return dump(object);
}

std::string library_table(const std::vector<Subtitle>& subtitles)
{
    if (subtitles.empty()) return "No subtitles yet.\n";
    std::vector<Row> rows{{"ID", "FINISHED", "LENGTH", "SUBTITLES"}};
    for (const auto& s : subtitles)
        rows.push_back({s.id, date_text(s.created_at), rules::length_text(s.duration_secs), s.srt_path});
    return table(rows);
}

std::string library_json(const std::vector<Subtitle>& subtitles)
{
    Json list = Json::array();
    for (const auto& s : subtitles)
        list.push_back({{"id", s.id},
                        {"video_path", s.video_path},
                        {"srt_path", s.srt_path},
                        {"created_at", s.created_at},
                        {"duration_secs", s.duration_secs},
                        {"files", s.files}});
    return dump(list);
}

std::string terms_text(const TermListing& listing)
{
    std::string out = global_file_line(listing.global_file);
    for (const auto& file : listing.folder_files)
        out += "Folder file: " + printable(file.path) + " (" + count_text(file.terms) +
               ", for the videos in that folder and below, over the global file)\n";
    // The blank line separates the file summary from the term table or "No terms.".
    out += pair_line(listing.language_pair) + "\n";
    if (listing.terms.empty()) {
        out += "No terms.\n";
    } else {
        std::vector<Row> rows;
        // The arrow is a column of its own, so the translations line up whatever the sources'
        // widths.
        for (const auto& term : listing.terms) rows.push_back({term.source, "→", term.translation});
        out += table(rows);
    }
    if (!listing.problems.empty()) {
        out += "\nProblems:\n";
        for (const auto& problem : listing.problems) out += "  " + printable(problem) + "\n";
    }
    return out;
}

std::string terms_json(const TermListing& listing)
{
    const auto file_json = [](const TermFile& file) {
        return Json{{"path", file.path}, {"exists", file.exists}, {"terms", file.terms}};
    };
    Json folder_files = Json::array();
    for (const auto& file : listing.folder_files) folder_files.push_back(file_json(file));
    Json terms = Json::array();
    for (const auto& term : listing.terms)
        terms.push_back({{"source", term.source}, {"translation", term.translation}});
    return dump(
        {{"language_pair", listing.language_pair.empty() ? Json(nullptr) : Json(listing.language_pair)},
         {"global_file", file_json(listing.global_file)},
         {"folder_files", folder_files},
         {"terms", terms},
         {"problems", listing.problems}});
}

std::string folders_table(const std::vector<WatchedFolder>& folders)
{
    if (folders.empty()) return "No folders are watched.\n";
    std::vector<Row> rows{{"FOLDER", "INCLUDES EXISTING", "PRODUCT CODES ONLY"}};
    for (const auto& f : folders)
        rows.push_back({f.path, f.include_existing ? "yes" : "no", f.jav_only ? "yes" : "no"});
    return table(rows);
}

std::string folders_json(const std::vector<WatchedFolder>& folders)
{
    Json list = Json::array();
    for (const auto& f : folders)
        list.push_back(
            {{"path", f.path}, {"include_existing", f.include_existing}, {"jav_only", f.jav_only}});
    return dump(list);
}

std::string_view work_state_text(WorkFolder::State state)
{
    switch (state) {
    case WorkFolder::State::Resumable:
        return "resumable";
    case WorkFolder::State::Subtitled:
        return "subtitled";
    case WorkFolder::State::VideoChanged:
        return "video changed";
    case WorkFolder::State::VideoGone:
        return "video gone";
    case WorkFolder::State::Unknown:
        // Unknown, and any value outside the enum, falls through to "unknown".
        break;
    }
    return "unknown";
}

std::string cache_table(const std::vector<WorkFolder>& folders)
{
    if (folders.empty()) return "No work folders are kept.\n";
    std::vector<Row> rows{{"LAST USED", "SIZE", "STATE", "VIDEO"}};
    // Sums every folder's bytes in 64 bits for the footer line.
    std::uint64_t total = 0;
    for (const auto& f : folders) {
        total += f.bytes;
        rows.push_back({date_text(f.modified_at), rules::size_text(f.bytes),
                        std::string(work_state_text(f.state)), f.video_path.empty() ? f.path : f.video_path});
    }
    return table(rows) + "Total: " + rules::size_text(total) + "\n";
}

std::string cache_json(const std::vector<WorkFolder>& folders)
{
    Json list = Json::array();
    for (const auto& f : folders)
        list.push_back({{"path", f.path},
                        {"video_path", f.video_path},
                        {"bytes", f.bytes},
                        {"modified_at", f.modified_at},
                        {"state", work_state_text(f.state)}});
    return dump(list);
}

std::string date_text(std::uint64_t seconds_since_epoch)
{
    const auto time = static_cast<std::time_t>(seconds_since_epoch);
    std::tm local{};
    // localtime_r, the POSIX reentrant form, writes into local instead of a shared buffer.
    localtime_r(&time, &local);
    // 32 bytes hold the 16 characters of "YYYY-MM-DD HH:MM" and the terminator for four-digit
    // years.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return text;
}

} // namespace orvanta::cli
