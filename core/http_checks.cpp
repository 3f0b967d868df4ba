#include "core/http_checks.hpp"

#include <algorithm>
#include <curl/curl.h>

namespace orvanta::http {

namespace {

bool is_token_char(char c)
{
    return c > 0x20 && c < 0x7F && std::string_view("\"(),/:;<=>?@[\\]{}").find(c) == std::string_view::npos;
}

bool is_token(std::string_view s)
{
    return !s.empty() && std::ranges::all_of(s, is_token_char);
}

// Header values may hold any byte but control characters (tab excepted),
// so a value can never smuggle in another header line.
bool is_header_value(std::string_view s)
{
    return std::ranges::none_of(s, [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return (b < 0x20 && b != '\t') || b == 0x7F;
    });
}

// A URL as curl reads it.
class ParsedUrl
{
  public:
    explicit ParsedUrl(const std::string& text) : status_(curl_url_set(url_, CURLUPART_URL, text.c_str(), 0))
    {
    }
    ~ParsedUrl() { curl_url_cleanup(url_); }
    ParsedUrl(const ParsedUrl&) = delete;
    ParsedUrl& operator=(const ParsedUrl&) = delete;

    CURLUcode status() const { return status_; }

    // Empty when the URL is invalid or has no such part.
    std::string part(CURLUPart which) const
    {
        char* text = nullptr;
        if (status_ == CURLUE_OK) curl_url_get(url_, which, &text, 0);
        std::string out = text ? text : "";
        curl_free(text);
        return out;
    }

  private:
    CURLU* url_ = curl_url();
    CURLUcode status_;
};

} // namespace

// The message never quotes a header value: it may be an API key.
std::optional<Error> invalid(const Request& request)
{
    if (!is_token(request.method)) return Error::network(CURLE_BAD_FUNCTION_ARGUMENT, "invalid HTTP method");
    const ParsedUrl url(request.url);
    if (url.status() != CURLUE_OK)
        return Error::network(CURLE_URL_MALFORMAT,
                              "invalid URL: " + std::string(curl_url_strerror(url.status())));
    const auto scheme = url.part(CURLUPART_SCHEME);
    if (scheme != "http" && scheme != "https")
        return Error::network(CURLE_UNSUPPORTED_PROTOCOL, "unsupported URL scheme: " + scheme);
    for (const auto& header : request.headers) {
        if (!is_token(header.name)) return Error::network(CURLE_BAD_FUNCTION_ARGUMENT, "invalid header name");
        if (!is_header_value(header.value))
            return Error::network(CURLE_BAD_FUNCTION_ARGUMENT, "invalid value for header " + header.name);
    }
    return std::nullopt;
}

std::string url_host(const std::string& url)
{
    return ParsedUrl(url).part(CURLUPART_HOST);
}

} // namespace orvanta::http
