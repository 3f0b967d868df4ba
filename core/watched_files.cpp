#include "core/watched_files.hpp"

#include "core/filters.hpp"
#include "core/media.hpp"
#include "core/tree_walk.hpp"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvanta::watch {

namespace fs = std::filesystem;

namespace {

std::optional<std::chrono::system_clock::time_point> time_of(const struct statx_timestamp& stamp)
{
    const auto since = std::chrono::seconds(stamp.tv_sec) + std::chrono::nanoseconds(stamp.tv_nsec);
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(since));
}

// When the file was last written or, if later, created.
std::uint64_t newest_time(const struct statx& info)
{
    const auto modified = unix_secs(time_of(info.stx_mtime));
    const auto created = (info.stx_mask & STATX_BTIME) ? unix_secs(time_of(info.stx_btime)) : 0;
    return std::max(modified, created);
}

// The checks of `wanted` that need only the file's name.
bool wanted_name(std::string_view name, const WatchFolder& folder)
{
    return !hidden(name) && is_video(fs::path(name)) && (!folder.jav_only || jav_code(name));
}

// The file itself, symbolic links followed: a regular file, and new enough
// unless the folder takes the files it held already. `file` is relative to
// `dir_fd`, or absolute.
bool wanted_attributes(int dir_fd, const char* file, const WatchFolder& folder)
{
    struct statx info;
    if (::statx(dir_fd, file, 0, STATX_TYPE | STATX_MTIME | STATX_BTIME, &info) != 0) return false;
    return S_ISREG(info.stx_mode) && (folder.backfill || newest_time(info) >= folder.added_at);
}

// A non-empty subtitle file with one of the `taken` endings beside a video
// listed in the open directory `dir_fd`: a lookup of one name costs far
// less than one of a whole path, and scans make one for every video.
bool has_subtitle_in(int dir_fd, const char* video, const std::vector<std::string>& taken)
{
    const fs::path path(video);
    return std::ranges::any_of(taken, [&](const std::string& suffix) {
        struct stat info;
        const auto subtitle = path.parent_path() / (path.stem().native() + suffix);
        return ::fstatat(dir_fd, subtitle.c_str(), &info, 0) == 0 && S_ISREG(info.st_mode) &&
               info.st_size > 0;
    });
}

// `wanted` for `name`, listed in the open directory `dir_fd`. The subtitle
// comes before the attributes: in a folder whose videos are all done, that
// is one call per video.
bool wanted_in(int dir_fd, const char* name, const WatchFolder& folder, const std::vector<std::string>& taken)
{
    return wanted_name(name, folder) && !has_subtitle_in(dir_fd, name, taken) &&
           wanted_attributes(dir_fd, name, folder);
}

} // namespace

std::vector<fs::path> scan(const WatchFolder& folder, const std::vector<std::string>& taken)
{
    std::vector<fs::path> found;
    walk(
        folder.path, folder.recursive, [](const fs::path&) { return true; },
        [&](const fs::path& dir, int dir_fd, const char* name) {
            if (wanted_in(dir_fd, name, folder, taken)) found.push_back(dir / name);
        });
    return found;
}

bool wanted(const fs::path& file, const WatchFolder& folder, const std::vector<std::string>& taken)
{
    return wanted_name(file.filename().native(), folder) && !has_subtitle_in(AT_FDCWD, file.c_str(), taken) &&
           wanted_attributes(AT_FDCWD, file.c_str(), folder);
}

std::optional<FileState> state_of(const fs::path& file)
{
    struct statx info;
    if (::statx(AT_FDCWD, file.c_str(), 0, STATX_SIZE | STATX_MTIME, &info) != 0) return std::nullopt;
    return FileState{info.stx_size,
                     std::int64_t(info.stx_mtime.tv_sec) * 1'000'000'000 + info.stx_mtime.tv_nsec};
}

// A read lease cannot be had on a file that any program holds open for
// writing (EAGAIN); it is given back at once, before any opener could wait
// for it.
Writers writers_of(const fs::path& file)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return Writers::Unknown;
    auto writers = Writers::None;
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) != 0)
        writers = errno == EAGAIN ? Writers::Some : Writers::Unknown;
    else
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
    ::close(fd);
    return writers;
}

const WatchFolder* folder_for(const fs::path& path, const std::vector<WatchFolder>& folders)
{
    for (const auto& folder : folders) {
        const auto base = without_trailing_separator(folder.path);
        if (folder.recursive ? in_tree(path, base) : path.parent_path() == base) return &folder;
    }
    return nullptr;
}

fs::path without_trailing_separator(const fs::path& folder)
{
    return folder.has_relative_path() && !folder.has_filename() ? folder.parent_path() : folder;
}

std::uint64_t unix_secs(std::optional<std::chrono::system_clock::time_point> time)
{
    if (!time) return 0;
    const auto since = time->time_since_epoch();
    if (since.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

} // namespace orvanta::watch
