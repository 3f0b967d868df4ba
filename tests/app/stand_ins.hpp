#pragma once

// Desktop services the app talks to, played by the test process itself on
// connections of its own to the test's private session bus. Each stand-in
// holds its bus name from construction to destruction; when it is gone, so
// is the service.

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusVariant>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace orvanta::test {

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

    // Owns `service` and serves `object`'s slots at `path`; false when the
    // bus refused either.
    bool serve(const QString& service, const QString& path, QObject* object);

  private:
    QDBusConnection bus_;
    QString service_;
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

// org.freedesktop.Notifications: records each Notify and answers with a new id.
class NotificationServer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
  public:
    NotificationServer();

    bool isServing() const { return serving_; }
    const QList<Notification>& received() const { return received_; }

  public slots:
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout);

  private:
    BusConnection connection_;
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
    explicit SettingsPortal(bool animations);
    bool isServing() const { return serving_; }

  public slots:
    QDBusVariant Read(const QString& space, const QString& key);

  private:
    BusConnection connection_;
    bool animations_;
    bool serving_ = false;
};

} // namespace orvanta::test
