#include "app_test_main.hpp"
#include "desktop.hpp"
#include "stand_ins.hpp"
#include "support/process.hpp"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QUrl>

#include <filesystem>
#include <optional>
#include <utility>

using orvanta::desktop::SingleInstance;
using orvanta::test::BusConnection;
using orvanta::test::FileManager;
using orvanta::test::NotificationServer;
using orvanta::test::ScopedEnv;
using orvanta::test::SettingsPortal;
using Role = SingleInstance::Role;

namespace {

// The limit for every QTRY wait here; passing cases finish as soon as the condition holds.
constexpr int waitMs = 5000;
// Used as the single-instance bus name, and expected back as the notification icon and
// desktop-entry hint.
const QString appId = QStringLiteral("app.orvanta.Orvanta");
const QString appPath = QStringLiteral("/app/orvanta/Orvanta");

bool isOwned(const QString& name)
{
    // A blocking round trip to the bus daemon on the test's own session connection, so the answer
    // reflects everything that connection sent earlier.
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(name).value();
}

// Owns the app's name but never answers, like an instance that hangs. One
// that leaves gives the name up as it is called, like an instance quitting
// at that very moment.
class SilentOwner : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
  public:
    // The name is taken on a connection of its own, so a SingleInstance on another connection sees
    // an owner that is a different client.
    explicit SilentOwner(bool leaves) : leaves_(leaves)
    {
        // Fails if another client already holds the name; tests check isServing before relying on
        // it.
        serving_ = connection_.serve(appId, appPath, this);
    }

    bool isServing() const { return serving_; }

  public slots:
    // Both methods take the call and never answer, so the caller's wait, not this object, decides
    // what happens next.
    void Activate(const QVariantMap&) { ignore(); }
    void Open(const QStringList&, const QVariantMap&) { ignore(); }

  private:
    void ignore()
    {
        // With a delayed reply, Qt sends no automatic answer when the slot returns, and no answer
        // is ever sent later.
        setDelayedReply(true);
        // connection() is the one the call arrived on, connection_, so the name is released while
        // the caller is still waiting on it.
        if (leaves_) connection().unregisterService(appId);
    }

    BusConnection connection_;
    bool leaves_;
    bool serving_ = false;
};

} // namespace

class DesktopTest : public QObject
{
    Q_OBJECT

  private slots:
    // From here on QDesktopServices hands every file: URL to opener_'s open slot, so fallbacks are
    // recorded and no real program is started.
    void initTestCase() { QDesktopServices::setUrlHandler(QStringLiteral("file"), &opener_, "open"); }
    void cleanupTestCase() { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    // Each test then sees only the URLs its own calls opened.
    void init() { opener_.opened.clear(); }

    // Every instance's connection is closed by now; the next test starts
    // once the bus has freed the name.
    void cleanup() { QTRY_VERIFY_WITH_TIMEOUT(!isOwned(appId), waitMs); }

    void notifyReachesTheServerAsSent()
    {
        // Built with no arguments, the server's capabilities are its defaults; the escaping test
        // below passes its own.
        NotificationServer server;
        QVERIFY(server.isServing());

        orvanta::desktop::notify(QStringLiteral("Subtitles ready"), QStringLiteral("« Été » has subtitles"));

        QTRY_COMPARE_WITH_TIMEOUT(server.received().size(), 1, waitMs);
        const auto& sent = server.received().first();
        QCOMPARE(sent.appName, QStringLiteral("Orvanta"));
        // A replaces id of 0 asks for a new notification, and -1 below leaves the expiry to the
        // server.
        QCOMPARE(sent.replacesId, 0u);
        QCOMPARE(sent.appIcon, appId);
        QCOMPARE(sent.summary, QStringLiteral("Subtitles ready"));
        QCOMPARE(sent.body, QStringLiteral("« Été » has subtitles"));
        QCOMPARE(sent.actions, (QStringList{QStringLiteral("default"), QStringLiteral("Open Orvanta")}));
        QCOMPARE(sent.hints, (QVariantMap{{QStringLiteral("desktop-entry"), appId},
                                          {QStringLiteral("suppress-sound"), true}}));
        QCOMPARE(sent.expireTimeout, -1);
    }

    void markupIsEscaped()
    {
        // The second case shows text that already holds an entity is escaped again, not
        // recognised; quotes and accented letters pass unchanged, and empty stays empty.
        const std::pair<QString, QString> cases[] = {
            {"Tom & Jerry <1>.mkv", "Tom &amp; Jerry &lt;1&gt;.mkv"},
            {"&amp; already.mkv", "&amp;amp; already.mkv"},
            {"<b>bold</b>", "&lt;b&gt;bold&lt;/b&gt;"},
            {"'quotes' \"and\" Été.mkv", "'quotes' \"and\" Été.mkv"},
            {"", ""},
        };
        // Structured bindings are named text and want so QCOMPARE prints both strings through the
        // toString overload in the header.
        for (const auto& [text, want] : cases) QCOMPARE(orvanta::desktop::escapeMarkup(text), want);
    }

    // Only a server that reads markup gets it escaped; the others would show
    // the entities as they are.
    void bodyIsEscapedForServersThatReadMarkup_data()
    {
        // Only the presence of "body-markup" differs between the two rows.
        QTest::addColumn<QStringList>("capabilities");
        QTest::addColumn<QString>("body");
        QTest::newRow("markup") << QStringList{"body", "body-markup", "actions"}
                                << QStringLiteral("Tom &amp; Jerry &lt;1&gt;.mkv");
        QTest::newRow("plain text") << QStringList{"body", "actions"}
                                    << QStringLiteral("Tom & Jerry <1>.mkv");
    }

    void bodyIsEscapedForServersThatReadMarkup()
    {
        QFETCH(QStringList, capabilities);
        QFETCH(QString, body);
        // The server reports exactly these capabilities, so the app must ask for them before
        // choosing how to encode the body.
        NotificationServer server(capabilities);
        QVERIFY(server.isServing());
        orvanta::desktop::notify(QStringLiteral("Subtitles ready"), QStringLiteral("Tom & Jerry <1>.mkv"));
        QTRY_COMPARE_WITH_TIMEOUT(server.received().size(), 1, waitMs);
        QCOMPARE(server.received().first().body, body);
    }

    // A click on one of the app's notifications is the app's to answer; other
    // apps' notifications and their other actions come on the same signal.
    void aClickOnTheAppsNotificationIsReported()
    {
        NotificationServer server;
        QVERIFY(server.isServing());
        // The one shared Notifications object, so the spy sees clicks whatever connection the app
        // used to send.
        auto& notifications = orvanta::desktop::Notifications::instance();
        QSignalSpy clicked(&notifications, &orvanta::desktop::Notifications::clicked);
        orvanta::desktop::notify(QStringLiteral("Subtitles ready"), QStringLiteral("a.mkv"));
        QTRY_COMPARE_WITH_TIMEOUT(server.received().size(), 1, waitMs);

        // Sent on the connection that answered Notify, so they arrive after
        // the answer that told the app its notification's id.
        server.invoke(7, QStringLiteral("default")); // not the app's
        server.invoke(1, QStringLiteral("reply"));
        server.invoke(1, QStringLiteral("default"));
        QTRY_COMPARE_WITH_TIMEOUT(clicked.size(), 1, waitMs);
        // A short settle, then the count is checked again, so a second, late emission for the
        // ignored calls would still fail the test.
        QTest::qWait(100);
        QCOMPARE(clicked.size(), 1);
    }

    void notifyWithoutServerIsLostQuietly()
    {
        // No server owns the notifications name yet, so this call has nobody to reach.
        orvanta::desktop::notify(QStringLiteral("lost"), QString());
        // A round trip on the same connection: the bus has routed the first
        // notification (to nobody) before the server below takes the name.
        QVERIFY(!isOwned(QStringLiteral("org.freedesktop.Notifications")));

        // Taking the name only now proves the earlier notification was not queued and delivered
        // late: exactly one, "shown", must arrive.
        NotificationServer server;
        QVERIFY(server.isServing());
        orvanta::desktop::notify(QStringLiteral("shown"), QString());

        QTRY_COMPARE_WITH_TIMEOUT(server.received().size(), 1, waitMs);
        QCOMPARE(server.received().first().summary, QStringLiteral("shown"));
    }

    void showInFolderSelectsTheFileAndOpensNothingElse()
    {
        {
            // Scoped so the manager leaves the bus before the second call below.
            FileManager manager;
            QVERIFY(manager.isServing());
            orvanta::desktop::showInFolder(QStringLiteral("/videos/Été 2024/the film.mkv"));
            QTRY_COMPARE_WITH_TIMEOUT(manager.received().size(), 1, waitMs);
            // The path arrives as a single percent-encoded file URI, UTF-8 bytes and spaces
            // included.
            QCOMPARE(manager.received().first().uris,
                     QStringList{QStringLiteral("file:///videos/%C3%89t%C3%A9%202024/the%20film.mkv")});
            // The app passes an empty startup id.
            QCOMPARE(manager.received().first().startupId, QString());
        }
        // Answers come back in order: once this one falls back, the answer to
        // the first call has been handled, and it opened nothing.
        orvanta::desktop::showInFolder(QStringLiteral("/music/song.mkv"));
        // The folder, not the file, is opened on fallback; the list must hold only this one URL,
        // so the first call opened nothing.
        QTRY_COMPARE_WITH_TIMEOUT(opener_.opened, QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/music"))},
                                  waitMs);
    }

    void showInFolderFallsBackToTheFolder_data()
    {
        QTest::addColumn<bool>("managerRuns");
        QTest::newRow("no file manager") << false;
        QTest::newRow("file manager fails") << true;
    }

    void showInFolderFallsBackToTheFolder()
    {
        QFETCH(bool, managerRuns);
        std::optional<FileManager> manager;
        // When empty, no file manager is on the bus at all; otherwise one that answers every call
        // with an error.
        if (managerRuns) manager.emplace(FileManager::Answer::Error);

        orvanta::desktop::showInFolder(QStringLiteral("/videos/Été 2024/the film.mkv"));

        // In both rows the parent folder is opened as a plain local file URL.
        QTRY_COMPARE_WITH_TIMEOUT(
            opener_.opened, QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/videos/Été 2024"))}, waitMs);
    }

    void laterInstanceHandsOver_data()
    {
        // files is what the second instance starts with; requests is what the primary is expected
        // to emit, in order.
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QList<QStringList>>("requests");
        const QStringList plain{QStringLiteral("/videos/b.mkv"), QStringLiteral("/videos/a.mkv")};
        const QStringList awkward{QStringLiteral("/videos/Été 2024/a b.mkv"),
                                  QStringLiteral("/videos/100%#1?.mkv")};
        const QStringList activate{QStringLiteral("activate")};
        // The files are given out of alphabetical order to show they are passed on in the order
        // given.
        QTest::newRow("two files") << plain
                                   << QList<QStringList>{QStringList{QStringLiteral("open")} + plain,
                                                         activate};
        // Spaces, accents and the URI-reserved % # ? must survive the trip as exact paths.
        QTest::newRow("encoded names")
            << awkward << QList<QStringList>{QStringList{QStringLiteral("open")} + awkward, activate};
        // With no files, only the activate request arrives.
        QTest::newRow("no files") << QStringList{} << QList<QStringList>{activate};
    }

    void laterInstanceHandsOver()
    {
        QFETCH(QStringList, files);
        QFETCH(QList<QStringList>, requests);
        QList<QStringList> received;
        // Two separate connections, so the bus sees two clients competing for one name as two app
        // processes would.
        BusConnection firstBus, secondBus;
        SingleInstance first(firstBus.bus()), second(secondBus.bus());
        // Connected before start; the primary's own file at start still produces no request, as
        // the expected lists show.
        connectRequests(first, received);

        // The first to start takes the name and becomes the primary.
        QCOMPARE(first.start({QStringLiteral("/videos/own.mkv")}), Role::Primary);
        // The second finds the name taken, passes its files to the primary and reports it handed
        // over.
        QCOMPARE(second.start(files), Role::HandedOver);

        QTRY_COMPARE_WITH_TIMEOUT(received, requests, waitMs);
    }

    void primaryServesTheApplicationInterface_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariantList>("arguments");
        QTest::addColumn<QList<QStringList>>("requests");
        const QVariantMap none;
        const QStringList activate{QStringLiteral("activate")};
        // Only file: URIs are kept, decoded to paths; the https one is dropped.
        QTest::newRow("open keeps local files")
            << QStringLiteral("Open")
            << QVariantList{QStringList{QStringLiteral("https://example.com/a.mkv"),
                                        QStringLiteral("file:///videos/b%20c.mkv"),
                                        QStringLiteral("file:///d.mkv")},
                            none}
            << QList<QStringList>{QStringList{QStringLiteral("open"), QStringLiteral("/videos/b c.mkv"),
                                              QStringLiteral("/d.mkv")},
                                  activate};
        QTest::newRow("open with nothing local")
            << QStringLiteral("Open")
            << QVariantList{QStringList{QStringLiteral("https://example.com/a.mkv")}, none}
            << QList<QStringList>{activate};
        // Activate alone asks only to be shown.
        QTest::newRow("activate") << QStringLiteral("Activate") << QVariantList{none}
                                  << QList<QStringList>{activate};
        // ActivateAction must still answer without error though it triggers no request.
        QTest::newRow("action") << QStringLiteral("ActivateAction")
                                << QVariantList{QStringLiteral("quit"), QVariantList{}, none}
                                << QList<QStringList>{};
    }

    void primaryServesTheApplicationInterface()
    {
        QFETCH(QString, method);
        QFETCH(QVariantList, arguments);
        QFETCH(QList<QStringList>, requests);
        QList<QStringList> received;
        BusConnection instanceBus, callerBus;
        SingleInstance instance(instanceBus.bus());
        connectRequests(instance, received);
        QCOMPARE(instance.start({}), Role::Primary);

        // The call is built by hand so each method and argument list reaches the instance exactly
        // as another program would send it.
        QDBusMessage call = QDBusMessage::createMethodCall(
            appId, appPath, QStringLiteral("org.freedesktop.Application"), method);
        call.setArguments(arguments);
        // Asynchronous, so this thread's event loop keeps running and can serve the call it sends
        // to its own instance.
        const QDBusPendingCall pending = callerBus.bus().asyncCall(call);

        QTRY_VERIFY_WITH_TIMEOUT(pending.isFinished(), waitMs);
        // Every row must get a reply, not an error, whatever it asked for.
        QVERIFY2(!pending.isError(), qPrintable(pending.error().message()));
        QCOMPARE(received, requests);
    }

    void theDesktopCanAskForStillness()
    {
        // Waits long for an answer that should come, briefly for one that should not.
        const auto asked = [](bool animations, bool serve) {
            // The portal exists only when serve is true and leaves the bus when the lambda
            // returns.
            std::optional<SettingsPortal> portal;
            if (serve) portal.emplace(animations);
            // A fresh context each time, destroyed on return, so a callback from an earlier case
            // cannot set a later still.
            QObject context;
            bool still = false;
            orvanta::desktop::whenAnimationsDisabled(&context, [&still] { still = true; });
            // Only a running portal that reports animations off should call back; the other cases
            // wait 300 ms to see that nothing comes.
            const bool expected = serve && !animations;
            return QTest::qWaitFor([&] { return still; }, expected ? 5000 : 300);
        };
        QVERIFY(!asked(true, false)); // no portal
        QVERIFY(asked(false, true));
        QVERIFY(!asked(true, true));
    }

    void theDesktopTellsItsTextScale()
    {
        QCOMPARE(orvanta::desktop::textScalingFactor(300), std::nullopt); // no portal
        {
            // Scoped so the next portal can take the same name after this one leaves.
            SettingsPortal portal(true, 1.25);
            QVERIFY(portal.isServing());
            QCOMPARE(orvanta::desktop::textScalingFactor(), std::optional(1.25));
        }
        SettingsPortal without(true);
        // A portal that gives no scale counts the same as no portal.
        QCOMPARE(orvanta::desktop::textScalingFactor(), std::nullopt);
    }

    void noBusMeansAlone()
    {
        // A connection by a name never connected is not connected, so start cannot reach any bus.
        SingleInstance instance(QDBusConnection(QStringLiteral("never connected")));
        // Without a bus the app runs by itself rather than failing.
        QCOMPARE(instance.start({QStringLiteral("/videos/a.mkv")}), Role::Alone);
    }

    void ownerThatDoesNotAnswer_data()
    {
        QTest::addColumn<bool>("ownerLeaves");
        QTest::addColumn<Role>("role");
        // A hanging owner leaves the app alone; an owner that drops the name while called lets the
        // app take it and become primary.
        QTest::newRow("owner hangs") << false << Role::Alone;
        QTest::newRow("owner quits meanwhile") << true << Role::Primary;
    }

    void ownerThatDoesNotAnswer()
    {
        QFETCH(bool, ownerLeaves);
        QFETCH(Role, role);
        SilentOwner owner(ownerLeaves);
        QVERIFY(owner.isServing());
        BusConnection bus;
        SingleInstance instance(bus.bus());

        // Times start so that an owner that never answers cannot keep the app from starting for
        // long.
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(instance.start({QStringLiteral("/videos/a.mkv")}), role);
        // Well below the bus's own 25 s limit on a call.
        QVERIFY2(clock.elapsed() < 10'000, qPrintable(QString::number(clock.elapsed())));
    }

    void autostartEntryLivesInTheConfigHome()
    {
        const QString home = QDir::homePath();
        // Only an absolute XDG_CONFIG_HOME is used; unset, empty and relative values all fall back
        // to .config under HOME, the temporary root here.
        const std::pair<const char*, QString> cases[] = {
            {"/tmp/elsewhere", "/tmp/elsewhere/autostart/app.orvanta.Orvanta.desktop"},
            {nullptr, home + "/.config/autostart/app.orvanta.Orvanta.desktop"},
            {"", home + "/.config/autostart/app.orvanta.Orvanta.desktop"},
            {"relative/config", home + "/.config/autostart/app.orvanta.Orvanta.desktop"},
        };
        for (const auto& [config, want] : cases) {
            // Scoped per iteration, so each case restores the variable before the next sets it.
            const ScopedEnv xdg("XDG_CONFIG_HOME", config);
            QCOMPARE(orvanta::desktop::autostartPath(), want);
        }
    }

    // The program path as an Exec line holds it, so that the launcher reads
    // back the very same path.
    void execLineQuotesTheProgram()
    {
        // Plain paths, accents included, stay unquoted; % is doubled, and a space or quote puts
        // the whole path in double quotes.
        const std::pair<QString, QString> cases[] = {
            {"/usr/bin/orvanta", "/usr/bin/orvanta"},
            {"/home/zoë/bin/orvanta", "/home/zoë/bin/orvanta"},
            {"/opt/My Apps/orvanta", "\"/opt/My Apps/orvanta\""},
            {"/opt/100%/orvanta", "/opt/100%%/orvanta"},
            {"/opt/it's/orvanta", "\"/opt/it's/orvanta\""},
            // Inside quotes a double quote, backtick, dollar sign or backslash
            // takes a backslash; the file's own escaping then doubles every
            // backslash.
            {"/opt/a$b`c\"d/orvanta", "\"/opt/a\\\\$b\\\\`c\\\\\"d/orvanta\""},
            {"/opt/back\\slash/orvanta", "\"/opt/back\\\\\\\\slash/orvanta\""},
        };
        for (const auto& [program, want] : cases) QCOMPARE(orvanta::desktop::execArgument(program), want);
    }

    void startAtLoginWritesAndRemovesTheEntry()
    {
        orvanta::test::TempDir config;
        // The folders do not exist yet, as on a fresh account.
        const ScopedEnv xdg("XDG_CONFIG_HOME", (config / "config").c_str());
        const auto entry = config / "config/autostart/app.orvanta.Orvanta.desktop";
        QVERIFY(!orvanta::desktop::startsAtLogin());

        // Enabling writes a complete entry with the program quoted for the Exec line and --hidden
        // appended.
        QVERIFY(orvanta::desktop::setStartAtLogin(true, "/opt/My Apps/orvanta"));
        QCOMPARE(QString::fromStdString(orvanta::test::read_file(entry)),
                 QStringLiteral("[Desktop Entry]\n"
                                "Type=Application\n"
                                "Name=Orvanta\n"
                                "Comment=Watches your folders and makes subtitles for new videos\n"
                                "Exec=\"/opt/My Apps/orvanta\" --hidden\n"
                                "Icon=app.orvanta.Orvanta\n"
                                "Terminal=false\n"));
        QVERIFY(orvanta::desktop::startsAtLogin());
        // desktop-file-validate, an external program, checks the result; success means exit status
        // 0 and nothing on stdout.
        const auto check = orvanta::test::run({"desktop-file-validate", entry.string()}, {});
        QVERIFY2(check.status == 0 && check.out.empty(), (check.out + check.err).c_str());

        // Written again for a program that moved, leaving nothing beside it.
        QVERIFY(orvanta::desktop::setStartAtLogin(true, "/usr/bin/orvanta"));
        // The program is now unquoted because its path needs no quoting.
        QVERIFY(orvanta::test::read_file(entry).find("\nExec=/usr/bin/orvanta --hidden\n") !=
                std::string::npos);
        // Hidden files are listed too, so a leftover temporary file beside the entry would be
        // caught.
        QCOMPARE(QDir((config / "config/autostart").c_str()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"app.orvanta.Orvanta.desktop"});

        QVERIFY(orvanta::desktop::setStartAtLogin(false, {}));
        QVERIFY(!std::filesystem::exists(entry));
        QVERIFY(!orvanta::desktop::startsAtLogin());
        // Disabling when no entry exists still succeeds.
        QVERIFY(orvanta::desktop::setStartAtLogin(false, {}));
    }

    void startAtLoginSaysWhyItCouldNot()
    {
        orvanta::test::TempDir config;
        const ScopedEnv xdg("XDG_CONFIG_HOME", config.path().c_str());
        // A file where the folder belongs.
        orvanta::test::write_file(config / "autostart", "");
        const auto written = orvanta::desktop::setStartAtLogin(true, "/usr/bin/orvanta");
        QVERIFY(!written);
        // The message starts with the exact path returned by autostartPath.
        QVERIFY2(written.error().startsWith("Couldn't write " + orvanta::desktop::autostartPath()),
                 qPrintable(written.error()));

        // A folder where the entry belongs.
        std::filesystem::remove(config / "autostart");
        // The non-empty folder cannot be removed as the entry was, so disabling fails.
        std::filesystem::create_directories(config / "autostart/app.orvanta.Orvanta.desktop/inside");
        const auto removed = orvanta::desktop::setStartAtLogin(false, {});
        QVERIFY(!removed);
        QVERIFY2(removed.error().startsWith("Couldn't remove "), qPrintable(removed.error()));
    }

  private:
    // What an instance is asked for, in order: {"open", paths...} or {"activate"}.
    static void connectRequests(SingleInstance& instance, QList<QStringList>& received)
    {
        // The lambdas hold received by reference; each test declares received before the instance,
        // so the instance, and its signals, go first.
        connect(&instance, &SingleInstance::openRequested, [&received](const QStringList& files) {
            received << QStringList{QStringLiteral("open")} + files;
        });
        connect(&instance, &SingleInstance::activateRequested,
                [&received] { received << QStringList{QStringLiteral("activate")}; });
    }

    // Collects every URL QDesktopServices was asked to open while registered as the file handler.
    orvanta::test::Opener opener_;
};

// Expands to main: environment first, then the QApplication, then the test run.
ORVANTA_APP_TEST_MAIN(DesktopTest)

#include "desktop_test.moc"
