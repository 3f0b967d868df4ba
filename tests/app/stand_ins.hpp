#pragma once

// Desktop services the app talks to, played by the test process itself on
// connections of its own to the test's private session bus. Each stand-in
// holds its bus name from construction to destruction; when it is gone, so
// is the service.

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QThread>
#include <QUrl>
#include <QVariantMap>

#include "support/process.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace orvanta::test {

// An X server of the test's own (Xvfb) with a window manager (openbox) on
// it, so that windows take focus, activate, minimize and close as on a
// user's desktop; without a window manager no window is ever active.
class Desktop
{
  public:
    // `frames`: where Xvfb keeps a copy of the screen, when given.
    explicit Desktop(const std::filesystem::path& frames = {});

    // Both run and the window manager manages the screen.
    bool isRunning() const { return ready_; }
    // ":N", for DISPLAY.
    std::string display() const { return ":" + number_.value_or(""); }
    std::string errors() const;

  private:
    Process xvfb_;
    std::optional<std::string> number_;
    std::optional<Process> openbox_;
    bool ready_ = false;
};

// Takes the URLs the app hands QDesktopServices (register it as a URL
// handler for a scheme), so nothing is launched and the test sees them.
class Opener : public QObject
{
    Q_OBJECT
  public:
    QList<QUrl> opened;

  public slots:
    void open(const QUrl& url) { opened << url; }
};

// A connection of its own to the test's session bus, as a second process
// would have, closed with the object.
class BusConnection
{
  public:
    BusConnection();
    ~BusConnection();
    BusConnection(const BusConnection&) = delete;
    BusConnection& operator=(const BusConnection&) = delete;

    QDBusConnection bus() const { return bus_; }

    // Owns `service` and serves `object` at `path` (its slots unless told
    // otherwise); false when the bus refused either.
    bool serve(const QString& service, const QString& path, QObject* object,
               QDBusConnection::RegisterOptions exported = QDBusConnection::ExportAllSlots);

  private:
    QDBusConnection bus_;
    QString service_;
};

// A service object on the test's bus that answers from a thread of its
// own, for the app asks some services with blocking calls from its main
// thread. The object is registered before it moves, so that what the bus
// hangs on it moves along, and it is deleted in its thread as the thread
// ends, while the connection is still open.
class ServedFromThread
{
  public:
    ServedFromThread(const ServedFromThread&) = delete;
    ServedFromThread& operator=(const ServedFromThread&) = delete;

    bool isServing() const { return serving_; }

  protected:
    ServedFromThread() = default;
    ~ServedFromThread();

    QDBusConnection bus() const { return connection_.bus(); }
    void serve(const QString& service, const QString& path, QObject* object,
               QDBusConnection::RegisterOptions exported = QDBusConnection::ExportAllSlots);

  private:
    BusConnection connection_;
    QThread thread_;
    bool serving_ = false;
};

// One Notify call, every argument as received.
struct Notification
{
    QString appName;
    uint replacesId = 0;
    QString appIcon;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    int expireTimeout = 0;
};

// org.freedesktop.Notifications: tells the capabilities it was given,
// records each Notify and answers with a new id (1, 2, …), and clicks a
// notification as a user would.
class NotificationServer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
  public:
    explicit NotificationServer(QStringList capabilities = {"actions", "body", "body-markup"});

    bool isServing() const { return serving_; }
    const QList<Notification>& received() const { return received_; }

    // Emits ActionInvoked(id, action), as after a click on the notification.
    void invoke(uint id, const QString& action);

  public slots:
    QStringList GetCapabilities() const { return capabilities_; }
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout);

  private:
    BusConnection connection_;
    QStringList capabilities_;
    bool serving_ = false;
    QList<Notification> received_;
};

// org.freedesktop.FileManager1: records each ShowItems and answers as told.
class FileManager : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
  public:
    enum class Answer
    {
        Done,
        Error
    };
    struct Call
    {
        QStringList uris;
        QString startupId;
    };

    explicit FileManager(Answer answer = Answer::Done);

    bool isServing() const { return serving_; }
    const QList<Call>& received() const { return received_; }

  public slots:
    void ShowItems(const QStringList& uris, const QString& startupId);

  private:
    BusConnection connection_;
    Answer answer_;
    bool serving_ = false;
    QList<Call> received_;
};

// org.freedesktop.portal.Settings: answers Read of GNOME's
// "enable-animations" with the given value, wrapped twice in variants as
// older portals do.
class SettingsPortal : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

  public:
    explicit SettingsPortal(bool animations, std::optional<double> textScale = std::nullopt);
    bool isServing() const { return serving_; }

  public slots:
    QDBusVariant Read(const QString& space, const QString& key);

  private:
    BusConnection connection_;
    bool animations_;
    std::optional<double> textScale_;
    bool serving_ = false;
};

// The object a StatusNotifierWatcher serves; it lives in the watcher's
// thread.
class StatusNotifierWatcherService : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)

  public:
    bool isHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList items() const;

  public slots:
    void RegisterStatusNotifierItem(const QString& service);
    void RegisterStatusNotifierHost(const QString& service);

  signals:
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierHostRegistered();

  private:
    mutable QMutex mutex_;
    QStringList items_;
};

// org.kde.StatusNotifierWatcher with a host registered, as a desktop with a
// tray runs it: Qt then offers a tray icon and registers each icon's item
// here. It answers from a thread of its own, because Qt asks for
// IsStatusNotifierHostRegistered with a blocking call from the main thread.
class StatusNotifierWatcher : public ServedFromThread
{
  public:
    StatusNotifierWatcher();

    // The services of the items registered so far, in order.
    QStringList items() const { return service_->items(); }

  private:
    StatusNotifierWatcherService* service_;
};

// The object a Keyring serves; it lives in the keyring's thread.
class KeyringService : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Secret.Service")

  public:
    explicit KeyringService(QDBusConnection bus) : bus_(std::move(bus)) {}
    int asked() const;
    void answer();

  public slots:
    QDBusObjectPath ReadAlias(const QString& name);

  private:
    QDBusConnection bus_;
    mutable QMutex mutex_;
    QList<QDBusMessage> held_;
    int asked_ = 0;
    bool answering_ = false;
};

// org.freedesktop.secrets as a desktop whose keyring was never set up runs
// it: it has no default collection, so it can keep no key. It holds each
// question about the default collection until `answer` (a keyring slow to
// start), then answers at once; every other call gets an error. It answers
// from a thread of its own, for the core asks from any thread, the main
// thread included.
class Keyring : public ServedFromThread
{
  public:
    Keyring();

    // How many times the default collection was asked for.
    int asked() const { return service_->asked(); }
    // Answers the questions held, and the later ones at once: no default
    // collection.
    void answer() { service_->answer(); }

  private:
    KeyringService* service_;
};

} // namespace orvanta::test
