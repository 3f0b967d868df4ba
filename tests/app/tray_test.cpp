// The tray icon as a desktop panel sees it. The program runs on an X server
// of its own (Xvfb, with openbox managing its windows) with a private session
// bus on which the test plays the tray's watcher, and the notification
// server; Qt then registers the icon's item there, and the test reads and
// clicks its menu over D-Bus the way a panel does, starts and stops the
// panel, and clicks notifications.

#include "app_test_main.hpp"
#include "desktop.hpp"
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

#include <xcb/xcb.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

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

    // With `watcher` the desktop has a tray; `hidden` starts the app as
    // --hidden does.
    explicit Desk(test::StatusNotifierWatcher* watcher, bool hidden = false)
        : registered(watcher ? watcher->items().size() : 0), presence(model)
    {
        presence.start(hidden);
        if (!watcher) return;
        if (!QTest::qWaitFor([&] { return watcher->items().size() > registered; }, callLimitMs)) return;
        item = watcher->items().value(registered);
        menuPath = property(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Menu")
                       .value<QDBusObjectPath>()
                       .path();
    }

    MainWindow* window() { return presence.windows().window(); }
    bool windowShown() { return window() && window()->isVisible(); }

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

// Asks the window manager to minimize the window (ICCCM's WM_CHANGE_STATE).
void iconify(const QWidget& window)
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* display = x11->connection();
    static constexpr std::string_view name = "WM_CHANGE_STATE";
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(display, xcb_intern_atom(display, 0, name.size(), name.data()), nullptr),
        &std::free);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(display)).data->root;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = static_cast<xcb_window_t>(window.winId());
    event.type = atom->atom;
    event.data.data32[0] = 3; // IconicState
    xcb_send_event(display, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(display);
}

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

// The contrast ratio of two colours, as accessibility guidelines measure it
// (1 for the same colour, 21 for black on white).
double contrast(QRgb a, QRgb b)
{
    const auto luminance = [](QRgb colour) {
        const auto channel = [](int value) {
            const double c = value / 255.0;
            return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(qRed(colour)) + 0.7152 * channel(qGreen(colour)) +
               0.0722 * channel(qBlue(colour));
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

const JobStatus::Working working{.stage = JobStage::Transcribing, .fraction = 0.5};
const JobStatus::Failed failed{.message = "no audio"};

} // namespace

class TrayTest : public QObject
{
    Q_OBJECT

    // The panel: there from the start, stopped and started again by tests.
    std::optional<test::StatusNotifierWatcher> watcher{std::in_place};

    // Stops the panel, and waits until the bus has passed that on.
    void stopPanel()
    {
        watcher.reset();
        QTRY_VERIFY_WITH_TIMEOUT(!QSystemTrayIcon::isSystemTrayAvailable(), callLimitMs);
    }

  private slots:
    void initTestCase()
    {
        QVERIFY(watcher->isServing());
        QVERIFY2(QSystemTrayIcon::isSystemTrayAvailable(), "Qt offers no tray with the watcher on the bus");
    }

    // Each test starts with the panel running.
    void init()
    {
        if (!watcher) watcher.emplace();
        QVERIFY(watcher->isServing());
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
        Desk desk(&*watcher);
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
        Desk desk(&*watcher);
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
        Desk desk(&*watcher);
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
        Desk desk(&*watcher);
        auto* window = desk.presence.windows().window();
        // One step at a time, each done by the window manager before the
        // next, as a user does them.
        window->showMaximized();
        QTRY_VERIFY_WITH_TIMEOUT(
            window->frameGeometry().width() >= window->screen()->availableGeometry().width(), callLimitMs);
        // Through the window manager, as a panel's button does; asked of Qt,
        // it first takes the maximized state back and the result is a race.
        iconify(*window);
        QTRY_VERIFY_WITH_TIMEOUT(!window->isActiveWindow(), callLimitMs);
        QTRY_COMPARE_WITH_TIMEOUT(window->windowState(), Qt::WindowMaximized | Qt::WindowMinimized,
                                  callLimitMs);
        QVERIFY(desk.click("Open Orvanta"));
        QTRY_COMPARE_WITH_TIMEOUT(window->windowState() & ~Qt::WindowActive, Qt::WindowMaximized,
                                  callLimitMs);
        QCOMPARE(mainWindows(), QList<MainWindow*>{window});
    }

    void addVideoQueuesTheChosenFiles()
    {
        Desk desk(&*watcher);
        test::TempDir videos;
        const auto clip = videos / "clip.mp4";
        test::write_file(clip, "not really a video");

        // The picker runs its own loop inside the click, so it is answered
        // from a timer, again until it closes: a dialog whose folder is still
        // being read may not take the first answer.
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            for (auto* widget : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<QFileDialog*>(widget);
                if (!dialog || !dialog->isVisible()) continue;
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
            Desk desk(&*watcher);
            QVERIFY(!QApplication::quitOnLastWindowClosed());
            QCOMPARE(runApp([&] { desk.window()->close(); }, 500ms), -1);
            QCOMPARE(runApp([&] { desk.click("Quit Orvanta"); }, 10s), 0);
        }
        stopPanel();
        {
            Desk desk(nullptr);
            QVERIFY(QApplication::quitOnLastWindowClosed());
            QCOMPARE(runApp([&] { desk.window()->close(); }, 10s), 0);
        }
    }

    // --hidden leaves the window closed only when there is a tray to open it
    // from.
    void startsHiddenOnlyInATray()
    {
        {
            Desk desk(&*watcher, true);
            QVERIFY2(!desk.item.isEmpty(), "no icon in the tray");
            QVERIFY(!desk.windowShown());
            QVERIFY(desk.activate());
            QTRY_VERIFY_WITH_TIMEOUT(desk.windowShown(), callLimitMs);
        }
        stopPanel();
        Desk desk(nullptr, true);
        QVERIFY(desk.windowShown());
        QVERIFY(!desk.presence.tray());
    }

    // A panel that starts after the app gets the icon; one that stops while
    // the window is closed into it gives the window back, and closing it then
    // quits the app instead of leaving it running out of reach.
    void trayFollowsThePanel()
    {
        stopPanel();
        Desk desk(nullptr);
        QVERIFY(!desk.presence.tray());
        QVERIFY(QApplication::quitOnLastWindowClosed());

        watcher.emplace();
        QTRY_COMPARE_WITH_TIMEOUT(watcher->items().size(), 1, callLimitMs);
        QVERIFY(desk.presence.tray());
        QVERIFY(!QApplication::quitOnLastWindowClosed());
        QVERIFY(desk.window()->close());
        QTRY_VERIFY_WITH_TIMEOUT(!desk.windowShown(), callLimitMs);

        watcher.reset();
        QTRY_VERIFY_WITH_TIMEOUT(desk.windowShown(), callLimitMs);
        QVERIFY(QTest::qWaitForWindowActive(desk.window()));
        QVERIFY(QApplication::quitOnLastWindowClosed());

        // The same icon goes back into a panel that starts again.
        watcher.emplace();
        QTRY_COMPARE_WITH_TIMEOUT(watcher->items().size(), 1, callLimitMs);
        QVERIFY(!QApplication::quitOnLastWindowClosed());
        QCOMPARE(runApp([&] { desk.window()->close(); }, 500ms), -1);
    }

    // The user is told of a finished subtitle only when no window of the app
    // is in front of them. On X11 the application stays "active" after its
    // window closes, so that alone would keep quiet in the tray.
    void notifiesOnlyWhenNoWindowIsInFront_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<int>("notifications");
        QTest::newRow("window active") << "none" << 0;
        QTest::newRow("closed into the tray") << "close" << 1;
        QTest::newRow("minimized") << "minimize" << 1;
        QTest::newRow("hidden") << "hide" << 1;
    }

    void notifiesOnlyWhenNoWindowIsInFront()
    {
        QFETCH(QString, step);
        QFETCH(int, notifications);
        test::NotificationServer server;
        QVERIFY(server.isServing());
        Desk desk(&*watcher);
        QVERIFY(QTest::qWaitForWindowActive(desk.window()));
        QVERIFY(desktop::appInView());

        if (step == "close") QVERIFY(desk.window()->close());
        if (step == "minimize") iconify(*desk.window());
        if (step == "hide") desk.window()->hide();
        if (step != "none") QTRY_VERIFY_WITH_TIMEOUT(!desktop::appInView(), callLimitMs);
        QCOMPARE(QGuiApplication::applicationState(), Qt::ApplicationActive);

        desk.model.listener().finished(
            {.id = "s1", .video_path = "/v/Tom & Jerry <1>.mkv", .srt_path = "/v/Tom & Jerry <1>.srt"});
        if (notifications == 0) {
            QTest::qWait(500);
            QCOMPARE(server.received().size(), 0);
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(server.received().size(), 1, callLimitMs);
        QCOMPARE(server.received().front().summary, QString("Subtitles ready"));
        QCOMPARE(server.received().front().body, QString("Tom &amp; Jerry &lt;1&gt;.mkv"));
    }

    // A click on the notification brings the window forward: the subtitle's
    // row is there, with its own ways to open or show the file.
    void clickOnTheNotificationOpensTheWindow()
    {
        test::NotificationServer server;
        QVERIFY(server.isServing());
        Desk desk(&*watcher);
        QVERIFY(desk.window()->close());
        QTRY_VERIFY_WITH_TIMEOUT(!desk.windowShown(), callLimitMs);
        desk.model.listener().finished({.id = "s1", .video_path = "/v/a.mkv", .srt_path = "/v/a.srt"});
        QTRY_COMPARE_WITH_TIMEOUT(server.received().size(), 1, callLimitMs);

        server.invoke(1, "default");
        QTRY_VERIFY_WITH_TIMEOUT(desk.windowShown(), callLimitMs);
        QVERIFY(QTest::qWaitForWindowActive(desk.window()));
        QCOMPARE(mainWindows().size(), 1);
    }

    // Each size is drawn in two colours with no blend between them, spans
    // most of its width, and reads on a light panel as on a dark one: on
    // each, the pixels that stand out from the panel (a contrast of 3:1 or
    // more) span most of the drawing.
    void iconReadsOnLightAndDarkPanels()
    {
        const auto icon = trayIcon();
        QVERIFY(icon.availableSizes().size() >= 4);
        const QColor panels[] = {QColor("#ffffff"), QColor("#e8e8e7"), QColor("#303030"), QColor("#000000")};
        for (const auto& size : icon.availableSizes()) {
            const auto image = icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
            QCOMPARE(image.size(), size);
            // The columns where `counts` holds for some pixel.
            const auto span = [&](auto counts) {
                int left = image.width(), right = -1;
                for (int y = 0; y < image.height(); ++y)
                    for (int x = 0; x < image.width(); ++x)
                        if (qAlpha(image.pixel(x, y)) != 0 && counts(image.pixel(x, y))) {
                            left = std::min(left, x);
                            right = std::max(right, x);
                        }
                return right - left + 1;
            };
            const QString at = QString::number(size.width()) + " px";
            QVERIFY2(span([](QRgb pixel) {
                         return pixel != Theme::text.rgba() && pixel != Theme::ink.rgba();
                     }) <= 0,
                     qPrintable(at + " has a colour between the two"));
            const int drawn = span([](QRgb) { return true; });
            QVERIFY2(drawn * 5 >= size.width() * 3, qPrintable(at));
            for (const auto& panel : panels) {
                const int standing = span([&](QRgb pixel) { return contrast(pixel, panel.rgb()) >= 3; });
                QVERIFY2(standing * 4 >= drawn * 3, qPrintable(at + " on " + panel.name()));
            }
        }
    }

    // The icon at each size on a light and on a dark panel, for a person to
    // look at.
    void iconOnPanels()
    {
        const auto icon = trayIcon();
        const auto sizes = icon.availableSizes();
        const int zoom = 4, gap = 8;
        int width = gap;
        for (const auto& size : sizes) width += size.width() + gap;
        const int strip = 64 + 2 * gap;
        QImage sheet(width * zoom, 2 * strip * zoom, QImage::Format_ARGB32);
        QPainter painter(&sheet);
        painter.scale(zoom, zoom);
        const QColor panels[] = {QColor("#f6f5f4"), QColor("#2b2b2b")};
        for (int row = 0; row < 2; ++row) {
            painter.fillRect(0, row * strip, width, strip, panels[row]);
            int x = gap;
            for (const auto& size : sizes) {
                painter.drawPixmap(x, row * strip + gap, icon.pixmap(size));
                x += size.width() + gap;
            }
        }
        painter.end();
        QDir().mkpath(ORVANTA_TEST_OUTPUT);
        QVERIFY(sheet.save(QString(ORVANTA_TEST_OUTPUT) + "/tray-icon-on-panels.png"));
    }

    // The menu and the icon at its sizes, for a person to look at.
    void screenshot()
    {
        Desk desk(&*watcher);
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

// The tray needs the xcb platform, so the program brings its own X server,
// and a window manager for windows to be active or not as on a desktop.
int main(int argc, char** argv)
{
    test::AppTestEnvironment environment;
    test::Desktop desktop;
    if (!desktop.isRunning()) {
        std::fprintf(stderr, "Xvfb or openbox did not start: %s\n", desktop.errors().c_str());
        return 1;
    }
    test::ScopedEnv screen{"DISPLAY", desktop.display().c_str()};
    test::ScopedEnv platform{"QT_QPA_PLATFORM", "xcb"};
    QApplication app(argc, argv);
    TrayTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tray_test.moc"
