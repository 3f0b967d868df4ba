#pragma once

// The JSON files the core writes for itself and reads back: work files,
// checkpoints. Reading is forgiving, because such a file is only ever a
// shortcut: one that is missing, unreadable or malformed counts as none,
// and the work it held is done again.

#include "core/error.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

namespace orvanta::json_file {

// The file as a `T`; nothing when it cannot be read, parsed or converted.
template <class T>
std::optional<T> read(const std::filesystem::path& file);

// Writes the value as compact JSON through an atomic write.
Result<void> write(const std::filesystem::path& file, const nlohmann::ordered_json& value);

// The file's parsed value; nothing when it cannot be read or parsed.
std::optional<nlohmann::json> read_value(const std::filesystem::path& file);

template <class T>
std::optional<T> read(const std::filesystem::path& file)
{
    auto value = read_value(file);
    if (!value) return std::nullopt;
    try {
        return value->get<T>();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

} // namespace orvanta::json_file
