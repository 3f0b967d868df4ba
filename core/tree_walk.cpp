/*
 * Walks a directory tree depth-first using a stack of paths rather than recursion. Each directory
 * goes to `on_dir` before it is opened, and each regular file goes to `on_file` along with the
 * open directory's descriptor. Entry types come from the listing, or from fstatat without
 * following links, so a symbolic link is neither a file nor a directory and is never entered.
 */
#include "core/tree_walk.hpp"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace orvanta::watch {

namespace fs = std::filesystem;

namespace {

// Lets the unique_ptr close the listing however the loop body is left, including when a callback
// throws.
struct DirCloser
{
    void operator()(DIR* dir) const { ::closedir(dir); }
};

enum class Kind
{
    File,
    Dir,
    Other
};

// The entry's own type: the listing's when it gives one, else lstat's.
Kind kind_of(int dir_fd, const dirent& entry)
{
    switch (entry.d_type) {
    case DT_REG:
        return Kind::File;
    case DT_DIR:
        return Kind::Dir;
    case DT_UNKNOWN:
        break;
    default:
        return Kind::Other;
    }
    struct stat info;
    // With AT_SYMLINK_NOFOLLOW a link reports itself, not its target. If the stat fails, for
    // example because the entry was removed after the listing, the result is Other and the entry
    // is skipped.
    if (::fstatat(dir_fd, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) return Kind::Other;
    return S_ISREG(info.st_mode) ? Kind::File : S_ISDIR(info.st_mode) ? Kind::Dir : Kind::Other;
}

} // namespace

bool hidden(std::string_view name)
{
    return !name.empty() && name.front() == '.';
}

bool in_tree(const fs::path& path, const fs::path& root)
{
    // Compares component by component. With root /v/a and path /v/ab/x.mp4, the first mismatch is
    // a against ab rather than root's end, so the result is false.
    return std::mismatch(root.begin(), root.end(), path.begin(), path.end()).first == root.end();
}

void walk(const fs::path& root, bool recursive, const OnDir& on_dir, const OnFile& on_file)
{
    std::vector<fs::path> stack{root};
    while (!stack.empty()) {
        const fs::path dir = std::move(stack.back());
        stack.pop_back();
        if (!on_dir(dir)) continue;
        const std::unique_ptr<DIR, DirCloser> listing(::opendir(dir.c_str()));
        if (!listing) continue;
        const int fd = ::dirfd(listing.get());
        // A read error ends the listing as its end does.
        while (const dirent* entry = ::readdir(listing.get())) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            const auto kind = kind_of(fd, *entry);
            if (kind == Kind::File)
                on_file(dir, fd, entry->d_name);
            else if (kind == Kind::Dir && recursive && !hidden(name))
                stack.push_back(dir / name);
        }
    }
}

} // namespace orvanta::watch
