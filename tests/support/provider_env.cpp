/*
 * Hides every provider in the catalogue from a test by unsetting its key variable and its
 * ORVANTA_<ID>_BASE_URL override through ScopedEnv objects, which restore the old values when
 * destroyed.
 */
#include "support/provider_env.hpp"

#include "core/providers.hpp"
#include "core/text.hpp"

namespace orvanta::test {

ProviderEnv::ProviderEnv()
{
    for (const auto& provider : providers::catalogue()) {
        set(env_var(provider.id), nullptr);
        set("ORVANTA_" + text::ascii_upper(provider.id) + "_BASE_URL", nullptr);
    }
}

void ProviderEnv::set(std::string name, const char* value)
{
    scoped_.push_back(std::make_unique<ScopedEnv>(std::move(name), value));
}

} // namespace orvanta::test
