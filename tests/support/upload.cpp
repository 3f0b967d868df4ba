/*
 * Checks with gtest that a received multipart request carries the given text fields in order, then
 * one last part named "file" with the expected name, type and bytes.
 */
#include "support/upload.hpp"

#include <gtest/gtest.h>

namespace orvanta::test {

void expect_upload(const ReceivedRequest& request,
                   std::span<const std::pair<std::string, std::string>> fields, std::string_view file_name,
                   std::string_view content_type, std::string_view bytes)
{
    // ASSERT_EQ returns from the function on a mismatch, so the indexing below stays in range.
    ASSERT_EQ(request.parts.size(), fields.size() + 1);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        EXPECT_EQ(request.parts[i].name, fields[i].first);
        EXPECT_EQ(request.parts[i].content, fields[i].second) << fields[i].first;
    }
    const auto& file = request.parts.back();
    EXPECT_EQ(file.name, "file");
    EXPECT_EQ(file.file_name, file_name);
    EXPECT_EQ(file.content_type, content_type);
    EXPECT_TRUE(file.content == bytes) << "the uploaded bytes differ";
}

} // namespace orvanta::test
