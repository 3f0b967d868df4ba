// The tray icon as a desktop panel sees it. The program runs on an X server
// of its own (Xvfb) with a private session bus on which the test plays the
// tray's watcher; Qt then registers the icon's item there, and the test reads
// and clicks its menu over D-Bus the way a panel does.

#include "app_test_main.hpp"
#include "main_window.hpp"
#include "stand_ins.hpp"
#include "support/process.hpp"
#include "theme.hpp"
#include "tray.hpp"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDir>
#include <QFileDialog>
#include <QObject>
#include <QPainter>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <functional>

using namespace orvanta;
using namespace std::chrono_literals;

namespace {

constexpr int callLimitMs = 5000;

// Every call is asynchronous and waited for with the event loop running:
// the tray's objects are served by this very thread.
QDBusMessage call(const QDBusMessage& message)
{
    auto pending = QDBusConnection::sessionBus().asyncCall(message, callLimitMs);
    if (!QTest::qWaitFor([&] { return pending.isFinished(); }, callLimitMs + 1000)) return {};
    return pending.reply();
}

QVariant property(const QString& service, const QString& path, const QString& interface, const QString& name)
{
    auto get = QDBusMessage::createMethodCall(service, path, "org.freedesktop.DBus.Properties", "Get");
    get << interface << name;
    const auto reply = call(get);
    if (reply.type() != QDBusMessage::ReplyMessage) return {};
    return reply.arguments().value(0).value<QDBusVariant>().variant();
}

struct MenuItem
{
    int id = 0;
    QString label; // "-" for a separator
    bool enabled = true;
    QList<QStringList> shortcut;
};

MenuItem readItem(const QDBusArgument& argument)
{
    MenuItem item;
    QVariantMap properties;
    argument.beginStructure();
    argument >> item.id >> properties;
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child; // a menu of our own has no submenus
        argument >> child;
    }
    argument.endArray();
    argument.endStructure();
    item.label =
        properties.value("type").toString() == "separator" ? "-" : properties.value("label").toString();
    item.enabled = properties.value("enabled", true).toBool();
    if (properties.contains("shortcut"))
        item.shortcut = qdbus_cast<QList<QStringList>>(properties.value("shortcut"));
    return item;
}

// The app as the desktop sees it: its model, its window and tray icon, and
// the icon's item as the watcher was told of it.
struct Desk
{
    test::TempDir home;
    test::ScopedEnv orvantaHome{"ORVANTA_HOME", home.path().c_str()};
    AppModel model{std::nullopt, CoreOptions{.run_jobs = false, .watch_folders = false}};
    // Counted before the icon is made: the watcher answers from its own
    // thread, so the icon may be registered before the constructor returns.
    qsizetype registered;
    Presence presence;
    QString item;
    QString menuPath;

    Desk(test::StatusNotifierWatcher& watcher, bool withTray)
        : registered(watcher.items().size()), presence(model, withTray)
    {
        presence.windows().open();
        if (!withTray) return;
        if (!QTest::qWaitFor([&] { return watcher.items().size() > registered; }, callLimitMs)) return;
        item = watcher.items().value(registered);
        menuPath = property(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Menu")
                       .value<QDBusObjectPath>()
                       .path();
    }

    QList<MenuItem> menu() const
    {
        auto layout = QDBusMessage::createMethodCall(item, menuPath, "com.canonical.dbusmenu", "GetLayout");
        layout << 0 << -1 << QStringList();
        const auto reply = call(layout);
        if (reply.type() != QDBusMessage::ReplyMessage) return {};
        const auto root = reply.arguments().value(1).value<QDBusArgument>();
        QList<MenuItem> items;
        int id = 0;
        QVariantMap properties;
        root.beginStructure();
        root >> id >> properties;
        root.beginArray();
        while (!root.atEnd()) {
            QDBusVariant child;
            root >> child;
            items << readItem(child.variant().value<QDBusArgument>());
        }
        root.endArray();
        root.endStructure();
        return items;
    }

    QStringList labels() const
    {
        QStringList labels;
        for (const auto& entry : menu()) labels << entry.label;
        return labels;
    }

    QString status() const { return menu().value(0).label; }

    // Clicks the item labelled `label`, as a panel does.
    bool click(const QString& label) const
    {
        for (const auto& entry : menu()) {
            if (entry.label != label) continue;
            auto event = QDBusMessage::createMethodCall(item, menuPath, "com.canonical.dbusmenu", "Event");
            event << entry.id << QString("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u;
            return call(event).type() == QDBusMessage::ReplyMessage;
        }
        return false;
    }

    // The title of the item's tooltip: (icon name, images, title, text).
    QString toolTipTitle() const
    {
        const auto toolTip = property(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "ToolTip")
                                 .value<QDBusArgument>();
        QString iconName, title, text;
        toolTip.beginStructure();
        toolTip >> iconName;
        toolTip.beginArray();
        while (!toolTip.atEnd()) {
            int width = 0, height = 0;
            QByteArray pixels;
            toolTip.beginStructure();
            toolTip >> width >> height >> pixels;
            toolTip.endStructure();
        }
        toolTip.endArray();
        toolTip >> title >> text;
        toolTip.endStructure();
        return title;
    }

    // A left click on the icon.
    bool activate() const
    {
        auto click = QDBusMessage::createMethodCall(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                                                    "Activate");
        click << 10 << 10;
        return call(click).type() == QDBusMessage::ReplyMessage;
    }
};

QList<MainWindow*> mainWindows()
{
    QList<MainWindow*> windows;
    for (auto* widget : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<MainWindow*>(widget)) windows << window;
    return windows;
}

// Runs the app's event loop with `action` as its first step; the exit code,
// or -1 when the app was still running after `limit`.
int runApp(const std::function<void()>& action, std::chrono::milliseconds limit)
{
    QTimer first, last;
    first.setSingleShot(true);
    last.setSingleShot(true);
    QObject::connect(&first, &QTimer::timeout, action);
    QObject::connect(&last, &QTimer::timeout, [] { QApplication::exit(-1); });
    first.start(0);
    last.start(limit);
    return QApplication::exec();
}

JobInfo job(std::uint64_t id, JobStatus::State state)
{
    return {.id = id, .video_path = "/videos/clip" + std::to_string(id) + ".mp4", .status = {state}};
}

std::vector<JobInfo> queued(int count)
{
    std::vector<JobInfo> jobs;
    for (int id = 1; id <= count; ++id) jobs.push_back(job(id, JobStatus::Queued{}));
    return jobs;
}

const JobStatus::Working working{.stage = JobStage::Transcribing, .fraction = 0.5};
const JobStatus::Failed failed{.message = "no audio"};

} // namespace

class TrayTest : public QObject
{
    Q_OBJECT

    test::StatusNotifierWatcher watcher;

  private slots:
    void initTestCase()
    {
        QVERIFY(watcher.isServing());
        QVERIFY2(QSystemTrayIcon::isSystemTrayAvailable(), "Qt offers no tray with the watcher on the bus");
    }

    void statusSaysWhatTheAppIsDoing()
    {
        const struct
        {
            std::vector<JobInfo> jobs;
            std::size_t folders;
            std::string want;
        } cases[] = {
            {{}, 0, "Idle"},
            {{}, 1, "Watching 1 folder"},
            {{}, 12, "Watching 12 folders"},
            {{job(1, failed), job(2, failed)}, 0, "Idle"},
            {{job(1, failed)}, 2, "Watching 2 folders"},
            {{job(1, JobStatus::Queued{})}, 3, "Subtitling 1 video"},
            {{job(1, JobStatus::Queued{}), job(2, working), job(3, failed)}, 0, "Subtitling 2 videos"},
            {queued(10), 1, "Subtitling 10 videos"},
        };
        for (const auto& [jobs, folders, want] : cases) QCOMPARE(trayStatus(jobs, folders), want);
    }

    void menuOffersOpenAddAndQuit()
    {
        Desk desk(watcher, true);
        QVERIFY2(!desk.menuPath.isEmpty(), "the item names no menu");
        QCOMPARE(desk.labels(),
                 QStringList({"Idle", "-", "Open Orvanta", "Add Video…", "-", "Quit Orvanta"}));
        const auto items = desk.menu();
        QVERIFY(!items[0].enabled);
        QVERIFY(items[2].enabled && items[3].enabled && items[5].enabled);
        QCOMPARE(items[5].shortcut, QList<QStringList>({{"Control", "Q"}}));
        QCOMPARE(desk.toolTipTitle(), QString("Orvanta"));
    }

    void statusFollowsJobsAndFolders()
    {
        Desk desk(watcher, true);
        test::TempDir videos;
        QDir(videos.path()).mkpath("a");
        QDir(videos.path()).mkpath("b");
        auto& core = desk.model.listener();
        const std::vector<WatchedFolder> two{{.path = (videos / "a").string()},
                                             {.path = (videos / "b").string()}};

        const std::pair<std::function<void()>, QString> steps[] = {
            {[&] { core.job_changed(job(1, JobStatus::Queued{})); }, "Subtitling 1 video"},
            {[&] { core.job_changed(job(2, working)); }, "Subtitling 2 videos"},
            {[&] { core.job_changed(job(1, failed)); }, "Subtitling 1 video"},
            {[&] { core.job_removed(2); }, "Idle"},
            {[&] { desk.model.setFolders(two); }, "Watching 2 folders"},
            {[&] { desk.model.setFolders({two[0]}); }, "Watching 1 folder"},
            {[&] { core.job_changed(job(3, JobStatus::Queued{})); }, "Subtitling 1 video"},
            {[&] { core.job_removed(3); }, "Watching 1 folder"},
        };
        for (const auto& [step, want] : steps) {
            step();
            QTRY_COMPARE_WITH_TIMEOUT(desk.status(), want, callLimitMs);
        }
    }

    void closedWindowComesBackOnce_data()
    {
        QTest::addColumn<bool>("fromIcon");
        QTest::newRow("Open Orvanta") << false;
        QTest::newRow("left click on the icon") << true;
    }

    void closedWindowComesBackOnce()
    {
        QFETCH(bool, fromIcon);
        Desk desk(watcher, true);
        QCOMPARE(mainWindows().size(), 1);
        QVERIFY(desk.presence.windows().window()->close());
        QTRY_COMPARE_WITH_TIMEOUT(mainWindows().size(), 0, callLimitMs);
        QVERIFY(!desk.presence.windows().window());

        for (int i = 0; i < 2; ++i) {
            QVERIFY(fromIcon ? desk.activate() : desk.click("Open Orvanta"));
            QTRY_VERIFY_WITH_TIMEOUT(desk.presence.windows().window() &&
                                         desk.presence.windows().window()->isVisible(),
                                     callLimitMs);
            QTest::qWait(50);
            QCOMPARE(mainWindows().size(), 1);
        }
    }

    // An open window is brought back as it is: out of the dock, still
    // maximized, the same window.
    void minimizedWindowComesBackAsItWas()
    {
        Desk desk(watcher, true);
        auto* window = desk.presence.windows().window();
        window->setWindowState(Qt::WindowMaximized | Qt::WindowMinimized);
        QVERIFY(desk.click("Open Orvanta"));
        QTRY_COMPARE_WITH_TIMEOUT(window->windowState() & ~Qt::WindowActive, Qt::WindowMaximized,
                                  callLimitMs);
        QCOMPARE(mainWindows(), QList<MainWindow*>{window});
    }

    void addVideoQueuesTheChosenFiles()
    {
        Desk desk(watcher, true);
        test::TempDir videos;
        const auto clip = videos / "clip.mp4";
        test::write_file(clip, "not really a video");

        // The picker runs its own loop inside the click, so it is answered
        // from a timer.
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            for (auto* widget : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<QFileDialog*>(widget);
                if (!dialog || !dialog->isVisible()) continue;
                answer.stop();
                dialog->selectFile(QString::fromStdString(clip.string()));
                static_cast<QDialog*>(dialog)->accept();
            }
        });
        answer.start(20);
        QVERIFY(desk.click("Add Video…"));
        QTRY_COMPARE_WITH_TIMEOUT(desk.model.jobs().size(), std::size_t(1), callLimitMs);
        QCOMPARE(desk.model.jobs()[0].video_path, std::filesystem::canonical(clip).string());
        QTRY_COMPARE_WITH_TIMEOUT(desk.status(), QString("Subtitling 1 video"), callLimitMs);
    }

    // Closing the window quits the app only when there is no tray to reach
    // it from; "Quit Orvanta" always does.
    void whenTheAppQuits()
    {
        {
            Desk desk(watcher, true);
            QVERIFY(!QApplication::quitOnLastWindowClosed());
            QCOMPARE(runApp([&] { desk.presence.windows().window()->close(); }, 500ms), -1);
            QCOMPARE(runApp([&] { desk.click("Quit Orvanta"); }, 10s), 0);
        }
        {
            Desk desk(watcher, false);
            QVERIFY(QApplication::quitOnLastWindowClosed());
            QCOMPARE(runApp([&] { desk.presence.windows().window()->close(); }, 10s), 0);
        }
    }

    // Each size is drawn in whole squares, only in the text colour on clear,
    // and the bubble spans most of the icon's width.
    void iconIsCrispAtEverySize()
    {
        const auto icon = trayIcon();
        QVERIFY(icon.availableSizes().size() >= 4);
        for (const auto& size : icon.availableSizes()) {
            const auto image = icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
            QCOMPARE(image.size(), size);
            int left = image.width(), right = -1;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    const QRgb pixel = image.pixel(x, y);
                    if (qAlpha(pixel) == 0) continue;
                    QCOMPARE(pixel, Theme::text.rgba());
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
            }
            QVERIFY2((right - left + 1) * 3 >= size.width() * 2, qPrintable(QString::number(size.width())));
        }
    }

    // The menu and the icon at its sizes, for a person to look at.
    void screenshot()
    {
        Desk desk(watcher, true);
        desk.model.listener().job_changed(job(1, JobStatus::Queued{}));
        desk.model.listener().job_changed(job(2, working));
        QTRY_COMPARE_WITH_TIMEOUT(desk.status(), QString("Subtitling 2 videos"), callLimitMs);
        auto& menu = desk.presence.tray()->menu();
        menu.adjustSize();
        const auto shot = menu.grab();

        QPixmap sheet(shot.width() + 120, std::max(shot.height(), 200) + 20);
        sheet.fill(Theme::night);
        QPainter painter(&sheet);
        painter.drawPixmap(10, 10, shot);
        int y = 10;
        for (const auto& size : desk.presence.tray()->icon().icon().availableSizes()) {
            painter.drawPixmap(shot.width() + 30, y, desk.presence.tray()->icon().icon().pixmap(size));
            y += size.height() + 6;
        }
        painter.end();
        QDir().mkpath(ORVANTA_TEST_OUTPUT);
        QVERIFY(sheet.save(QString(ORVANTA_TEST_OUTPUT) + "/tray-menu.png"));
    }
};

// The tray needs the xcb platform, so the program brings its own X server.
int main(int argc, char** argv)
{
    test::AppTestEnvironment environment;
    test::Process xvfb({"Xvfb", "-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp"},
                       test::Environment());
    const auto display = xvfb.read_line(20s);
    if (!display) {
        std::fprintf(stderr, "Xvfb did not start: %s\n", xvfb.errors().c_str());
        return 1;
    }
    test::ScopedEnv screen{"DISPLAY", (":" + *display).c_str()};
    test::ScopedEnv platform{"QT_QPA_PLATFORM", "xcb"};
    QApplication app(argc, argv);
    TrayTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tray_test.moc"
