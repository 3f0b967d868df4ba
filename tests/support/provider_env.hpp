#pragma once

#include "support/temp_dir.hpp"

#include <memory>
#include <string>
#include <vector>

namespace orvanta::test {

// Unsets every provider's key variable and base-address override for the
// life of the object, so a test sees neither the keys nor the addresses of
// the machine running it.
class ProviderEnv
{
  public:
    ProviderEnv();

    // Sets one more variable for the life of the object.
    void set(std::string name, const char* value);

  private:
    std::vector<std::unique_ptr<ScopedEnv>> scoped_;
};

} // namespace orvanta::test
