#pragma once

#include <cstddef>
#include <filesystem>

namespace orvanta::test {

// A small tmpfs mounted over a directory for the test's life: a disk that
// fills up, or a folder made read-only, real to every program. Mounting
// needs the right to (root here and on CI); without it `mounted()` is false
// and the test should skip.
class Tmpfs
{
  public:
    Tmpfs(std::filesystem::path dir, std::size_t bytes);
    ~Tmpfs();
    Tmpfs(const Tmpfs&) = delete;
    Tmpfs& operator=(const Tmpfs&) = delete;

    bool mounted() const { return mounted_; }
    // Remounts it read-only, or writable again; true on success.
    bool read_only(bool on) const;

  private:
    std::filesystem::path dir_;
    bool mounted_ = false;
};

} // namespace orvanta::test
