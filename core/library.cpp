#include "core/library.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace orvanta {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// A member that is there but not of the kind the file format fixes, where
// nlohmann's accessors would convert silently (a negative or fractional
// created_at, a duration given as text).
struct WrongKind
{
};

const json& number_at(const json& object, const char* key)
{
    const auto& value = object.at(key);
    if (!value.is_number()) throw WrongKind{};
    return value;
}

// Any failure (missing key, wrong kind) throws and takes the whole list with
// it, as a partly read list would lose the rest with the next save.
LibraryItem item_from_json(const json& j)
{
    const auto& created_at = number_at(j, "created_at");
    if (!created_at.is_number_unsigned()) throw WrongKind{};
    return LibraryItem{
        .id = j.at("id").get<std::string>(),
        .video_path = j.at("video_path").get<std::string>(),
        .srt_path = j.at("srt_path").get<std::string>(),
        .created_at = created_at.get<std::uint64_t>(),
        .duration_secs = number_at(j, "duration_secs").get<double>(),
        .transcriber = j.value("transcriber", std::string()),
        .translator = j.value("translator", std::string()),
    };
}

// Seconds that may carry a fraction or lie outside the unsigned range:
// truncated toward zero and held within it.
std::uint64_t whole_seconds(const json& seconds)
{
    if (seconds.is_number_unsigned()) return seconds.get<std::uint64_t>();
    if (seconds.is_number_integer()) return 0; // negative
    const double value = seconds.get<double>();
    if (!(value >= 1)) return 0;
    if (value >= 0x1p64) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

LibraryItem item_from_legacy(const json& j, const fs::path& data)
{
    return LibraryItem{
        .id = j.at("id").get<std::string>(),
        .video_path = j.at("videoPath").get<std::string>(),
        .srt_path = data / "transcripts" / j.at("srtFileName").get<std::string>(),
        .created_at = whole_seconds(number_at(j, "createdAt")),
        .duration_secs = number_at(j, "durationSec").get<double>(),
        .transcriber = {},
        .translator = {},
    };
}

template <class Convert>
std::vector<LibraryItem> parse_list(const std::string& text, Convert convert)
{
    try {
        const auto list = json::parse(text);
        if (!list.is_array()) return {};
        std::vector<LibraryItem> items;
        items.reserve(list.size());
        for (const auto& entry : list) items.push_back(convert(entry));
        return items;
    } catch (const json::exception&) {
        return {};
    } catch (const WrongKind&) {
        return {};
    }
}

ordered_json item_to_json(const LibraryItem& item)
{
    return ordered_json{
        {"id", item.id},
        {"video_path", path_text(item.video_path)},
        {"srt_path", path_text(item.srt_path)},
        {"created_at", item.created_at},
        // JSON has no NaN or infinity; the writer would put null there and
        // the next load would then drop the whole list.
        {"duration_secs", std::isfinite(item.duration_secs) ? item.duration_secs : 0.0},
        {"transcriber", item.transcriber},
        {"translator", item.translator},
    };
}

} // namespace

Library Library::load(const Paths& paths)
{
    Library library;
    library.path_ = paths.library_file();
    if (const auto text = read_whole_file(library.path_)) {
        library.items_ = parse_list(*text, item_from_json);
    } else if (const auto legacy = read_whole_file(paths.data / "history.json")) {
        library.items_ = parse_list(*legacy, [&](const json& j) { return item_from_legacy(j, paths.data); });
    }
    return library;
}

Result<void> Library::save() const
{
    auto list = ordered_json::array();
    for (const auto& item : items_) list.push_back(item_to_json(item));
    // Paths are already valid UTF-8; ids and labels come from elsewhere and
    // must not stop a save either.
    const auto text = list.dump(2, ' ', false, ordered_json::error_handler_t::replace);
    if (const auto error = write_atomic(path_, text)) return std::unexpected(Error::io(error));
    return {};
}

Result<void> Library::add(LibraryItem item)
{
    std::erase_if(items_, [&](const LibraryItem& old) { return old.video_path == item.video_path; });
    items_.insert(items_.begin(), std::move(item));
    return save();
}

Result<void> Library::remove(std::string_view id)
{
    std::erase_if(items_, [&](const LibraryItem& item) { return item.id == id; });
    return save();
}

} // namespace orvanta
