#pragma once

// How the app stays reachable: its one main window, and a tray icon whose
// menu says what the app is doing and offers open, add and quit. With a
// tray, closing the window leaves the app running there; the window goes
// and is made again when next wanted. Without one, closing the window quits
// the app, so it never runs out of reach.

#include "app_model.hpp"

#include <QMenu>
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

// The bubble glyph in the look's text colour on transparent, square by
// square at each tray size, so no size is a blurred scaling of another.
QIcon trayIcon();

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

// The window and, when the desktop has a tray, the tray icon, with the
// app's quitting set to match: the app quits when its window closes only
// when there is no tray to reach it from.
class Presence
{
  public:
    explicit Presence(AppModel& model, bool withTray = QSystemTrayIcon::isSystemTrayAvailable());

    WindowKeeper& windows() { return windows_; }
    Tray* tray() const { return tray_.get(); }

  private:
    WindowKeeper windows_;
    std::unique_ptr<Tray> tray_;
};

} // namespace orvanta
