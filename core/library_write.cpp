#include "core/library_write.hpp"

#include "core/library_fields.hpp"

#include <nlohmann/json.hpp>

#include <cmath>

namespace orvanta::library_file {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// One value as nlohmann writes it. Paths are already valid UTF-8; ids and
// labels come from elsewhere, and invalid bytes in them must not stop a save.
void append_value(std::string& out, const json& value)
{
    out += value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Pretty printed as it stands inside an entry, four spaces in.
void append_list(std::string& out, const std::vector<fs::path>& files)
{
    json list = json::array();
    for (const auto& file : files) list.push_back(path_text(file));
    const auto text = list.dump(2, ' ', false, json::error_handler_t::replace);
    for (const char c : text) out += c == '\n' ? std::string("\n    ") : std::string(1, c);
}

void append_item(std::string& out, const LibraryItem& item)
{
    out += "  {\n";
    for (const auto& member : members) {
        out += "    \"";
        out += member.name;
        out += "\": ";
        switch (member.field) {
        case Field::id:
            append_value(out, item.id);
            break;
        case Field::video_path:
            append_value(out, path_text(item.video_path));
            break;
        case Field::srt_path:
            append_value(out, path_text(item.srt_path));
            break;
        case Field::other_files:
            append_list(out, item.other_files);
            break;
        case Field::created_at:
            append_value(out, item.created_at);
            break;
        // JSON has no NaN or infinity; the writer would put null there and
        // the next load would then find the whole list unreadable.
        case Field::duration_secs:
            append_value(out, std::isfinite(item.duration_secs) ? item.duration_secs : 0.0);
            break;
        case Field::transcriber:
            append_value(out, item.transcriber);
            break;
        case Field::translator:
            append_value(out, item.translator);
            break;
        case Field::language:
            append_value(out, item.language);
            break;
        case Field::other:
            break;
        }
        out += &member == &members.back() ? "\n" : ",\n";
    }
    out += "  }";
}

} // namespace

std::string library_text(const std::vector<LibraryItem>& items)
{
    if (items.empty()) return "[]";
    std::string out = "[\n";
    for (const auto& item : items) {
        if (&item != &items.front()) out += ",\n";
        append_item(out, item);
    }
    out += "\n]";
    return out;
}

} // namespace orvanta::library_file
