#include "core/paths.hpp"

#include "core/text.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <fcntl.h>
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

std::error_code last_error() { return {errno, std::generic_category()}; }

std::error_code write_all(const fs::path& file, std::string_view bytes)
{
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return last_error();
    while (!bytes.empty()) {
        const auto written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            const auto error = last_error();
            ::close(fd);
            return error;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    if (::close(fd) != 0) return last_error();
    return {};
}

} // namespace

Paths Paths::system()
{
    if (const char* home = std::getenv("ORVANTA_HOME")) return under(home);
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

Paths Paths::under(const fs::path& root) { return Paths{root / "config", root / "data", root / "cache"}; }

std::error_code write_atomic(const fs::path& destination, std::string_view bytes)
{
    std::error_code error;
    if (destination.has_parent_path()) {
        fs::create_directories(destination.parent_path(), error);
        if (error) return error;
    }
    auto temporary = destination;
    temporary += "." + std::to_string(::getpid()) + ".tmp";
    if (auto failed = write_all(temporary, bytes)) return failed;
    if (::rename(temporary.c_str(), destination.c_str()) != 0) {
        const auto failed = last_error();
        ::unlink(temporary.c_str());
        return failed;
    }
    return {};
}

std::string path_text(const fs::path& path) { return text::to_valid_utf8(path.native()); }

} // namespace orvanta
