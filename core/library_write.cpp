#include "core/library_write.hpp"

#include "core/library_fields.hpp"
#include "core/text.hpp"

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
void append_list(std::string& out, const std::vector<std::string>& files)
{
    json list = json::array();
    for (const auto& file : files) list.push_back(text::to_valid_utf8(file));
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
            append_value(out, text::to_valid_utf8(item.video_path));
            break;
        case Field::srt_path:
            append_value(out, text::to_valid_utf8(item.srt_path));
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

void write_library(const std::vector<Library::Entry>& items, const PutBytes& put)
{
    if (items.empty()) {
        put("[]");
        return;
    }
    // Entries go out gathered in pieces of about this size: few writes, and
    // one buffer whatever the length of the list.
    constexpr std::size_t piece = 64 * 1024;
    std::string out = "[\n";
    out.reserve(piece + 4096);
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ",\n";
        append_item(out, *items[i]);
        if (out.size() >= piece) {
            if (!put(out)) return;
            out.clear();
        }
    }
    out += "\n]";
    put(out);
}

} // namespace orvanta::library_file
