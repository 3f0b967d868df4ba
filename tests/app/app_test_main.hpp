#pragma once

// The main() of every app test program: a private session bus and a private
// home before Qt starts, so nothing reaches the user's desktop, files or
// keyring, and the offscreen platform unless the test asks for another.

#include "support/keyring.hpp"
#include "support/provider_env.hpp"
#include "support/temp_dir.hpp"

#include <QApplication>
#include <QTest>

namespace orvanta::test {

// Everything the app could touch lives under one temporary directory.
struct AppTestEnvironment
{
    PrivateBus bus;
    TempDir root;
    ScopedEnv bus_address{"DBUS_SESSION_BUS_ADDRESS", bus.address().c_str()};
    ScopedEnv home{"HOME", root.path().c_str()};
    ScopedEnv state{"XDG_STATE_HOME", nullptr}; // the window's place, kept under HOME
    ScopedEnv runtime{"XDG_RUNTIME_DIR", (bus.home().path() / "run").c_str()};
    ScopedEnv orvanta_home{"ORVANTA_HOME", (root.path() / "orvanta").c_str()};
    ScopedEnv secrets{"ORVANTA_SECRET_STORE", "file"};
    ProviderEnv providers;
};

} // namespace orvanta::test

// Lets QCOMPARE print the two strings it compared. Qt Test finds a type's
// printer by argument-dependent lookup, hence the namespace.
namespace std {
inline char* toString(const std::string& text)
{
    return QTest::toString(QString::fromStdString(text));
}
} // namespace std

#define ORVANTA_APP_TEST_MAIN(TestClass)                                                                     \
    int main(int argc, char** argv)                                                                          \
    {                                                                                                        \
        orvanta::test::AppTestEnvironment environment;                                                       \
        QApplication app(argc, argv);                                                                        \
        TestClass test;                                                                                      \
        return QTest::qExec(&test, argc, argv);                                                              \
    }
