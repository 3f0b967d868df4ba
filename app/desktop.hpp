#pragma once

// The app's freedesktop services on the session bus: notifications, showing a
// file in the file manager, and one app per session.
//
// All of it runs on the main thread. Notifications and ShowItems never wait:
// they send and handle any answer later in the event loop. Only the
// single-instance hand-over at start-up waits for an answer, and then for a
// few seconds at most.

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

namespace orvanta::desktop {

// Posts a desktop notification through org.freedesktop.Notifications
// (Notify: app_name "Orvanta", replaces_id 0, app_icon "app.orvanta.Orvanta",
// summary, body, no actions, hints {"desktop-entry": "app.orvanta.Orvanta"},
// expire_timeout -1). Returns at once; with no server or no session bus
// nothing is shown and nothing is reported.
void notify(const QString& summary, const QString& body);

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
