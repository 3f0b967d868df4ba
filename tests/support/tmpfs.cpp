/*
 * Mounts a tmpfs of a given size over a directory and detaches it when destroyed; a failed mount
 * only leaves mounted_ false.
 */
#include "support/tmpfs.hpp"

#include <string>
#include <sys/mount.h>

namespace orvanta::test {

Tmpfs::Tmpfs(std::filesystem::path dir, std::size_t bytes) : dir_(std::move(dir))
{
    std::filesystem::create_directories(dir_);
    const auto options = "size=" + std::to_string(bytes);
    mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

Tmpfs::~Tmpfs()
{
    // MNT_DETACH unmounts lazily, so files still open do not make it fail.
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
}

bool Tmpfs::read_only(bool on) const
{
    // MS_REMOUNT without MS_RDONLY makes the mount writable again.
    const unsigned long flags = MS_REMOUNT | (on ? MS_RDONLY : 0);
    return mounted_ && ::mount(nullptr, dir_.c_str(), nullptr, flags, nullptr) == 0;
}

} // namespace orvanta::test
