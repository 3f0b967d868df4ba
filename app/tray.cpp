/*
 * Keeps the app in the desktop's tray when there is one and decides whether closing the window
 * quits. TrayWatch asks the session bus for a StatusNotifierWatcher, falling back to an X11 XEmbed
 * tray selection, and afterwards follows the watcher's owner changes. Presence reacts to that.
 * With a tray it builds the Tray icon and menu once and lets the window be deleted on close.
 * Without one it keeps the window and quits when it closes. WindowKeeper holds the single
 * MainWindow and creates it on demand, and the tray menu and notification clicks reach the window
 * only through it.
 */
#include "tray.hpp"

#include "desktop.hpp"
#include "main_window.hpp"
#include "theme.hpp"

#include <QApplication>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace orvanta {

// Jobs that have not failed count as pending, and failed ones count for nothing. Three jobs with
// one failed give "Subtitling 2 videos". With none pending, the folder count chooses the text.
std::string trayStatus(const std::vector<JobInfo>& jobs, std::size_t folders)
{
    const auto pending = std::ranges::count_if(jobs, [](const JobInfo& job) {
        return !std::holds_alternative<JobStatus::Failed>(job.status.state);
    });
    if (pending == 1) return "Subtitling 1 video";
    if (pending > 1) return "Subtitling " + std::to_string(pending) + " videos";
    if (folders == 0) return "Idle";
    if (folders == 1) return "Watching 1 folder";
    return "Watching " + std::to_string(folders) + " folders";
}

QIcon trayIcon()
{
    // The glyph's squares and every square beside one, across or corner to
    // corner: the ink around and inside the bubble.
    const Glyph::Rows glyph = Glyph::bubble;
    // The grid is one square wider on every side than the glyph, so the outline can reach past its
    // edge.
    const int columns = static_cast<int>(glyph.front().size()) + 2, rows = static_cast<int>(glyph.size()) + 2;
    const auto filled = [&](int row, int column) {
        return row >= 0 && row < static_cast<int>(glyph.size()) && column >= 0 &&
               column < static_cast<int>(glyph[row].size()) && glyph[row][column] != '.';
    };
    std::vector<std::string> ink(rows, std::string(columns, '.'));
    // An ink cell is marked when any glyph square lies in its 3 × 3 neighbourhood, shifted by one
    // for the border. A glyph square at (0, 0) marks ink rows 0–2, columns 0–2.
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (filled(row - 1 + dy, column - 1 + dx)) ink[row][column] = 'X';
    // These views borrow from ink, which lives until the function returns.
    const std::vector<std::string_view> inkRows(ink.begin(), ink.end());

    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64}) {
        // Whole squares only: a fractional one would be smoothed at its edges.
        const int square = size / columns;
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        const QPoint topLeft((size - columns * square) / 2, (size - rows * square) / 2);
        paintPixelArt(painter, topLeft, inkRows, Theme::ink, square);
        // The glyph goes one square in, over the outline, so the ink shows as a border and through
        // any gaps in the bubble.
        paintPixelArt(painter, topLeft + QPoint(square, square), glyph, Theme::text, square);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

namespace {

const QString statusNotifierWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");

// Long enough for a bus daemon, which answers at once; bounded, since the
// app waits for it before it shows anything.
constexpr int answerTimeoutMs = 2000;

// The bus daemon's NameHasOwner answers whether any process holds the name. A disconnected bus, an
// error reply or a timeout all count as no.
bool hasOwner(const QDBusConnection& bus, const QString& name)
{
    if (!bus.isConnected()) return false;
    auto ask = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    ask << name;
    const auto reply = bus.call(ask, QDBus::Block, answerTimeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toBool();
}

// An XEmbed tray owns the display's tray selection. Only the first screen's
// is asked for: X screens of their own per monitor are a thing of the past.
bool hasXEmbedTray()
{
    // There is no X11 interface on other platforms, or before the application exists, so XEmbed is
    // then never reported.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11) return false;
    xcb_connection_t* display = x11->connection();
    static constexpr std::string_view selection = "_NET_SYSTEM_TRAY_S0";
    // Passing only_if_exists = 1 creates no atom. If nothing ever interned the name, no tray can
    // own it. The replies are malloc'd by xcb, hence std::free.
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(display, xcb_intern_atom(display, 1, selection.size(), selection.data()),
                              nullptr),
        &std::free);
    if (!atom || atom->atom == XCB_NONE) return false;
    const std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
        xcb_get_selection_owner_reply(display, xcb_get_selection_owner(display, atom->atom), nullptr),
        &std::free);
    return owner && owner->owner != XCB_NONE;
}

} // namespace

TrayWatch::TrayWatch(QDBusConnection bus)
    : names_(statusNotifierWatcher, bus, QDBusServiceWatcher::WatchForOwnerChange)
{
    // Watched before asked, so a watcher that comes meanwhile is not missed.
    connect(&names_, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& owner) {
                const bool was = available();
                // An empty new owner means the watcher left. The signal fires only when
                // available() actually changes.
                watcher_ = !owner.isEmpty();
                if (available() != was) emit availableChanged(available());
            });
    watcher_ = hasOwner(bus, statusNotifierWatcher);
    // XEmbed is only checked here, once, and only when no watcher answered.
    if (!watcher_) xembed_ = hasXEmbedTray();
}

WindowKeeper::WindowKeeper(AppModel& model, bool disposable) : model_(model), disposable_(disposable) {}

WindowKeeper::~WindowKeeper()
{
    delete window_;
}

MainWindow* WindowKeeper::window() const
{
    return window_;
}

bool WindowKeeper::shown() const
{
    return window_ && window_->isVisible();
}

void WindowKeeper::setDisposable(bool disposable)
{
    disposable_ = disposable;
    // This also applies to a window already open, not only to the next one created.
    if (window_) window_->setAttribute(Qt::WA_DeleteOnClose, disposable_);
}

MainWindow& WindowKeeper::open()
{
    if (!window_) {
        window_ = new MainWindow(model_);
        window_->setAttribute(Qt::WA_DeleteOnClose, disposable_);
    }
    // Only the minimised bit is cleared, so a maximised window stays maximised. Raising and
    // activating then bring it to the front.
    window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
    window_->show();
    window_->raise();
    window_->activateWindow();
    return *window_;
}

Tray::Tray(AppModel& model, WindowKeeper& windows) : model_(model), windows_(windows)
{
    icon_.setIcon(trayIcon());
    icon_.setToolTip("Orvanta");
    status_ = menu_.addAction(QString());
    status_->setEnabled(false);
    menu_.addSeparator();
    menu_.addAction("Open Orvanta", &menu_, [this] { windows_.open(); });
    menu_.addAction("Add Video…", &menu_, [this] { model_.add(chooseVideos(windows_.window())); });
    menu_.addSeparator();
    menu_.addAction("Quit Orvanta", QKeySequence::Quit, qApp, &QApplication::quit);
    icon_.setContextMenu(&menu_);

    refreshStatus();
    // The menu is the context object, so these connections end when the Tray is destroyed.
    QObject::connect(&model_, &AppModel::jobsChanged, &menu_, [this] { refreshStatus(); });
    QObject::connect(&model_, &AppModel::foldersChanged, &menu_, [this] { refreshStatus(); });
    QObject::connect(&icon_, &QSystemTrayIcon::activated, &icon_,
                     [this](QSystemTrayIcon::ActivationReason why) {
                         // Only a plain click opens the window; the context menu has its own
                         // reason.
                         if (why == QSystemTrayIcon::Trigger) windows_.open();
                     });
}

void Tray::refreshStatus()
{
    status_->setText(QString::fromStdString(trayStatus(model_.jobs(), model_.folders().size())));
}

Presence::Presence(AppModel& model) : model_(model), windows_(model, trays_.available())
{
    QApplication::setQuitOnLastWindowClosed(!trays_.available());
    if (trays_.available()) trayCame();
    QObject::connect(&trays_, &TrayWatch::availableChanged, &trays_,
                     [this](bool available) { available ? trayCame() : trayWent(); });
    // trays_ is the context, so the connection lasts as long as the Presence.
    QObject::connect(&desktop::Notifications::instance(), &desktop::Notifications::clicked, &trays_,
                     [this] { windows_.open(); });
}

void Presence::start(bool hidden)
{
    // A hidden start is honoured only with a tray, since otherwise nothing could bring the window
    // back.
    if (!hidden || !trays_.available()) windows_.open();
}

void Presence::trayCame()
{
    // The tray is made only once. trayWent does not destroy it, so a tray that returns reuses it.
    if (!tray_) {
        tray_ = std::make_unique<Tray>(model_, windows_);
        tray_->icon().show();
    }
    windows_.setDisposable(true);
    QApplication::setQuitOnLastWindowClosed(false);
}

void Presence::trayWent()
{
    // Shown before quitting follows the window again: with none shown, the
    // app would be running out of sight with nothing to bring it back.
    if (!windows_.shown()) windows_.open();
    windows_.setDisposable(false);
    QApplication::setQuitOnLastWindowClosed(true);
}

} // namespace orvanta
