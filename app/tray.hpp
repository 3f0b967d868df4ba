#pragma once

// How the app stays reachable: its one main window, and a tray icon whose
// menu says what the app is doing and offers open, add and quit. With a
// tray, closing the window leaves the app running there; the window goes
// and is made again when next wanted. Without one, closing the window quits
// the app, so it never runs out of reach. Panels start and stop while the
// app runs (a login session starts the app and the panel side by side), so
// the tray is followed, not decided once.

#include "app_model.hpp"

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace orvanta {

class MainWindow;

// The menu's status line: the jobs still queued or working, else the
// watched folders, else "Idle".
std::string trayStatus(const std::vector<JobInfo>& jobs, std::size_t folders);

// The bubble glyph in the look's text colour inside one square of ink, on
// transparent, square by square at each tray size, so no size is a blurred
// scaling of another. The light strokes read on a dark panel and the ink
// around them on a light one.
QIcon trayIcon();

// Whether the desktop has a tray for the icon, followed as panels come and
// go. A StatusNotifier tray is a watcher's name on the session bus, seen
// the moment it appears or leaves. The older X11 tray (XEmbed, a selection
// owner on the display) is looked for only at start and only when there is
// no watcher then: Qt 6.4 settles at the first question about trays which
// kind it uses for the life of the process, so Qt is asked nothing (no
// QSystemTrayIcon is made) until one of the two is seen.
class TrayWatch : public QObject
{
    Q_OBJECT
  public:
    // Asks the bus once, waiting a second or two at most.
    explicit TrayWatch(QDBusConnection bus = QDBusConnection::sessionBus());

    bool available() const { return watcher_ || xembed_; }

  signals:
    void availableChanged(bool available);

  private:
    QDBusServiceWatcher names_;
    bool watcher_ = false;
    bool xembed_ = false;
};

// Owns the one main window. A window closed for good (deleted on close) is
// made again the next time it is wanted, never a second one beside it.
class WindowKeeper
{
  public:
    // `disposable`: a closed window is deleted, its memory with it.
    WindowKeeper(AppModel& model, bool disposable);
    ~WindowKeeper();
    WindowKeeper(const WindowKeeper&) = delete;
    WindowKeeper& operator=(const WindowKeeper&) = delete;

    // The window, when there is one.
    MainWindow* window() const;
    // Whether the window is on screen, minimized or not.
    bool shown() const;
    // For the window there is and those made later: with no tray, closing
    // the window quits the app, so it need not be deleted.
    void setDisposable(bool disposable);
    // The window, made if there is none, shown (out of the dock if it was
    // minimized, keeping its size otherwise), raised and made active.
    MainWindow& open();

  private:
    AppModel& model_;
    bool disposable_;
    QPointer<MainWindow> window_;
};

// The tray icon: left-click opens the window; its menu reads, in order, the
// status line (not choosable), "Open Orvanta", "Add Video…" and "Quit
// Orvanta", with separators after the status and before quitting.
class Tray
{
  public:
    Tray(AppModel& model, WindowKeeper& windows);
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    QSystemTrayIcon& icon() { return icon_; }
    QMenu& menu() { return menu_; }

  private:
    void refreshStatus();

    AppModel& model_;
    WindowKeeper& windows_;
    // The icon only borrows its menu, so the menu is made first and goes last.
    QMenu menu_;
    QSystemTrayIcon icon_;
    QAction* status_;
};

// The window and, while the desktop has a tray, the tray icon, with the
// app's quitting set to match: the app quits when its window closes only
// while there is no tray to reach it from. A tray that goes away while the
// window is closed into it brings the window back, so a running app (its
// folders watched) is never out of reach. A click on one of the app's
// notifications opens the window too.
class Presence
{
  public:
    explicit Presence(AppModel& model);

    // Opens the window; with `hidden`, only when there is no tray to find
    // the app in.
    void start(bool hidden);

    WindowKeeper& windows() { return windows_; }
    // Made when a tray is first seen, kept after: when the panel comes back,
    // Qt shows the same icon there again.
    Tray* tray() const { return tray_.get(); }
    bool hasTray() const { return trays_.available(); }

  private:
    void trayCame();
    void trayWent();

    AppModel& model_;
    TrayWatch trays_;
    WindowKeeper windows_;
    std::unique_ptr<Tray> tray_;
};

} // namespace orvanta
