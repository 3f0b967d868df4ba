// config.toml as users edit it: settings that load are saved and load back
// the same, both when the file is updated in place (keeping the user's
// layout) and when it is written whole.

#include "fuzz/harness.hpp"

#include "core/config.hpp"

namespace orvanta::fuzz {

namespace {

void check_saved(const Paths& paths, const Config& config, std::string_view how)
{
    const auto saved = config.save(paths);
    check(saved.has_value(), std::string("settings that loaded can be saved ") + std::string(how));
    const auto again = Config::load(paths);
    check(again && *again == Config::with_blanks_filled(config),
          std::string("saved settings load back the same ") + std::string(how));
}

} // namespace

void one_input(std::string_view input)
{
    const auto paths = Paths::under(fresh_folder());
    std::filesystem::create_directories(paths.config);
    write_file(paths.config_file(), input);

    const auto config = Config::load(paths);
    (void)Config::unknown_keys(paths);
    if (!config) return;
    check_saved(paths, *config, "over the file");
    std::filesystem::remove(paths.config_file());
    check_saved(paths, *config, "into a new file");
}

} // namespace orvanta::fuzz
