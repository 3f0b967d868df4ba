#pragma once

// The app's freedesktop services: notifications, showing a file in the file
// manager and one app per session on the session bus, and the entry that
// starts the app at login.
//
// All of it runs on the main thread. Notifications and ShowItems never wait:
// they send and handle any answer later in the event loop. Only the
// single-instance hand-over at start-up waits for an answer, and then for a
// few seconds at most.

#include <QDBusConnection>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <expected>
#include <functional>
#include <optional>

namespace orvanta::desktop {

// Posts a desktop notification through org.freedesktop.Notifications
// (Notify: app_name "Orvanta", replaces_id 0, app_icon "app.orvanta.Orvanta",
// summary, body, one action "default" labelled "Open Orvanta", hints
// {"desktop-entry": "app.orvanta.Orvanta", "suppress-sound": true},
// expire_timeout -1). The server is asked for its capabilities first, and
// the body escaped when it reads markup. Returns at once; with no server or
// no session bus nothing is shown and nothing is reported. A click on it
// comes back as Notifications::clicked.
void notify(const QString& summary, const QString& body);

// The body as text for a server that reads markup: '&', '<' and '>' as
// entities, so a file named "Tom & Jerry <1>.mkv" shows as named.
QString escapeMarkup(const QString& text);

// The app's notifications on the bus, one object for the process (owned by
// the application object, made on first use).
class Notifications : public QObject
{
    Q_OBJECT
  public:
    static Notifications& instance();
    void post(const QString& summary, const QString& body);

  signals:
    // The user clicked one of the app's notifications (its default action).
    void clicked();

  private slots:
    void actionInvoked(uint id, const QString& action);
    void closed(uint id, uint reason);

  private:
    explicit Notifications(QObject* parent);
    void send(const QString& summary, const QString& body);

    // The ids the server gave the app's notifications still on screen;
    // other apps' clicks come on the same signal.
    QSet<uint> shown_;
};

// Whether the user has the app in front of them: one of its windows is
// shown, not minimized, and the active one. The application state alone
// cannot say: on X11 it stays active after the last window was closed or
// hidden.
bool appInView();

// Shows `file` selected in the user's file manager
// (org.freedesktop.FileManager1 ShowItems([file URL], "") on
// /org/freedesktop/FileManager1). When no file manager answers (no service,
// an error reply, no bus), opens the folder that holds `file` with
// QDesktopServices::openUrl instead. Returns at once.
void showInFolder(const QString& file);

// Asks the settings portal whether the desktop wants apps to keep still
// (GNOME's "enable-animations" off) and runs `then` on the main thread if so.
// Returns at once; no portal, no answer or `context` gone: nothing runs.
void whenAnimationsDisabled(QObject* context, std::function<void()> then);

// GNOME's text scaling factor ("Large Text" is 1.25), read from the settings
// portal before any window is made; nothing when no portal answers within
// `timeoutMs` or it holds no such value.
std::optional<double> textScalingFactor(int timeoutMs = 500);

// Starting at login, as freedesktop desktops do it: an entry named for the
// app in $XDG_CONFIG_HOME/autostart (~/.config/autostart when the variable is
// unset or not an absolute path).
QString autostartPath();

// The autostart entry for `program`: it starts the app in the tray.
QString autostartEntry(const QString& program);

// One argument of an Exec line as a desktop file holds it: quoted when it
// has a character the Exec syntax reserves, with '%' doubled.
QString execArgument(const QString& argument);

// Whether the entry is there.
bool startsAtLogin();

// Writes the entry for `program` (whole or not at all: a reader finds the old
// file or the new one) or removes it. Why it could not, as a sentence.
std::expected<void, QString> setStartAtLogin(bool start, const QString& program);

// One app per session. The first `orvanta` owns the bus name
// "app.orvanta.Orvanta" and serves the standard org.freedesktop.Application
// interface (Activate(a{sv}), Open(as uris, a{sv}), ActivateAction(s, av, a{sv})
// — the last does nothing) on the object /app/orvanta/Orvanta. A later one
// hands its files over and exits 0.
class SingleInstance : public QObject
{
    Q_OBJECT
  public:
    enum class Role
    {
        Primary,
        HandedOver,
        Alone
    };
    Q_ENUM(Role)

    explicit SingleInstance(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    // Claims the name. When another instance owns it, sends it `files`
    // (absolute file paths, turned into file:// URIs) through Open, or
    // Activate when there are none, waiting at most a few seconds for its
    // answer: HandedOver. Primary when this process now owns the name (it
    // then serves the interface). Alone when there is no bus, or the other
    // instance did not answer in time (the app then runs on its own; the
    // core's own locks keep two processes off the same work).
    //
    // While it waits for the other instance, the event loop runs.
    Role start(const QStringList& files);

  signals:
    void openRequested(const QStringList& files); // local paths, in order; non-file URIs dropped
    void activateRequested();                     // raise the window (also emitted after Open)

  private:
    enum class Claim
    {
        Owned,
        Taken,
        Failed
    };
    Role claimOrHandOver(const QStringList& files);
    Claim claimName();
    bool handOver(const QStringList& files);

    QDBusConnection bus_;
};

} // namespace orvanta::desktop
