#include "core/paths.hpp"

#include "core/text.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace orvanta {

namespace fs = std::filesystem;

namespace {

constexpr const char* app_dir = "orvanta";

// An XDG variable counts only when it holds an absolute path.
std::optional<fs::path> xdg_dir(const char* variable, const fs::path& home, const char* fallback)
{
    if (const char* value = std::getenv(variable); value && fs::path(value).is_absolute())
        return fs::path(value) / app_dir;
    if (home.empty()) return std::nullopt;
    return home / fallback / app_dir;
}

fs::path home_dir()
{
    const char* home = std::getenv("HOME");
    return home && *home ? fs::path(home) : fs::path();
}

std::error_code last_error()
{
    return {errno, std::generic_category()};
}

// Creates `file` afresh and fills it; on any failure after creating it the
// file is removed again, so a full disk leaves no half-written temporary.
std::error_code write_new(const fs::path& file, const std::function<void(const PutBytes&)>& write,
                          fs::perms mode)
{
    // A temporary left by a crash would keep its old mode if reopened: start afresh.
    ::unlink(file.c_str());
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) return last_error();
    std::error_code error;
    write([&](std::string_view bytes) {
        while (!bytes.empty() && !error) {
            const auto written = ::write(fd, bytes.data(), bytes.size());
            if (written >= 0)
                bytes.remove_prefix(static_cast<std::size_t>(written));
            else if (errno != EINTR)
                error = last_error();
        }
        return !error;
    });
    if (::close(fd) != 0 && !error) error = last_error();
    if (error) ::unlink(file.c_str());
    return error;
}

// The file a chain of symbolic links ends at, so that writing through a link
// (as dotfile managers make them) replaces the linked file and keeps the
// link. A relative target counts from the link's own directory; a dangling
// link gives its missing target, which is then created.
std::expected<fs::path, std::error_code> final_target(fs::path path)
{
    constexpr int most_hops = 40; // the kernel's own limit when it follows links
    for (int hop = 0; hop < most_hops; ++hop) {
        std::error_code not_a_link; // or missing, or unreachable: the write itself reports those
        auto target = fs::read_symlink(path, not_a_link);
        if (not_a_link) return path;
        path = target.is_absolute() ? std::move(target) : path.parent_path() / target;
    }
    return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
}

// "<file>.<pid>.tmp" beside the file, unique to this process and file. A name
// near the file system's limit gets a shortened stem plus a hash of the whole
// name instead, so any legal file name can be written.
fs::path temporary_for(const fs::path& file)
{
    const auto suffix = "." + std::to_string(::getpid()) + ".tmp";
    const auto name = file.filename().native();
    if (name.size() + suffix.size() <= NAME_MAX) return fs::path(file) += suffix;
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016zx", std::hash<std::string>{}(name));
    const auto stem = name.substr(0, NAME_MAX - suffix.size() - sizeof hash);
    return file.parent_path() / (stem + "." + hash + suffix);
}

// The mode for a file that replaces `file`: never wider than the old file's,
// so a file the user made private stays private.
fs::perms narrowed_to_existing(const fs::path& file, fs::perms mode)
{
    struct stat existing;
    if (::stat(file.c_str(), &existing) != 0) return mode;
    return mode & fs::perms(existing.st_mode & 07777);
}

std::error_code plain_rename(const fs::path& from, const fs::path& to)
{
    return ::rename(from.c_str(), to.c_str()) == 0 ? std::error_code{} : last_error();
}

// For file systems without a no-replace rename: a hard link does the same,
// and without links a check just before the rename is the best there is.
int rename_by_link(const fs::path& from, const fs::path& to)
{
    if (::link(from.c_str(), to.c_str()) == 0) return ::unlink(from.c_str()), 0;
    if (errno != EPERM && errno != EOPNOTSUPP) return -1;
    if (::access(to.c_str(), F_OK) == 0) return errno = EEXIST, -1;
    return ::rename(from.c_str(), to.c_str());
}

// Renames unless anything is at `to`; EEXIST then.
std::error_code rename_keeping_any(const fs::path& from, const fs::path& to)
{
    int done = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    if (done != 0 && (errno == EINVAL || errno == ENOSYS)) done = rename_by_link(from, to);
    return done == 0 ? std::error_code{} : last_error();
}

// Renames unless a file with content is at `to`; EEXIST then.
std::error_code rename_keeping(const fs::path& from, const fs::path& to)
{
    const auto error = rename_keeping_any(from, to);
    if (error != std::errc::file_exists) return error;
    struct stat info
    {
    };
    if (::stat(to.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) return error;
    // Empty, or no file at all (a directory, say): as a plain rename would.
    return plain_rename(from, to);
}

std::string local_time_stamp()
{
    const auto now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    return stamp;
}

std::error_code copy_new(const fs::path& from, const fs::path& to)
{
    std::error_code error;
    if (fs::copy_file(from, to, fs::copy_options::none, error)) return {};
    if (error != std::errc::file_exists) {
        std::error_code ignored;
        fs::remove(to, ignored); // a partial copy is of no use
    }
    return error;
}

} // namespace

Result<Paths> Paths::system()
{
    if (const char* home = std::getenv("ORVANTA_HOME"); home && *home) {
        if (!fs::path(home).is_absolute())
            return std::unexpected(Error::config("ORVANTA_HOME must be an absolute path, not \"" +
                                                 text::to_valid_utf8(home) + "\""));
        return under(home);
    }
    const auto home = home_dir();
    auto config = xdg_dir("XDG_CONFIG_HOME", home, ".config");
    auto data = xdg_dir("XDG_DATA_HOME", home, ".local/share");
    auto cache = xdg_dir("XDG_CACHE_HOME", home, ".cache");
    if (!config || !data || !cache) {
        std::error_code error;
        auto temp = fs::temp_directory_path(error);
        return under((error ? fs::path("/tmp") : temp) / app_dir);
    }
    return Paths{*config, *data, *cache};
}

Paths Paths::under(const fs::path& root)
{
    return Paths{root / "config", root / "data", root / "cache"};
}

std::error_code write_atomic(const fs::path& destination, std::string_view bytes, fs::perms mode,
                             Existing existing)
{
    return write_atomic(
        destination, [bytes](const PutBytes& put) { put(bytes); }, mode, existing);
}

std::error_code write_atomic(const fs::path& destination, const std::function<void(const PutBytes&)>& write,
                             fs::perms mode, Existing existing)
{
    const auto target = final_target(destination);
    if (!target) return target.error();
    std::error_code error;
    if (target->has_parent_path()) {
        fs::create_directories(target->parent_path(), error);
        if (error) return error;
    }
    const auto temporary = temporary_for(*target);
    if (auto failed = write_new(temporary, write, narrowed_to_existing(*target, mode))) return failed;
    const auto renamed =
        existing == Existing::Keep ? rename_keeping(temporary, *target) : plain_rename(temporary, *target);
    if (renamed) ::unlink(temporary.c_str());
    return renamed;
}

std::expected<fs::path, std::error_code> set_aside(const fs::path& file, std::string_view label, Aside how)
{
    const auto stem = file.native() + "." + std::string(label) + "-" + local_time_stamp();
    std::error_code error;
    for (int attempt = 1; attempt <= 100; ++attempt) {
        const fs::path aside = attempt == 1 ? stem : stem + "-" + std::to_string(attempt);
        error = how == Aside::Move ? rename_keeping_any(file, aside) : copy_new(file, aside);
        if (!error) return aside;
        if (error != std::errc::file_exists) break;
    }
    return std::unexpected(error);
}

std::expected<std::string, std::error_code> read_whole_file(const fs::path& file)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_error());
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const auto got = ::read(fd, buffer, sizeof buffer);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            const auto error = last_error();
            ::close(fd);
            return std::unexpected(error);
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return bytes;
}

} // namespace orvanta
