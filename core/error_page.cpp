/*
 * Extracts a short readable message from a service's error reply. error_message first takes the
 * whole body, or the words of an HTML page, as a fallback, then prefers the first string at one of
 * five JSON pointers, and finally trims and cuts the result. page_text and collapsed turn markup
 * into a single line of words.
 */
#include "core/error_page.hpp"

#include "core/text.hpp"

#include <nlohmann/json.hpp>

namespace orvanta::http {

namespace {

constexpr std::size_t longest_message = 300;

// White space runs become one space, and none is left at either end.
std::string collapsed(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        // Only ASCII space, tab, CR and LF count; a leading run adds nothing because out is still
        // empty.
        const bool space = c == ' ' || c == '\t' || c == '\r' || c == '\n';
        if (!space)
            out += c;
        else if (!out.empty() && out.back() != ' ')
            out += ' ';
    }
    if (out.ends_with(' ')) out.pop_back();
    return out;
}

// What a page says in words: its <title>, else its text without the tags.
std::string page_text(std::string_view page)
{
    const auto lower = text::ascii_lower(page);
    const auto open = lower.find("<title");
    // Each search starts at the previous hit and npos is carried through, so a missing "<title",
    // its closing ">" or "</title" all fall to tag stripping; the lowered copy keeps the same
    // offsets for page.
    const auto start = open == std::string::npos ? open : lower.find('>', open);
    const auto end = start == std::string::npos ? start : lower.find("</title", start);
    if (end != std::string::npos) return collapsed(page.substr(start + 1, end - start - 1));
    std::string words;
    bool in_tag = false;
    for (const char c : page) {
        if (c == '<' || c == '>') {
            // Each bracket becomes a space so words on either side of a tag stay apart:
            // "<p>Bad</p><p>Gateway</p>" gives "Bad Gateway".
            in_tag = c == '<';
            words += ' ';
        } else if (!in_tag) {
            words += c;
        }
    }
    return collapsed(words);
}

bool looks_like_html(std::string_view body)
{
    // Only the first 64 characters after leading white space are checked, ignoring case.
    const auto start = text::ascii_lower(text::first_chars(text::trim(body), 64));
    return start.starts_with("<!doctype html") || start.starts_with("<html") || start.starts_with("<head") ||
           start.starts_with("<body") || start.starts_with("<?xml");
}

} // namespace

std::string error_message(std::string_view body)
{
    std::string candidate(looks_like_html(body) ? page_text(body) : body);
    // Parsed without exceptions from the raw body: invalid JSON gives a discarded value and the
    // fallback stands.
    const auto value = nlohmann::json::parse(body, nullptr, false);
    if (!value.is_discarded() && value.is_object()) {
        // Order sets priority: {"error":{"message":"x"}} gives "x" though /error also exists; a
        // non-string at a pointer, such as an object, is skipped.
        for (const char* pointer : {"/error/message", "/detail/message", "/error", "/detail", "/message"}) {
            const nlohmann::json::json_pointer path(pointer);
            if (value.contains(path) && value.at(path).is_string()) {
                candidate = value.at(path).get<std::string>();
                break;
            }
        }
    }
    // Trimmed again after the cut, which may end on a space.
    return std::string(text::trim(text::first_chars(text::trim(candidate), longest_message)));
}

} // namespace orvanta::http
