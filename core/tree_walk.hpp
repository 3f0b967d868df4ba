#pragma once

// Walking a watched folder's tree: sub-directories whose names begin with
// "." are passed over, and symbolic links are not followed.

#include <filesystem>
#include <functional>
#include <string_view>

namespace orvanta::watch {

// A name beginning with ".": such files and sub-directories are not the
// watcher's.
bool hidden(std::string_view name);

// Whether `path` is `root` or lies below it. Components are compared, so
// "/v/a" does not hold "/v/ab/x.mp4".
bool in_tree(const std::filesystem::path& path, const std::filesystem::path& root);

// Sees each directory before it is listed; returning false skips it.
using OnDir = std::function<bool(const std::filesystem::path& dir)>;
// Sees each regular file `name` while its directory `dir` is open as `dir_fd`.
using OnFile = std::function<void(const std::filesystem::path& dir, int dir_fd, const char* name)>;

// Lists `root` and, when `recursive`, the sub-directories below it that
// are not hidden, without following symbolic links. Unreadable directories
// and entries are passed over. Blocking.
void walk(const std::filesystem::path& root, bool recursive, const OnDir& on_dir, const OnFile& on_file);

} // namespace orvanta::watch
