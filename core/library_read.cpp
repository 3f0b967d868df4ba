#include "core/library_read.hpp"

#include "core/library_fields.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cerrno>
#include <istream>
#include <limits>
#include <streambuf>
#include <unistd.h>

namespace orvanta::library_file {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// What follows nlohmann's "[json.exception.parse_error.101] " tag.
std::string untagged(const json::exception& error)
{
    const std::string_view what = error.what();
    const auto tag_end = what.find("] ");
    return std::string(tag_end == what.npos ? what : what.substr(tag_end + 2));
}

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
// keys counts. An entry that breaks these rules is left out and counted; a
// file that is not a well-formed list is unreadable as a whole.
class ItemReader
{
  public:
    Entries entries;
    std::string problem; // why the file as a whole cannot be read; empty while all is well

    bool null() { return other_value(); }
    bool boolean(bool) { return other_value(); }
    bool number_integer(json::number_integer_t value) // negative: the parser gives the rest as unsigned
    {
        if (!at_member()) return outside_member();
        if (field_ != Field::duration_secs) return other_value();
        item_.duration_secs = static_cast<double>(value);
        return took();
    }
    bool number_unsigned(json::number_unsigned_t value)
    {
        if (!at_member()) return outside_member();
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
        if (!at_member()) return outside_member();
        if (field_ != Field::duration_secs) return other_value();
        item_.duration_secs = value;
        return took();
    }
    bool string(json::string_t& text)
    {
        if (in_list()) {
            item_.other_files.emplace_back(std::move(text));
            return true;
        }
        if (!at_member()) return outside_member();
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
        case Field::language:
            item_.language = std::move(text);
            break;
        case Field::other_files: // a list, not text
        case Field::created_at:  // numbers
        case Field::duration_secs:
        case Field::other:
            return other_value();
        }
        return took();
    }
    bool binary(json::binary_t&) { return other_value(); } // JSON text has none
    bool start_object(std::size_t) { return start(true); }
    bool key(json::string_t& name)
    {
        if (at_member()) field_ = field_named(name);
        return true;
    }
    bool end_object() { return end(); }
    bool start_array(std::size_t) { return start(false); }
    bool end_array() { return end(); }
    bool parse_error(std::size_t, const std::string&, const json::exception& error)
    {
        return fail(untagged(error));
    }

  private:
    static constexpr std::size_t entry_depth = 1;  // inside the list
    static constexpr std::size_t member_depth = 2; // inside an entry

    std::size_t depth_ = 0;
    std::size_t entries_ = 0; // entries begun, good or bad
    bool entry_is_object_ = false;
    LibraryItem item_;
    Field field_ = Field::other;
    unsigned found_ = 0;   // members seen with a value of their kind
    unsigned wrong_ = 0;   // members whose last value is of another kind
    bool list_ = false;    // the current member's value is the list of other files
    bool list_ok_ = false; // and it has held only texts so far

    bool at_member() const { return depth_ == member_depth && entry_is_object_; }
    // Inside the list of "other_files", where its texts are.
    bool in_list() const { return list_ && depth_ == member_depth + 1; }

    bool fail(std::string why)
    {
        problem = std::move(why);
        return false;
    }

    bool skip(std::string_view why)
    {
        entries.leave_out(entries_, why);
        return true;
    }

    bool start(bool object)
    {
        if (depth_ == 0) {
            if (object) return fail("it does not hold a list");
        } else if (depth_ == entry_depth) {
            ++entries_;
            entry_is_object_ = object;
            item_ = {};
            found_ = wrong_ = 0;
        } else if (at_member() && field_ == Field::other_files && !object) {
            list_ = list_ok_ = true;
            item_.other_files.clear();
        } else if (at_member()) {
            other_value();
        } else if (in_list()) {
            list_ok_ = false;
        }
        ++depth_;
        return true;
    }

    bool end()
    {
        if (--depth_ != entry_depth) {
            if (list_ && depth_ == member_depth) {
                list_ = false;
                if (list_ok_) return took();
                wrong_ |= bit(field_);
            }
            return true;
        }
        if (!entry_is_object_) return skip(" is not an object");
        return end_entry();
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
        if (!at_member()) return outside_member();
        if (field_ != Field::other) wrong_ |= bit(field_);
        return true;
    }

    bool outside_member()
    {
        if (in_list()) list_ok_ = false;
        if (depth_ == 0) return fail("it does not hold a list");
        if (depth_ == entry_depth) {
            ++entries_;
            return skip(" is not an object");
        }
        return true; // within an unknown member's value, or an entry that is not an object
    }

    bool end_entry()
    {
        for (const auto& member : members) {
            if (wrong_ & bit(member.field))
                return skip(std::string(": \"") + member.name + "\" holds the wrong kind of value");
            if (member.required && !(found_ & bit(member.field)))
                return skip(std::string(" has no \"") + member.name + "\"");
        }
        entries.items.push_back(std::move(item_));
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

// A member that is there but not of the kind the file format fixes, where
// nlohmann's accessors would convert silently (a duration given as text).
struct WrongKind
{
    const char* key;
};

const json& number_at(const json& object, const char* key)
{
    const auto& value = object.at(key);
    if (!value.is_number()) throw WrongKind{key};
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
        .other_files = {},
    };
}

} // namespace

std::expected<Entries, std::string> parse_library(int fd)
{
    FileBlocks blocks(fd);
    std::istream in(&blocks);
    ItemReader reader;
    const bool parsed = json::sax_parse(in, &reader);
    if (blocks.error) return std::unexpected(blocks.error.message());
    if (!parsed) return std::unexpected(std::move(reader.problem));
    return std::move(reader.entries);
}

// The older file is small and only ever read, so a document will do.
Entries parse_legacy(const std::string& text, const fs::path& data)
{
    Entries entries;
    const auto list = json::parse(text, nullptr, false);
    if (!list.is_array()) return entries;
    entries.items.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        std::string why;
        try {
            entries.items.push_back(item_from_legacy(list[i], data));
            continue;
        } catch (const json::exception& error) {
            why = untagged(error);
        } catch (const WrongKind& wrong) {
            why = std::string("\"") + wrong.key + "\" holds the wrong kind of value";
        }
        entries.leave_out(i + 1, ": " + why);
    }
    return entries;
}

} // namespace orvanta::library_file
