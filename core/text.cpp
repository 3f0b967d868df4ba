/*
 * Decodes, checks, repairs, counts and trims UTF-8 text, plus a few ASCII and string helpers.
 * `next_char` is the one decoder, and every other function that looks at scalar values loops over
 * it. It either consumes a whole valid sequence or exactly one byte, so loops always move forward
 * and resynchronise after bad input. `char_before` walks backwards and then confirms its guess by
 * decoding forwards with `next_char`, so both directions agree on what a valid character is.
 */
#include "core/text.hpp"

#include <cstdlib>

namespace orvanta::text {

namespace {

bool is_continuation(unsigned char b)
{
    // Continuation bytes have the form 10xxxxxx.
    return (b & 0xC0) == 0x80;
}

// The first scalar value before `end`, walking back over continuation bytes.
std::optional<char32_t> char_before(std::string_view s, std::size_t end, std::size_t& start)
{
    // Requires end > 0, or end - 1 wraps. At most three bytes are stepped over, enough for a
    // four-byte sequence.
    start = end - 1;
    while (start > 0 && end - start < 4 && is_continuation(static_cast<unsigned char>(s[start]))) --start;
    std::size_t pos = start;
    auto c = next_char(s, pos);
    // Bytes that do not decode to exactly [start, end) count as one lone last byte. Example: C3 A9
    // 80 walks back to C3, decodes é ending one byte short of end, and yields nullopt.
    if (!c || pos != end) {
        start = end - 1;
        return std::nullopt;
    }
    return c;
}

} // namespace

std::optional<char32_t> next_char(std::string_view s, std::size_t& pos)
{
    // Requires pos < s.size(); every caller loops on that condition.
    const auto lead = static_cast<unsigned char>(s[pos]);
    std::size_t length = 0;
    char32_t c = 0;
    char32_t min = 0;
    if (lead < 0x80) {
        ++pos;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        // The lead's payload bits start the value. Example: C3 A9 gives 0x03, then (0x03 << 6) |
        // 0x29 = 0xE9.
        length = 2, c = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, c = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, c = lead & 0x07, min = 0x10000;
    } else {
        // A stray continuation byte (80–BF) or a lead of F8–FF.
        ++pos;
        return std::nullopt;
    }
    // A sequence cut off by the end of the text advances by a single byte only.
    if (pos + length > s.size()) {
        ++pos;
        return std::nullopt;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto b = static_cast<unsigned char>(s[pos + i]);
        if (!is_continuation(b)) {
            // Only the lead is consumed, so the non-continuation byte is read again as the next
            // lead.
            ++pos;
            return std::nullopt;
        }
        c = (c << 6) | (b & 0x3F);
    }
    // `min` rejects overlong forms (C0 80 decodes to 0, below 0x80). The upper bound also rejects
    // leads F5–F7, and UTF-16 surrogates are excluded.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++pos;
        return std::nullopt;
    }
    pos += length;
    return c;
}

bool is_valid_utf8(std::string_view s)
{
    for (std::size_t pos = 0; pos < s.size();)
        if (!next_char(s, pos)) return false;
    return true;
}

void append_utf8(std::string& out, char32_t c)
{
    // `c` is not checked; the caller must pass a scalar value.
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string to_valid_utf8(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    // Each undecodable byte becomes its own U+FFFD. The truncated E2 82 yields two replacement
    // characters: the lead fails on length, then 82 fails as a stray continuation byte.
    for (std::size_t pos = 0; pos < s.size();) {
        const std::size_t from = pos;
        if (next_char(s, pos))
            out.append(s.substr(from, pos - from));
        else
            append_utf8(out, U'\uFFFD');
    }
    return out;
}

std::size_t char_count(std::string_view s)
{
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < s.size(); ++count) next_char(s, pos);
    return count;
}

std::string_view first_chars(std::string_view s, std::size_t n)
{
    std::size_t pos = 0;
    // The cut never splits a valid sequence. The view points into `s`.
    for (std::size_t count = 0; count < n && pos < s.size(); ++count) next_char(s, pos);
    return s.substr(0, pos);
}

bool is_whitespace(char32_t c)
{
    // Unicode white space, including no-break space (A0) and ideographic space (3000).
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool is_cjk(std::optional<char32_t> maybe)
{
    if (!maybe) return false;
    const char32_t c = *maybe;
    return (c >= 0x3000 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF);
}

std::string_view trim(std::string_view s)
{
    std::size_t begin = 0;
    // Leading white space stops at the first non-space or undecodable byte, so invalid bytes are
    // never trimmed.
    while (begin < s.size()) {
        std::size_t pos = begin;
        const auto c = next_char(s, pos);
        if (!c || !is_whitespace(*c)) break;
        begin = pos;
    }
    std::size_t end = s.size();
    // end > begin keeps `char_before`'s precondition of end > 0.
    while (end > begin) {
        std::size_t start = 0;
        const auto c = char_before(s, end, start);
        if (!c || !is_whitespace(*c)) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

std::string ascii_lower(std::string_view s)
{
    std::string out(s);
    // Only A–Z change; bytes of 0x80 and above are left alone, so UTF-8 stays valid.
    for (char& ch : out)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return out;
}

std::string ascii_upper(std::string_view s)
{
    std::string out(s);
    for (char& ch : out)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    return out;
}

std::optional<std::string> env_value(const char* name)
{
    const char* value = std::getenv(name);
    if (!value || !is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

std::string path_text(const std::filesystem::path& path)
{
    return to_valid_utf8(path.native());
}

std::string listed(const std::vector<std::string>& words, std::string_view last_joint)
{
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i)
        text += (i == 0 ? "" : i + 1 == words.size() ? std::string(last_joint) : ", ") + words[i];
    return text;
}

} // namespace orvanta::text
