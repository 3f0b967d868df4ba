#pragma once

// Runs the built orvanta-cli as a user would, in a home of its own: settings,
// keys (in the credentials file), library and work directories all under a
// temporary directory, and no key or service address from the environment
// the tests were started in.

#include "support/process.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::test {

using Args = std::vector<std::string>;

inline bool has(const std::string& text, std::string_view part)
{
    return text.find(part) != std::string::npos;
}

class CliTest : public ::testing::Test
{
  protected:
    TempDir home;
    TempDir videos;
    Environment env = Environment()
                          .unset_if([](const std::string& name) {
                              return name.ends_with("_API_KEY") || name.starts_with("ORVANTA_");
                          })
                          .set("ORVANTA_HOME", home.path().string())
                          .set("ORVANTA_SECRET_STORE", "file")
                          .set("TZ", "UTC");

    std::filesystem::path config_file() const { return home / "config" / "config.toml"; }

    Outcome cli(std::vector<std::string> args, std::string_view input = {}) const
    {
        args.insert(args.begin(), ORVANTA_CLI);
        return run(args, env, input);
    }

    Process start(std::vector<std::string> args) const
    {
        args.insert(args.begin(), ORVANTA_CLI);
        return Process(args, env);
    }

    // Each line of standard output parsed as JSON; a line that is not JSON
    // fails the test.
    static std::vector<nlohmann::json> json_lines(const std::string& out)
    {
        std::vector<nlohmann::json> lines;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) {
            auto parsed = nlohmann::json::parse(line, nullptr, false);
            EXPECT_FALSE(parsed.is_discarded()) << "not JSON: " << line;
            lines.push_back(std::move(parsed));
        }
        return lines;
    }
};

} // namespace orvanta::test
