/*
 * Checks that error_message pulls a short readable message out of a failed response body. It takes
 * JSON message fields, the text of HTML or XML markup, or the raw text, with whitespace trimmed
 * and collapsed and the length capped at 300 characters.
 */
#include "core/error_page.hpp"

#include <gtest/gtest.h>

namespace orvanta::http {
namespace {

TEST(ErrorPage, ErrorMessageDigsOutTheServicesText)
{
    const std::string long_text = "<b>" + std::string(997, 'x');
    std::string cjk;
    for (int i = 0; i < 400; ++i) cjk += "語";
    // JSON is searched as error.message, detail.message, a string error or detail, and a top-level
    // string message, which beats an error object. A body with no string message is returned as it
    // is. In HTML the title wins, and otherwise the tags are stripped. A body that only starts
    // with a tag stays raw. The cap counts characters, so 400 "語" keep 300 characters, which is
    // 900 bytes.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {R"({"error": {"message": "  Invalid API key  ", "code": 401}})", "Invalid API key"},
        {R"({"detail": {"message": "Quota exceeded"}})", "Quota exceeded"},
        {R"({"error": "bad model"})", "bad model"},
        {R"({"detail": "Not found"})", "Not found"},
        {R"({"message": "slow down", "error": {"code": 3}})", "slow down"},
        {R"({"error": {"code": 3}})", R"({"error": {"code": 3}})"},
        {R"({"message": 42})", R"({"message": 42})"},
        {R"(["error"])", R"(["error"])"},
        {"  Bad Gateway\n", "Bad Gateway"},
        {long_text, long_text.substr(0, 300)},
        {"<!DOCTYPE html>\n<html><head><TITLE>502\n  Bad Gateway</TITLE></head><body>" +
             std::string(5000, 'x'),
         "502 Bad Gateway"},
        {"<html><body><h1>Service\n Unavailable</h1><p>Try later.</p></body></html>",
         "Service Unavailable Try later."},
        {"<?xml version='1.0'?><Error><Code>AccessDenied</Code></Error>", "AccessDenied"},
        {cjk, cjk.substr(0, 300 * 3)},
        // Cut on a space, the message does not end in one.
        {std::string(299, 'y') + " more", std::string(299, 'y')},
    };
    // Only the first 60 bytes of the body label a failure.
    for (const auto& [body, want] : cases) EXPECT_EQ(error_message(body), want) << body.substr(0, 60);
}

} // namespace
} // namespace orvanta::http
