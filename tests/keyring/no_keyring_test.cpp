/*
 * Checks three broken sessions: no bus at all, a bus with no Secret Service, and a bus whose
 * Secret Service command exits at once. In each, reading finds no key, and storing or removing
 * fails with the keyring messages. Each case runs in a death-test child, so the child's fresh bus
 * address is the first one libsecret connects to. The parent matches the child's standard error
 * against the exact expected lines.
 */
#include "core/secrets.hpp"
#include "support/keyring.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <iostream>

namespace orvanta {
namespace {

using test::ScopedEnv;
using test::TempDir;

enum class Session
{
    NoBus,
    NoSecretService,
    BrokenSecretService
};

// Uses the keyring store in a session without a working Secret Service and
// prints what it answered. Runs in a child process of its own: libsecret and
// GDBus keep their first bus connection for good.
int use_store_in(Session session)
{
    TempDir dir;
    std::optional<test::PrivateBus> bus;
    // A socket path in the temporary directory that nothing listens on; it is the address for the
    // NoBus case.
    std::string address = "unix:path=" + (dir / "no-bus").string();
    if (session != Session::NoBus) {
        bus.emplace();
        if (session == Session::BrokenSecretService)
            bus->add_service("org.freedesktop.secrets", "/bin/false");
        address = bus->address();
    }
    ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", address.c_str());
    ScopedEnv display("DISPLAY", nullptr);
    // With the variable unset, the environment can't supply an openai key, so get can only answer
    // from the keyring.
    ScopedEnv key("OPENAI_API_KEY", nullptr);

    const Secrets secrets(dir / "credentials.toml", false);
    std::cerr << (secrets.get("openai") ? "a key" : "no key") << '\n';
    const auto stored = secrets.set("openai", "sk-never-shown");
    const auto removed = secrets.remove("openai");
    for (const auto* result : {&stored, &removed}) {
        const auto message = *result ? std::string("done") : result->error().display();
        // Exit code 1 fails the death test if either error message contains the key.
        if (message.find("sk-never-shown") != std::string::npos) return 1;
        std::cerr << message << '\n';
    }
    return 0;
}

class NoKeyring : public ::testing::TestWithParam<Session>
{
  protected:
    // The threadsafe style re-executes the test binary for the child instead of forking the
    // running process, so the child starts with no bus connection of its own.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_P(NoKeyring, GetFindsNoKeyAndChangesFailWithTheKeyringMessages)
{
    // std::exit turns the child's result into its exit code. The pattern demands exactly three
    // lines on standard error; each parenthesised detail may be any text on a single line.
    EXPECT_EXIT(std::exit(use_store_in(GetParam())), ::testing::ExitedWithCode(0),
                "^no key\n"
                "Couldn't save the key to the keyring: no keyring service is available \\([^\n]+\\)\n"
                "Couldn't remove the key from the keyring: no keyring service is available \\([^\n]+\\)\n$");
}

// Names each instantiation for gtest's test names; "Unknown" covers values outside the enum.
std::string session_name(const ::testing::TestParamInfo<Session>& info)
{
    switch (info.param) {
    case Session::NoBus:
        return "NoBus";
    case Session::NoSecretService:
        return "NoSecretService";
    case Session::BrokenSecretService:
        return "BrokenSecretService";
    }
    return "Unknown";
}

INSTANTIATE_TEST_SUITE_P(Sessions, NoKeyring,
                         ::testing::Values(Session::NoBus, Session::NoSecretService,
                                           Session::BrokenSecretService),
                         session_name);

} // namespace
} // namespace orvanta
