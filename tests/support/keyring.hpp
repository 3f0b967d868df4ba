#pragma once

// A desktop keyring of the test's own. Tests never reach the user's session
// bus or keyring: everything runs on a private D-Bus session bus whose
// daemons live in a temporary home and are stopped with the objects.

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace orvanta::test {

// A private session bus. It starts on demand only the services added with
// `add_service`, never the system's.
class PrivateBus
{
  public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    const std::string& address() const { return address_; }
    const TempDir& home() const { return home_; }

    // Makes `name` activatable: the bus runs `command` when a client asks for it.
    void add_service(std::string_view name, std::string_view command) const;

  private:
    TempDir home_;
    pid_t pid_ = -1;
    std::string address_;
};

// gnome-keyring's Secret Service on a private bus, and DBUS_SESSION_BUS_ADDRESS
// pointing at that bus for the object's life. Its login keyring is created
// and unlocked, or, as on a fresh desktop that never made one, missing: the
// default alias then names a collection that is not there. libsecret keeps
// its first bus connection for the life of the process, so make the keyring
// before any keyring call and keep it until the process ends
// (`KeyringEnvironment` does both for a test program).
class PrivateKeyring
{
  public:
    enum class Login
    {
        Unlocked,
        NeverMade
    };

    explicit PrivateKeyring(Login login = Login::Unlocked);
    ~PrivateKeyring();
    PrivateKeyring(const PrivateKeyring&) = delete;
    PrivateKeyring& operator=(const PrivateKeyring&) = delete;

    const std::string& address() const { return bus_.address(); }

  private:
    PrivateBus bus_;
    pid_t daemon_ = -1;
    std::optional<ScopedEnv> address_;
};

class KeyringEnvironment : public ::testing::Environment
{
  public:
    void SetUp() override { keyring_.emplace(); }
    void TearDown() override { keyring_.reset(); }

  private:
    std::optional<PrivateKeyring> keyring_;
};

} // namespace orvanta::test
