// "Check for Updates…" against release feeds served on 127.0.0.1, and the
// About text.

#include "app_test_main.hpp"
#include "fakes/fake_server.hpp"
#include "stand_ins.hpp"
#include "theme.hpp"
#include "updater.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <optional>

using namespace orvanta;
using Outcome = Updater::Outcome;

namespace {

// Upper bound for a check or a dialog to settle; the time-limit test brings the updater's own
// limit well under this.
constexpr int waitMs = 10000;

// Wraps the given items in an RSS 2.0 channel that declares the "up" namespace prefix, which
// item() uses on its enclosure attribute.
std::string feed(const std::string& items)
{
    return "<?xml version='1.0' encoding='utf-8'?>\n"
           "<rss version='2.0' "
           "xmlns:up='https://updates.orvanta.example/ns'><channel><title>Orvanta</title>" +
           items + "</channel></rss>";
}

// One release item: a title, a link that serves as the release page, and an enclosure whose
// up:shortVersionString carries the version.
std::string item(const std::string& version, const std::string& link)
{
    return "<item><title>Orvanta " + version + "</title><link>" + link +
           "</link><enclosure url='https://downloads.orvanta.example/orvanta.tar.gz' "
           "up:shortVersionString='" +
           version + "' length='1024' type='application/gzip'/></item>";
}

// A 200 reply with the RSS content type, as the feed tests script it on the fake server.
test::Reply rss(std::string body)
{
    return test::Reply(200, std::move(body), "application/rss+xml");
}

// The two arguments of Updater::finished: how the check ended and the message it showed.
struct Answer
{
    Outcome outcome;
    QString text;
};

// Runs one check from the Help menu's entry point and waits for its answer.
std::optional<Answer> check()
{
    // The spy is attached before the check starts, so it also catches a finished signal that comes
    // while checkForUpdates is still running.
    QSignalSpy spy(&Updater::instance(), &Updater::finished);
    checkForUpdates(nullptr);
    // Yields nullopt if finished never arrives within waitMs, so callers can fail on that with
    // QVERIFY(answer).
    if (!QTest::qWaitFor([&] { return !spy.isEmpty(); }, waitMs)) return std::nullopt;
    // Only the first emission is read; aSecondCheckJoinsTheRunningOne checks that one check emits
    // once.
    return Answer{spy[0][0].value<Outcome>(), spy[0][1].toString()};
}

// The update dialogs on screen or not yet deleted.
qsizetype messageBoxes()
{
    // Counts QMessageBox windows among the top-level widgets, including closed ones that are not
    // deleted yet.
    qsizetype count = 0;
    for (auto* widget : QApplication::topLevelWidgets())
        count += qobject_cast<QMessageBox*>(widget) != nullptr;
    return count;
}

} // namespace

class UpdaterTest : public QObject
{
    Q_OBJECT

  private slots:
    // First, while no check has run yet in this process.
    void madeByTheFirstCheckOnly()
    {
        // Qt runs the slots in declaration order, so this slot runs before any check and no
        // Updater may exist yet.
        QVERIFY(!Updater::existing());
        QVERIFY(qApp->findChildren<Updater*>().isEmpty());
        test::TempDir empty;
        // With no feed variable and an empty resources folder, the check has no address and fails
        // at once, though it still opens a dialog.
        test::ScopedEnv noFeed("ORVANTA_UPDATE_FEED", nullptr);
        test::ScopedEnv resources("ORVANTA_RESOURCES", empty.path().c_str());

        checkForUpdates(nullptr);
        auto* first = Updater::existing();
        QVERIFY(first);
        // QPointer becomes null once the dialog is deleted, which lets the test see the first
        // dialog go away.
        QPointer<QMessageBox> firstDialog = first->dialog();
        QVERIFY(firstDialog);

        // A second check reuses the same Updater: the same pointer comes back and qApp still has
        // exactly one Updater child.
        checkForUpdates(nullptr);
        QCOMPARE(Updater::existing(), first);
        QCOMPARE(qApp->findChildren<Updater*>().size(), 1);
        // Only the latest check's dialog stays.
        QTRY_VERIFY_WITH_TIMEOUT(firstDialog.isNull(), waitMs);
        QVERIFY(first->dialog());
    }

    void versionsCompareAsNumbersOfAnyLength()
    {
        // A 10000-digit number cannot fit any integer type, so these cases need the comparison to
        // work on the digit strings themselves.
        const QString huge = "1" + QString(9999, u'0');
        const QString hugePlusOne = "1" + QString(9998, u'0') + "1";
        // order is the sign of a against b. Missing parts count as zero ("1.2" = "1.2.0"), leading
        // zeros and outer spaces are ignored, a suffix such as beta ranks below the plain release
        // but above 1.1.9, rc ranks above beta, hyphen and case do not matter, and "" equals "0".
        const struct
        {
            QString a, b;
            int order;
        } cases[] = {
            {"1.10", "1.9", 1},
            {"1.2", "1.2.0", 0},
            {"1.2.0.0", "1.2", 0},
            {"0.2.6", "0.2.10", -1},
            {"2", "10", -1},
            {"01.002", "1.2", 0},
            {" 1.2 ", "1.2", 0},
            {"1.2-beta", "1.2", -1},
            {"1.2-beta", "1.1.9", 1},
            {"1.2-beta2", "1.2-beta10", -1},
            {"1.2-rc1", "1.2-beta3", 1},
            {"1.2beta", "1.2-BETA", 0},
            {"1.2.x", "1.2", -1},
            {huge, "9.9", 1},
            {huge, "000" + huge, 0},
            {huge, hugePlusOne, -1},
            {huge + ".1", huge, 1},
            {"1.2-" + hugePlusOne, "1.2-" + huge, 1},
            {"", "0", 0},
            {"banana", "0.0.1", -1},
        };
        // Maps std::weak_ordering to -1, 0 or 1 so it can be compared with each case's order.
        const auto sign = [](std::weak_ordering order) { return order < 0 ? -1 : order > 0 ? 1 : 0; };
        for (const auto& [a, b, order] : cases) {
            // Each label is cut to 20 characters a side so that the huge versions do not flood a
            // failure message.
            const auto label = qPrintable(a.left(20) + " vs " + b.left(20));
            QVERIFY2(sign(compareVersions(a, b)) == order, label);
            // Swapping the arguments must flip the sign, so each case checks both directions.
            QVERIFY2(sign(compareVersions(b, a)) == -order, label);
        }
    }

    // Each case is a feed and the version and page that parseFeed should pick from it.
    void takesTheNewestReleaseOfTheFeed()
    {
        const struct
        {
            const char* name;
            std::string xml;
            QString version;
            QString page;
        } cases[] = {
            {"newest wherever it stands",
             feed(item("1.9", "https://orvanta.example/1.9") + item("1.10", "https://orvanta.example/1.10") +
                  item("1.2", "https://orvanta.example/1.2")),
             "1.10", "https://orvanta.example/1.10"},
            {"the short version over the plain one",
             feed("<item><link>https://orvanta.example/r</link><enclosure url='https://orvanta.example/f' "
                  "up:version='412' up:shortVersionString='2.1'/></item>"),
             "2.1", "https://orvanta.example/r"},
            {"version elements of the item, in any namespace, and the enclosure without a link",
             "<rss version='2.0'><channel><item xmlns:u='urn:x-updates'><u:version> 3.0 </u:version>"
             "<enclosure url='https://orvanta.example/3.0.tar.gz'/></item></channel></rss>",
             "3.0", "https://orvanta.example/3.0.tar.gz"},
            {"items with no version passed over",
             feed("<item><link>https://orvanta.example/x</link></item>" +
                  item("1.0", "https://orvanta.example/1")),
             "1.0", "https://orvanta.example/1"},
        };
        for (const auto& [name, xml, version, page] : cases) {
            const auto release = parseFeed(QByteArray::fromStdString(xml));
            // On failure the message includes parseFeed's error text, which is read only when the
            // result holds no release.
            QVERIFY2(release, qPrintable(QString(name) + ": " + (release ? QString() : release.error())));
            QCOMPARE(release->version, version);
            QCOMPARE(release->page, QUrl(page));
        }
    }

    void saysWhenUpToDate()
    {
        test::FakeServer server;
        test::ScopedEnv address("ORVANTA_UPDATE_FEED", server.url("/appcast.xml").c_str());
        // Both the current version and an older one count as up to date, and in both cases the
        // message names the running version, not the feed's.
        for (const auto& version : {currentVersion().toStdString(), std::string("0.0.1")}) {
            server.script({rss(feed(item(version, "https://orvanta.example/old")))});

            const auto answer = check();
            QVERIFY(answer);
            QCOMPARE(answer->outcome, Outcome::upToDate);
            QCOMPARE(answer->text,
                     "You're up to date.\nOrvanta " + currentVersion() + " is the newest version.");
            // Each check sends one request, to the configured path, with a User-Agent that carries
            // the running version.
            const auto sent = server.requests().back();
            QCOMPARE(sent.path, std::string("/appcast.xml"));
            QCOMPARE(sent.header("User-Agent"), "orvanta/" + currentVersion().toStdString());
        }
        QCOMPARE(server.requests().size(), std::size_t(2));
    }

    void offersANewerVersionsPage()
    {
        test::FakeServer server;
        server.script({rss(feed(item("0.1", "https://orvanta.example/0.1") +
                                item("99.0", "https://orvanta.example/releases/99.0")))});
        // Here the feed address is the server's root URL, with no path.
        test::ScopedEnv address("ORVANTA_UPDATE_FEED", server.url().c_str());

        const auto answer = check();
        QVERIFY(answer);
        QCOMPARE(answer->outcome, Outcome::available);
        QCOMPARE(answer->text, "Orvanta 99.0 is available — you have " + currentVersion() + ".");

        auto* dialog = Updater::instance().dialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->text(), answer->text);
        QVERIFY(dialog->isVisible());
        // The dialog is shown without being modal.
        QVERIFY(!dialog->isModal());
        QAbstractButton* download = nullptr;
        for (auto* button : dialog->buttons())
            if (button->text() == "Open Download Page") download = button;
        QVERIFY(download);

        // The Opener takes https URLs in place of the system handler, so clicking opens no
        // browser; the handler is removed again so later tests do not see it.
        test::Opener opener;
        QDesktopServices::setUrlHandler("https", &opener, "open");
        download->click();
        QDesktopServices::unsetUrlHandler("https");
        QCOMPARE(opener.opened, QList<QUrl>{QUrl("https://orvanta.example/releases/99.0")});
    }

    // A 10000-digit version is still offered, but the message must stay under 200 characters.
    void offersAVersionOfAbsurdLengthInShort()
    {
        const std::string huge = "1" + std::string(9999, '0');
        test::FakeServer server;
        server.script({rss(feed(item(huge, "https://orvanta.example/huge")))});
        test::ScopedEnv address("ORVANTA_UPDATE_FEED", server.url().c_str());

        const auto answer = check();
        QVERIFY(answer);
        QCOMPARE(answer->outcome, Outcome::available);
        QVERIFY2(answer->text.size() < 200, qPrintable(answer->text.left(200)));
    }

    void refusesADownloadLinkThatIsNoWebAddress()
    {
        test::FakeServer server;
        test::ScopedEnv address("ORVANTA_UPDATE_FEED", server.url().c_str());
        // A script URL, a file URL and a relative path all count as not a web address, so each
        // gives a failure that names the offered version.
        for (const char* link : {"javascript:alert(1)", "file:///etc/passwd", "/releases/99.0"}) {
            server.script({rss(
                feed("<item><link>" + std::string(link) + "</link><up:version>99.0</up:version></item>"))});

            const auto answer = check();
            QVERIFY(answer);
            QCOMPARE(answer->outcome, Outcome::failed);
            QCOMPARE(
                answer->text,
                QString("The update feed offers Orvanta 99.0, but its download link is not a web address."));
            // The failure dialog has only the Close button, because there is no page to open.
            QCOMPARE(Updater::instance().dialog()->buttons().size(), 1); // Close only, nothing to open
        }
    }

    // The XML and HTTP cases match only a prefix, because the parser's or the network's own detail
    // follows it.
    void saysWhyTheFeedIsUnusable()
    {
        const struct
        {
            std::string body;
            int status;
            QString says;
        } cases[] = {
            {"Release notes: none", 200, "The update feed is not valid XML: "},
            {"<rss><channel><item><title>cut short", 200, "The update feed is not valid XML: "},
            {"<html><body>Moved</body></html>", 200, "The update feed is not an RSS feed."},
            {feed(""), 200, "The update feed lists no releases."},
            {feed("<item><title>Orvanta</title><link>https://orvanta.example</link>"
                  "<enclosure url='https://orvanta.example/f' version='2.0'/></item>"),
             200, "No release in the update feed gives its version."},
            {"gone", 404, "Orvanta couldn't read the update feed: "},
        };
        test::FakeServer server;
        test::ScopedEnv address("ORVANTA_UPDATE_FEED", server.url().c_str());
        for (const auto& [body, status, says] : cases) {
            server.script({test::Reply(status, body, "application/rss+xml")});

            const auto answer = check();
            QVERIFY(answer);
            QCOMPARE(answer->outcome, Outcome::failed);
            QVERIFY2(answer->text.startsWith(says), qPrintable(answer->text));
            // Every unusable feed is reported in a dialog with the warning icon.
            QCOMPARE(Updater::instance().dialog()->icon(), QMessageBox::Warning);
        }
    }

    void saysWhenTheFeedIsUnreachable()
    {
        int port = 0;
        {
            // The server is started only to get a port and is then destroyed, so nothing is
            // listening there when the check connects.
            test::FakeServer gone;
            port = gone.port();
        }
        const auto address = "http://127.0.0.1:" + std::to_string(port) + "/appcast.xml";
        test::ScopedEnv feedAddress("ORVANTA_UPDATE_FEED", address.c_str());

        const auto answer = check();
        QVERIFY(answer);
        QCOMPARE(answer->outcome, Outcome::failed);
        QCOMPARE(answer->text, QString("Orvanta couldn't read the update feed: Connection refused."));
    }

    void findsTheFeedAddressInTheEnvironmentOrTheResources()
    {
        test::FakeServer server;
        // A handler, unlike a script, answers every request in the same way, so a case may send
        // any number of requests.
        server.handle(
            [](const test::ReceivedRequest&) { return rss(feed(item("0.0.1", "https://o.example"))); });
        // A blank first line means not configured even when a URL follows on the next line, so
        // only the first line is read; that line is trimmed; the variable wins over the file; and
        // a non-web address fails before any request is sent.
        const struct
        {
            const char* name;
            std::optional<std::string> variable;
            std::optional<std::string> file; // update-feed.url in the resources
            QString says;                    // empty: the feed was read
        } cases[] = {
            {"nowhere", std::nullopt, std::nullopt, "Updates are not configured for this copy of Orvanta."},
            {"a blank file", std::nullopt, "  \n" + server.url(),
             "Updates are not configured for this copy of Orvanta."},
            {"the file's first line", std::nullopt, " " + server.url() + " \nhttp://127.0.0.1:1/\n", ""},
            {"the variable before the file", server.url(), "http://127.0.0.1:1/", ""},
            {"a file address", "file:///etc/passwd", std::nullopt,
             "The update feed's address is not a web address: file:///etc/passwd"},
            {"no address at all", "not an address", std::nullopt,
             "The update feed's address is not a web address: not an address"},
        };
        for (const auto& [name, variable, file, says] : cases) {
            test::TempDir resources;
            if (file) test::write_file(resources / "update-feed.url", *file);
            test::ScopedEnv resourcesAt("ORVANTA_RESOURCES", resources.path().c_str());
            test::ScopedEnv address("ORVANTA_UPDATE_FEED", variable ? variable->c_str() : nullptr);
            // Comparing the request count with this value shows whether the check reached the
            // server at all.
            const auto before = server.requests().size();

            const auto answer = check();
            QVERIFY2(answer, name);
            if (says.isEmpty()) {
                // The served feed offers only 0.0.1, so a feed that was read gives upToDate.
                QVERIFY2(answer->outcome == Outcome::upToDate, qPrintable(name + (": " + answer->text)));
                QCOMPARE(server.requests().size(), before + 1);
            } else {
                QCOMPARE(answer->outcome, Outcome::failed);
                QCOMPARE(answer->text, says);
                QCOMPARE(server.requests().size(), before);
            }
        }
    }

    void stopsReadingAnOversizedFeed()
    {
        test::FakeServer server;
        // The reply body never ends, so only the updater's size cap stops the download.
        server.script({rss({}).endless()});
        test::ScopedEnv address("ORVANTA_UPDATE_FEED", server.url().c_str());

        const auto answer = check();
        QVERIFY(answer);
        QCOMPARE(answer->outcome, Outcome::failed);
        QCOMPARE(answer->text, QString("The update feed is too large: over 1 MiB."));
        // abandoned() counts replies the server could not finish; waiting for 1 shows that the
        // updater dropped the connection and did not keep reading.
        QTRY_COMPARE_WITH_TIMEOUT(server.abandoned(), std::size_t(1), waitMs);
    }

    void givesUpOnAFeedThatTakesTooLong()
    {
        // A trickle of bytes keeps the connection busy, so only a limit on
        // the whole request ends it.
        test::FakeServer server;
        // The 30 s trickle outlasts the 300 ms limit set below, which the message reports as "0.3
        // seconds".
        server.script({rss(feed(item("0.0.1", "https://o.example"))).stalled(std::chrono::seconds(30))});
        test::ScopedEnv address("ORVANTA_UPDATE_FEED", server.url().c_str());
        Updater::instance().setTimeLimit(std::chrono::milliseconds(300));

        const auto answer = check();
        QVERIFY(answer);
        QCOMPARE(answer->outcome, Outcome::failed);
        QCOMPARE(answer->text, QString("The update feed didn't answer within 0.3 seconds."));
        QTRY_COMPARE_WITH_TIMEOUT(server.abandoned(), std::size_t(1), waitMs);
    }

    void aSecondCheckJoinsTheRunningOne()
    {
        test::FakeServer server;
        // The first reply is delayed 300 ms, so the first check is still running when the second
        // starts; the second scripted reply is never requested.
        server.script({rss(feed(item("0.0.1", "https://o.example"))).stalled(std::chrono::milliseconds(300)),
                       rss(feed(item("0.0.1", "https://o.example")))});
        test::ScopedEnv address("ORVANTA_UPDATE_FEED", server.url().c_str());
        auto& updater = Updater::instance();
        QSignalSpy spy(&updater, &Updater::finished);

        checkForUpdates(nullptr);
        QVERIFY(updater.checking());
        checkForUpdates(nullptr);
        QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 1, waitMs);
        // This extra wait leaves time for a second finished signal to show up if the joined check
        // emitted one.
        QTest::qWait(100);
        QCOMPARE(spy.size(), 1);
        QCOMPARE(server.requests().size(), std::size_t(1));
        QCOMPARE(messageBoxes(), 1);
    }

    void aboutNamesTheVersionAndCreditsTheFont()
    {
        // The credit names whoever the font's own licence file names.
        const auto resources = Theme::resources();
        QVERIFY(resources);
        QFile licence(QDir(*resources).filePath("OFL.txt"));
        QVERIFY(licence.open(QIODevice::ReadOnly));
        // The holder comes from the first line of the licence file that ships with the resources.
        auto holder = QString::fromUtf8(licence.readLine()).trimmed();
        QVERIFY(holder.startsWith("Copyright "));
        holder = holder.mid(10).section(" (", 0, 0);

        const auto about = aboutText();
        QVERIFY(about.startsWith("Orvanta " + currentVersion() + "\n"));
        QVERIFY2(about.contains("Pixel font: Pixelify Sans, © " + holder + ", SIL Open Font License 1.1"),
                 qPrintable(about));
    }

    // Runs after every test slot: it restores the 15 s limit that givesUpOnAFeedThatTakesTooLong
    // lowered, closes the dialog, and waits until no message box is left, so the next test's
    // counts start at zero.
    void cleanup()
    {
        if (auto* updater = Updater::existing()) {
            updater->setTimeLimit(std::chrono::seconds(15));
            if (auto* dialog = updater->dialog()) dialog->close();
        }
        QTRY_COMPARE_WITH_TIMEOUT(messageBoxes(), 0, waitMs);
    }
};

ORVANTA_APP_TEST_MAIN(UpdaterTest)
#include "updater_test.moc"
