#include "stand_ins.hpp"

#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include <chrono>
#include <vector>

namespace orvanta::test {

namespace {

QDBusConnection connectToTestBus()
{
    // Connections are found by name; each one gets a name of its own.
    static int made = 0;
    return QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"),
                                         QStringLiteral("stand-in-%1").arg(++made));
}

std::vector<std::string> xvfbCommand(const std::filesystem::path& frames)
{
    // With -displayfd 1, Xvfb picks a free display and writes its number to stdout, which the
    // constructor reads as its first line; -nolisten tcp keeps the server local.
    std::vector<std::string> command{"Xvfb", "-displayfd", "1",         "-screen",
                                     "0",    "800x600x24", "-nolisten", "tcp"};
    if (!frames.empty()) {
        // -fbdir names a directory Xvfb writes its screen file into, so the directory is made
        // first; create_directories does nothing when it already exists.
        std::filesystem::create_directories(frames);
        command.insert(command.end(), {"-fbdir", frames.string()});
    }
    return command;
}

} // namespace

// number_ is read in the initializer list after xvfb_ starts, which relies on xvfb_ being declared
// before number_; it stays empty when no line arrives within 20 seconds.
Desktop::Desktop(const std::filesystem::path& frames)
    : xvfb_(xvfbCommand(frames), Environment()), number_(xvfb_.read_line(std::chrono::seconds(20)))
{
    // Without a display number no window manager starts and ready_ stays false, so isRunning()
    // reports false.
    if (!number_) return;
    Environment env;
    env.set("DISPLAY", display());
    openbox_.emplace(std::vector<std::string>{"openbox"}, env);
    // The window manager names itself on the root window once it manages
    // the screen.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls every 50 ms for up to 20 seconds; xprop prints "window id" only once the property is
    // set, and if the deadline passes ready_ stays false.
    while (!ready_ && std::chrono::steady_clock::now() < deadline) {
        const auto check = run({"xprop", "-display", display(), "-root", "_NET_SUPPORTING_WM_CHECK"}, env);
        ready_ = check.out.find("window id") != std::string::npos;
        if (!ready_) QThread::msleep(50);
    }
}

std::string Desktop::errors() const
{
    // Xvfb's error output comes first, then openbox's when openbox was started.
    return xvfb_.errors() + (openbox_ ? openbox_->errors() : std::string());
}

BusConnection::BusConnection() : bus_(connectToTestBus()) {}

BusConnection::~BusConnection()
{
    // Released before the connection closes, so the name is free as soon as
    // the object is gone, not once the bus notices the closed socket.
    if (!service_.isEmpty()) bus_.unregisterService(service_);
    // Closes the connection opened in connectToTestBus, found again by its unique name.
    QDBusConnection::disconnectFromBus(bus_.name());
}

bool BusConnection::serve(const QString& service, const QString& path, QObject* object,
                          QDBusConnection::RegisterOptions exported)
{
    // The path is registered before the name is claimed, so the object already answers when the
    // name appears; on either failure service_ stays empty and the destructor releases no name.
    if (!bus_.registerObject(path, object, exported)) return false;
    if (!bus_.registerService(service)) return false;
    service_ = service;
    return true;
}

NotificationServer::NotificationServer(QStringList capabilities) : capabilities_(std::move(capabilities))
{
    serving_ = connection_.serve(QStringLiteral("org.freedesktop.Notifications"),
                                 QStringLiteral("/org/freedesktop/Notifications"), this);
}

uint NotificationServer::Notify(const QString& appName, uint replacesId, const QString& appIcon,
                                const QString& summary, const QString& body, const QStringList& actions,
                                const QVariantMap& hints, int expireTimeout)
{
    // The id is the call's 1-based position in received_, so the third Notify gets 3 even when it
    // names a replacesId.
    received_.append({appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout});
    return static_cast<uint>(received_.size());
}

void NotificationServer::invoke(uint id, const QString& action)
{
    // The signal is sent on this server's own connection with no destination, as a notification
    // server broadcasts it.
    auto signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                             QStringLiteral("org.freedesktop.Notifications"),
                                             QStringLiteral("ActionInvoked"));
    signal << id << action;
    connection_.bus().send(signal);
}

FileManager::FileManager(Answer answer) : answer_(answer)
{
    serving_ = connection_.serve(QStringLiteral("org.freedesktop.FileManager1"),
                                 QStringLiteral("/org/freedesktop/FileManager1"), this);
}

void FileManager::ShowItems(const QStringList& uris, const QString& startupId)
{
    received_.append({uris, startupId});
    // With Answer::Error the caller gets a Failed D-Bus error instead of the empty reply;
    // sendErrorReply works here because a D-Bus call is in progress.
    if (answer_ == Answer::Error) sendErrorReply(QDBusError::Failed, QStringLiteral("cannot show the items"));
}

SettingsPortal::SettingsPortal(bool animations, std::optional<double> textScale)
    : animations_(animations), textScale_(textScale)
{
    serving_ = connection_.serve(QStringLiteral("org.freedesktop.portal.Desktop"),
                                 QStringLiteral("/org/freedesktop/portal/desktop"), this);
}

QDBusVariant SettingsPortal::Read(const QString& space, const QString& key)
{
    // An unknown namespace or key answers with an empty string rather than a D-Bus error.
    if (space != "org.gnome.desktop.interface") return QDBusVariant(QString());
    // The outer variant holds a second variant that holds the bool: the double wrapping the header
    // describes.
    if (key == "enable-animations") return QDBusVariant(QVariant::fromValue(QDBusVariant(animations_)));
    // The text scale is wrapped once; with no scale given it falls through to the empty string.
    if (key == "text-scaling-factor" && textScale_) return QDBusVariant(*textScale_);
    return QDBusVariant(QString());
}

ServedFromThread::~ServedFromThread()
{
    // Waiting for the thread lets its finished signal delete the served object before connection_
    // is destroyed, which happens only after this body returns.
    thread_.quit();
    thread_.wait();
}

void ServedFromThread::serve(const QString& service, const QString& path, QObject* object,
                             QDBusConnection::RegisterOptions exported)
{
    serving_ = connection_.serve(service, path, object, exported);
    object->moveToThread(&thread_);
    // Connected before start, so a thread that ends early still deletes the object.
    QObject::connect(&thread_, &QThread::finished, object, &QObject::deleteLater);
    thread_.start();
}

StatusNotifierWatcher::StatusNotifierWatcher() : service_(new StatusNotifierWatcherService)
{
    // Qt finds the host's property by introspection, so properties are
    // exported along with the methods.
    serve(QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"), service_,
          QDBusConnection::ExportAllContents);
}

QStringList StatusNotifierWatcherService::items() const
{
    // items_ is appended in the service thread and read from the test's thread.
    const QMutexLocker lock(&mutex_);
    return items_;
}

void StatusNotifierWatcherService::RegisterStatusNotifierItem(const QString& service)
{
    {
        const QMutexLocker lock(&mutex_);
        items_.append(service);
    }
    // The signal is emitted after the lock is released, so nothing it triggers runs while the
    // mutex is held.
    emit StatusNotifierItemRegistered(service);
}

void StatusNotifierWatcherService::RegisterStatusNotifierHost(const QString&)
{
    // The host's service name is ignored; isHostRegistered reports true regardless.
    emit StatusNotifierHostRegistered();
}

// The service gets this connection so that answer() can send the held replies on the same bus the
// calls came in on.
Keyring::Keyring() : service_(new KeyringService(bus()))
{
    serve(QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"), service_);
}

int KeyringService::asked() const
{
    const QMutexLocker lock(&mutex_);
    return asked_;
}

void KeyringService::answer()
{
    const QMutexLocker lock(&mutex_);
    // answering_ is set under the same lock ReadAlias takes, so no call can be held after the held
    // list is emptied.
    answering_ = true;
    // Each held call gets "/" as its reply, the same as ReadAlias returns once answering.
    for (const auto& call : held_) bus_.send(call.createReply(QVariant::fromValue(QDBusObjectPath("/"))));
    held_.clear();
}

// "/": no collection goes by that name.
QDBusObjectPath KeyringService::ReadAlias(const QString&)
{
    const QMutexLocker lock(&mutex_);
    ++asked_;
    if (answering_) return QDBusObjectPath("/");
    // A delayed reply makes Qt discard the returned value; the kept message is answered later in
    // answer().
    setDelayedReply(true);
    held_.append(message());
    return {};
}

} // namespace orvanta::test
