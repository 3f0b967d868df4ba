#pragma once

// The commands that answer at once (everything but `subtitle` and `watch`).
// Each returns the process's exit status: 0 done, 1 the core refused or
// failed (its message on standard error), 2 a usage error.

#include <string>

namespace orvanta::cli {

inline constexpr int exit_failed = 1;
inline constexpr int exit_usage = 2;

int check(bool json);
int providers(bool json);
int settings(bool json);
int settings_set(const std::string& field, const std::string& value);
int key_set(const std::string& provider);
int key_remove(const std::string& provider);
int library(bool json);
int library_forget(const std::string& id);
int terms(bool json);
int folders(bool json);
int folders_add(const std::string& path, bool include_existing, bool product_codes_only);
int folders_remove(const std::string& path);
int cache(bool json);
int cache_clear(bool all);

} // namespace orvanta::cli
