#pragma once

#include "fakes/fake_server.hpp"

#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace orvanta::test {

// Checks a multipart upload as a transcription service receives it: the
// text fields in this order, then the audio as the part "file" with its
// name, type and exact bytes.
void expect_upload(const ReceivedRequest& request,
                   std::span<const std::pair<std::string, std::string>> fields, std::string_view file_name,
                   std::string_view content_type, std::string_view bytes);

} // namespace orvanta::test
