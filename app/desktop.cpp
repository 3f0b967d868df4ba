#include "desktop.hpp"

#include <QApplication>
#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>
#include <QUrl>
#include <QVariantMap>
#include <QWidget>

#include <algorithm>

namespace orvanta::desktop {

namespace {

// The app's identifier names its bus name, its desktop entry and its icon.
const QString applicationId = QStringLiteral("app.orvanta.Orvanta");
const QString applicationPath = QStringLiteral("/app/orvanta/Orvanta");
const QString applicationInterface = QStringLiteral("org.freedesktop.Application");
const QString notificationService = QStringLiteral("org.freedesktop.Notifications");
const QString notificationPath = QStringLiteral("/org/freedesktop/Notifications");
const QString notificationInterface = QStringLiteral("org.freedesktop.Notifications");

// Long enough for a busy instance to answer, short enough that a stuck one
// does not hold up the start for long.
constexpr int answerTimeoutMs = 3000;

// A notification server answers at once; past this, a call's watcher goes.
constexpr int notificationTimeoutMs = 5000;

// RequestName's flag and answers, as the bus defines them.
constexpr uint doNotQueue = 4;
constexpr uint primaryOwner = 1;
constexpr uint nameExists = 3;
constexpr uint alreadyOwner = 4;

// Percent-encoded, so any name (spaces, non-ASCII, '%', '#') reads back as
// the very same path.
QString fileUri(const QString& path)
{
    return QString::fromLatin1(QUrl::fromLocalFile(path).toEncoded());
}

QStringList fileUris(const QStringList& paths)
{
    QStringList uris;
    for (const QString& path : paths) uris << fileUri(path);
    return uris;
}

QStringList localFiles(const QStringList& uris)
{
    QStringList files;
    for (const QString& uri : uris)
        if (const QUrl url(uri); url.isLocalFile()) files << url.toLocalFile();
    return files;
}

void openFolderOf(const QString& file)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(file).absolutePath()));
}

// What the primary instance serves; every request comes out as one of the
// instance's signals.
class ApplicationAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
  public:
    explicit ApplicationAdaptor(SingleInstance* instance)
        : QDBusAbstractAdaptor(instance), instance_(instance)
    {
    }

  public slots:
    void Activate(const QVariantMap&) { emit instance_->activateRequested(); }

    void Open(const QStringList& uris, const QVariantMap&)
    {
        if (const QStringList files = localFiles(uris); !files.isEmpty())
            emit instance_->openRequested(files);
        emit instance_->activateRequested();
    }

    // The app offers no actions.
    void ActivateAction(const QString&, const QVariantList&, const QVariantMap&) {}

  private:
    SingleInstance* instance_;
};

} // namespace

void notify(const QString& summary, const QString& body)
{
    Notifications::instance().post(summary, body);
}

QString escapeMarkup(const QString& text)
{
    QString escaped = text;
    escaped.replace('&', QStringLiteral("&amp;"));
    escaped.replace('<', QStringLiteral("&lt;"));
    escaped.replace('>', QStringLiteral("&gt;"));
    return escaped;
}

Notifications& Notifications::instance()
{
    // Owned by the application object, so it goes with the app, and a test's
    // next application gets one of its own.
    static QPointer<Notifications> one;
    if (!one) one = new Notifications(QCoreApplication::instance());
    return *one;
}

Notifications::Notifications(QObject* parent) : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.connect(notificationService, notificationPath, notificationInterface, QStringLiteral("ActionInvoked"),
                this, SLOT(actionInvoked(uint, QString)));
    bus.connect(notificationService, notificationPath, notificationInterface,
                QStringLiteral("NotificationClosed"), this, SLOT(closed(uint, uint)));
}

void Notifications::post(const QString& summary, const QString& body)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    // Asked each time: the server may have been replaced since the last one.
    const QDBusMessage ask = QDBusMessage::createMethodCall(
        notificationService, notificationPath, notificationInterface, QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(ask, notificationTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, summary, body](QDBusPendingCallWatcher* answered) {
                answered->deleteLater();
                // No server answered: there is nobody to show it.
                if (answered->isError()) return;
                const QStringList capabilities = answered->reply().arguments().value(0).toStringList();
                send(summary,
                     capabilities.contains(QStringLiteral("body-markup")) ? escapeMarkup(body) : body);
            });
}

void Notifications::send(const QString& summary, const QString& body)
{
    QDBusMessage call = QDBusMessage::createMethodCall(notificationService, notificationPath,
                                                       notificationInterface, QStringLiteral("Notify"));
    // The sound is the desktop's choice of an alert; a finished subtitle is
    // news, not an alarm. The default action is what a click on the bubble does.
    const QVariantMap hints{{QStringLiteral("desktop-entry"), applicationId},
                            {QStringLiteral("suppress-sound"), true}};
    call << QStringLiteral("Orvanta") << 0u << applicationId << summary << body
         << QStringList{QStringLiteral("default"), QStringLiteral("Open Orvanta")} << hints << -1;
    auto* watcher = new QDBusPendingCallWatcher(
        QDBusConnection::sessionBus().asyncCall(call, notificationTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* answered) {
        answered->deleteLater();
        const QDBusMessage reply = answered->reply();
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            shown_.insert(reply.arguments().constFirst().toUInt());
    });
}

void Notifications::actionInvoked(uint id, const QString& action)
{
    if (action == QStringLiteral("default") && shown_.contains(id)) emit clicked();
}

void Notifications::closed(uint id, uint)
{
    shown_.remove(id);
}

bool appInView()
{
    const auto windows = QApplication::topLevelWidgets();
    return std::ranges::any_of(windows, [](const QWidget* window) {
        return window->isVisible() && !window->isMinimized() && window->isActiveWindow();
    });
}

QString autostartPath()
{
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty() || QDir::isRelativePath(config))
        config = QDir::home().filePath(QStringLiteral(".config"));
    return QDir(config).filePath(QStringLiteral("autostart/") + applicationId + QStringLiteral(".desktop"));
}

QString execArgument(const QString& argument)
{
    // A '%' would start a field code, quoted or not.
    QString text = argument;
    text.replace('%', QStringLiteral("%%"));
    static const QString reserved = QStringLiteral(" \t\n\r\"'\\><~|&;$*?#()`");
    if (!std::ranges::any_of(text, [](QChar c) { return reserved.contains(c); })) return text;
    // Inside quotes '"', '`', '$' and '\\' take a backslash; a desktop file's
    // string value then doubles every backslash again.
    QString quoted;
    for (const QChar c : text) {
        if (c == '\n' || c == '\t' || c == '\r') {
            // A line of the file cannot hold them as they are.
            quoted += c == '\n'   ? QStringLiteral("\\n")
                      : c == '\t' ? QStringLiteral("\\t")
                                  : QStringLiteral("\\r");
            continue;
        }
        if (c == '"' || c == '`' || c == '$') quoted += QStringLiteral("\\\\");
        if (c == '\\') quoted += QStringLiteral("\\\\\\");
        quoted += c;
    }
    return '"' + quoted + '"';
}

QString autostartEntry(const QString& program)
{
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Orvanta\n"
                          "Comment=Watches your folders and makes subtitles for new videos\n"
                          "Exec=%1 --hidden\n"
                          "Icon=%2\n"
                          "Terminal=false\n")
        .arg(execArgument(program), applicationId);
}

bool startsAtLogin()
{
    return QFileInfo::exists(autostartPath());
}

std::expected<void, QString> setStartAtLogin(bool start, const QString& program)
{
    const QString path = autostartPath();
    if (!start) {
        QFile entry(path);
        if (!entry.exists() || entry.remove()) return {};
        return std::unexpected(QStringLiteral("Couldn't remove %1: %2").arg(path, entry.errorString()));
    }
    const auto failed = [&path](const QString& why) {
        return std::unexpected(QStringLiteral("Couldn't write %1: %2").arg(path, why));
    };
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return failed(QStringLiteral("cannot make its folder"));
    QSaveFile entry(path);
    if (!entry.open(QIODevice::WriteOnly)) return failed(entry.errorString());
    entry.write(autostartEntry(program).toUtf8());
    if (!entry.commit()) return failed(entry.errorString());
    return {};
}

void showInFolder(const QString& file)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // A call on a closed connection never finishes, so it is not made at all.
    if (!bus.isConnected()) {
        openFolderOf(file);
        return;
    }

    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{fileUri(file)} << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [file](QDBusPendingCallWatcher* finished) {
        if (finished->isError()) openFolderOf(file);
        finished->deleteLater();
    });
}

SingleInstance::SingleInstance(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus))
{
    new ApplicationAdaptor(this);
}

SingleInstance::Role SingleInstance::start(const QStringList& files)
{
    // Served before the name is claimed, so an instance that finds the name
    // taken also finds the object.
    if (!bus_.isConnected() || !bus_.registerObject(applicationPath, this, QDBusConnection::ExportAdaptors))
        return Role::Alone;
    const Role role = claimOrHandOver(files);
    if (role != Role::Primary) bus_.unregisterObject(applicationPath);
    return role;
}

SingleInstance::Role SingleInstance::claimOrHandOver(const QStringList& files)
{
    switch (claimName()) {
    case Claim::Owned:
        return Role::Primary;
    case Claim::Failed:
        return Role::Alone;
    case Claim::Taken:
        break;
    }
    if (handOver(files)) return Role::HandedOver;
    // The owner may have quit between our claim and our call (two instances
    // started at once, the first closing at once): then the name is free.
    return claimName() == Claim::Owned ? Role::Primary : Role::Alone;
}

SingleInstance::Claim SingleInstance::claimName()
{
    // Never queued behind the owner: a later instance hands over and exits.
    QDBusMessage request = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("RequestName"));
    request << applicationId << doNotQueue;
    const QDBusMessage reply = bus_.call(request, QDBus::Block, answerTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) return Claim::Failed;
    switch (reply.arguments().constFirst().toUInt()) {
    case primaryOwner:
    case alreadyOwner:
        return Claim::Owned;
    case nameExists:
        return Claim::Taken;
    default:
        return Claim::Failed;
    }
}

bool SingleInstance::handOver(const QStringList& files)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(applicationId, applicationPath, applicationInterface,
                                       files.isEmpty() ? QStringLiteral("Activate") : QStringLiteral("Open"));
    if (!files.isEmpty()) call << fileUris(files);
    call << QVariantMap{};
    // Meant for the owner seen a moment ago, not for a program the bus would
    // start in its place.
    call.setAutoStartService(false);
    // The event loop runs while waiting: the owner may be served by this very
    // thread (two connections in one process).
    return bus_.call(call, QDBus::BlockWithGui, answerTimeoutMs).type() == QDBusMessage::ReplyMessage;
}

namespace {

// The portal wraps a value in a variant, older versions twice.
QVariant unwrapped(QVariant value)
{
    while (value.userType() == qMetaTypeId<QDBusVariant>()) value = value.value<QDBusVariant>().variant();
    return value;
}

QDBusMessage portalRead(const QString& key)
{
    auto message =
        QDBusMessage::createMethodCall("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                       "org.freedesktop.portal.Settings", "Read");
    message << QString("org.gnome.desktop.interface") << key;
    return message;
}

} // namespace

std::optional<double> textScalingFactor(int timeoutMs)
{
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return std::nullopt;
    // The event loop runs while waiting: nothing is shown yet, and a portal
    // served by this very thread (as in tests) can answer.
    const auto reply = bus.call(portalRead("text-scaling-factor"), QDBus::BlockWithGui, timeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
    const auto value = unwrapped(reply.arguments().front());
    if (value.userType() != QMetaType::Double) return std::nullopt;
    return value.toDouble();
}

void whenAnimationsDisabled(QObject* context, std::function<void()> then)
{
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    auto* watcher =
        new QDBusPendingCallWatcher(bus.asyncCall(portalRead("enable-animations"), 2000), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [then = std::move(then)](QDBusPendingCallWatcher* call) {
                         call->deleteLater();
                         const auto reply = call->reply();
                         if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
                             return;
                         const auto value = unwrapped(reply.arguments().front());
                         if (value.userType() == QMetaType::Bool && !value.toBool()) then();
                     });
}

} // namespace orvanta::desktop

#include "desktop.moc"
