#include "core/json_file.hpp"

#include "core/paths.hpp"

namespace orvanta::json_file {

std::optional<nlohmann::json> read_value(const std::filesystem::path& file)
{
    const auto bytes = read_whole_file(file);
    if (!bytes) return std::nullopt;
    auto value = nlohmann::json::parse(*bytes, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

Result<void> write(const std::filesystem::path& file, const nlohmann::ordered_json& value)
{
    // JSON text must be UTF-8: invalid bytes in a string (a path's, say)
    // are written as U+FFFD rather than failing the write.
    const auto text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (auto error = write_atomic(file, text)) return std::unexpected(Error::io(error, file, "write"));
    return {};
}

} // namespace orvanta::json_file
