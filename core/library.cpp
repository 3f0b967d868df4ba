#include "core/library.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <istream>
#include <limits>
#include <streambuf>
#include <unistd.h>

namespace orvanta {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The members of an entry; the reader and the writer both walk this list.
enum class Field
{
    id,
    video_path,
    srt_path,
    created_at,
    duration_secs,
    transcriber,
    translator,
    other
};

struct Member
{
    Field field;
    const char* name;
    bool required;
};

constexpr std::array<Member, 7> members{{
    {Field::id, "id", true},
    {Field::video_path, "video_path", true},
    {Field::srt_path, "srt_path", true},
    {Field::created_at, "created_at", true},
    {Field::duration_secs, "duration_secs", true},
    {Field::transcriber, "transcriber", false},
    {Field::translator, "translator", false},
}};

Field field_named(std::string_view name)
{
    for (const auto& member : members)
        if (name == member.name) return member.field;
    return Field::other;
}

unsigned bit(Field field)
{
    return 1u << static_cast<unsigned>(field);
}

// Builds the items straight from the parser's events, so even a long list
// never exists as a document tree. Each entry must be an object with the
// required members, the texts as strings, "created_at" a whole number that
// is not negative and "duration_secs" any number; unknown members are
// skipped whatever they hold. As with a document, the last of two equal
// keys counts. One bad entry makes the whole file unreadable: a partly read
// list would lose the rest with the next save.
class ItemReader
{
  public:
    std::vector<LibraryItem> items;
    std::string problem; // empty while all is well

    bool null() { return other_value(); }
    bool boolean(bool) { return other_value(); }
    bool number_integer(json::number_integer_t value) // negative: the parser gives the rest as unsigned
    {
        if (depth_ != member_depth) return outside_member();
        if (field_ != Field::duration_secs) return other_value();
        item_.duration_secs = static_cast<double>(value);
        return took();
    }
    bool number_unsigned(json::number_unsigned_t value)
    {
        if (depth_ != member_depth) return outside_member();
        if (field_ == Field::created_at)
            item_.created_at = value;
        else if (field_ == Field::duration_secs)
            item_.duration_secs = static_cast<double>(value);
        else
            return other_value();
        return took();
    }
    bool number_float(json::number_float_t value, const json::string_t&)
    {
        if (depth_ != member_depth) return outside_member();
        if (field_ != Field::duration_secs) return other_value();
        item_.duration_secs = value;
        return took();
    }
    bool string(json::string_t& text)
    {
        if (depth_ != member_depth) return outside_member();
        switch (field_) {
        case Field::id:
            item_.id = std::move(text);
            break;
        case Field::video_path:
            item_.video_path = std::move(text);
            break;
        case Field::srt_path:
            item_.srt_path = std::move(text);
            break;
        case Field::transcriber:
            item_.transcriber = std::move(text);
            break;
        case Field::translator:
            item_.translator = std::move(text);
            break;
        default:
            return other_value();
        }
        return took();
    }
    bool binary(json::binary_t&) { return other_value(); } // JSON text has none
    bool start_object(std::size_t)
    {
        if (depth_ == 0) return fail("it does not hold a list");
        if (depth_ == entry_depth) {
            item_ = {};
            found_ = wrong_ = 0;
        } else if (depth_ == member_depth) {
            other_value();
        }
        ++depth_;
        return true;
    }
    bool key(json::string_t& name)
    {
        if (depth_ == member_depth) field_ = field_named(name);
        return true;
    }
    bool end_object() { return --depth_ == entry_depth ? end_entry() : true; }
    bool start_array(std::size_t)
    {
        if (depth_ == entry_depth) return fail(entry() + " is not an object");
        if (depth_ == member_depth) other_value();
        ++depth_;
        return true;
    }
    bool end_array()
    {
        --depth_;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const json::exception& error)
    {
        // What follows nlohmann's "[json.exception.parse_error.101] " tag.
        const std::string_view what = error.what();
        const auto tag_end = what.find("] ");
        return fail(std::string(tag_end == what.npos ? what : what.substr(tag_end + 2)));
    }

  private:
    static constexpr std::size_t entry_depth = 1;  // inside the list
    static constexpr std::size_t member_depth = 2; // inside an entry

    std::size_t depth_ = 0;
    LibraryItem item_;
    Field field_ = Field::other;
    unsigned found_ = 0; // members seen with a value of their kind
    unsigned wrong_ = 0; // members whose last value is of another kind

    std::string entry() const { return "entry " + std::to_string(items.size() + 1); }

    bool fail(std::string why)
    {
        problem = std::move(why);
        return false;
    }

    // The current member got a value of its kind.
    bool took()
    {
        found_ |= bit(field_);
        wrong_ &= ~bit(field_);
        return true;
    }

    // A value that none of the known members may hold here.
    bool other_value()
    {
        if (depth_ != member_depth) return outside_member();
        if (field_ != Field::other) wrong_ |= bit(field_);
        return true;
    }

    bool outside_member()
    {
        if (depth_ == 0) return fail("it does not hold a list");
        if (depth_ == entry_depth) return fail(entry() + " is not an object");
        return true; // within an unknown member's value
    }

    bool end_entry()
    {
        for (const auto& member : members) {
            if (wrong_ & bit(member.field))
                return fail(entry() + ": \"" + member.name + "\" holds the wrong kind of value");
            if (member.required && !(found_ & bit(member.field)))
                return fail(entry() + " has no \"" + member.name + "\"");
        }
        items.push_back(std::move(item_));
        return true;
    }
};

// Hands the parser a file in blocks, so a long library's text is never held
// whole, and keeps the first read error for the message.
class FileBlocks : public std::streambuf
{
  public:
    explicit FileBlocks(int fd) : fd_(fd) {}
    ~FileBlocks() override { ::close(fd_); }
    FileBlocks(const FileBlocks&) = delete;
    FileBlocks& operator=(const FileBlocks&) = delete;

    std::error_code error;

  protected:
    int_type underflow() override
    {
        for (;;) {
            const auto got = ::read(fd_, block_.data(), block_.size());
            if (got > 0) {
                setg(block_.data(), block_.data(), block_.data() + got);
                return traits_type::to_int_type(block_.front());
            }
            if (got == 0) return traits_type::eof();
            if (errno != EINTR) {
                error = std::error_code(errno, std::generic_category());
                return traits_type::eof();
            }
        }
    }

  private:
    int fd_;
    std::array<char, 65536> block_;
};

// The entries of the open file `fd` (closed here), or why they cannot be read.
std::expected<std::vector<LibraryItem>, std::string> parse_library(int fd)
{
    FileBlocks blocks(fd);
    std::istream in(&blocks);
    ItemReader reader;
    const bool parsed = json::sax_parse(in, &reader);
    if (blocks.error) return std::unexpected(blocks.error.message());
    if (!parsed) return std::unexpected(std::move(reader.problem));
    return std::move(reader.items);
}

// A member that is there but not of the kind the file format fixes, where
// nlohmann's accessors would convert silently (a duration given as text).
struct WrongKind
{
};

const json& number_at(const json& object, const char* key)
{
    const auto& value = object.at(key);
    if (!value.is_number()) throw WrongKind{};
    return value;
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

// The older file is small and only ever read, so a document will do. Any
// failure gives an empty list.
std::vector<LibraryItem> parse_legacy(const std::string& text, const fs::path& data)
{
    try {
        const auto list = json::parse(text);
        if (!list.is_array()) return {};
        std::vector<LibraryItem> items;
        items.reserve(list.size());
        for (const auto& entry : list) items.push_back(item_from_legacy(entry, data));
        return items;
    } catch (const json::exception&) {
        return {};
    } catch (const WrongKind&) {
        return {};
    }
}

// One value as nlohmann writes it. Paths are already valid UTF-8; ids and
// labels come from elsewhere, and invalid bytes in them must not stop a save.
void append_value(std::string& out, const json& value)
{
    out += value.dump(-1, ' ', false, json::error_handler_t::replace);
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
        case Field::other:
            break;
        }
        out += &member == &members.back() ? "\n" : ",\n";
    }
    out += "  }";
}

// The bytes of nlohmann's two-space pretty printing of the whole list,
// written entry by entry rather than through a document of it.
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

} // namespace

Library Library::load(const Paths& paths)
{
    Library library;
    library.path_ = paths.library_file();
    const int fd = ::open(library.path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        if (const auto legacy = read_whole_file(paths.data / "history.json"))
            library.replace(parse_legacy(*legacy, paths.data));
        return library;
    }
    auto items = fd >= 0 ? parse_library(fd) : std::unexpected(std::generic_category().message(errno));
    if (items)
        library.replace(std::move(*items));
    else
        library.set_aside(items.error());
    return library;
}

void Library::set_aside(const std::string& reason)
{
    const auto unreadable = path_text(path_) + " could not be read (" + reason + "); ";
    if (const auto kept = orvanta::set_aside(path_, "unreadable", Aside::Move)) {
        problem_ = unreadable + "it was kept as " + path_text(*kept) + " and a new library was started";
    } else {
        problem_ = unreadable + "it could not be moved aside (" + kept.error().message() +
                   "), so the library will not be saved over it";
        refuse_saving_ = true;
    }
}

void Library::replace(std::vector<LibraryItem> items)
{
    items_ = std::make_shared<const std::vector<LibraryItem>>(std::move(items));
    ++version_;
}

void Library::add(LibraryItem item)
{
    std::vector<LibraryItem> items;
    items.reserve(items_->size() + 1);
    items.push_back(std::move(item));
    for (const auto& old : *items_)
        if (old.video_path != items.front().video_path) items.push_back(old);
    replace(std::move(items));
}

void Library::remove(std::string_view id)
{
    std::vector<LibraryItem> items;
    items.reserve(items_->size());
    for (const auto& old : *items_)
        if (old.id != id) items.push_back(old);
    replace(std::move(items));
}

Result<void> Library::save() const
{
    if (refuse_saving_)
        return std::unexpected(
            Error::other(path_text(path_) + " could not be read or moved aside, so it is not saved over"));
    const auto text = library_text(*items_);
    std::lock_guard turn(saving_->turn);
    if (version_ < saving_->written) return {};
    if (const auto error = write_atomic(path_, text))
        return std::unexpected(Error::io(error, path_, "save the list of subtitles to"));
    saving_->written = version_;
    return {};
}

} // namespace orvanta
