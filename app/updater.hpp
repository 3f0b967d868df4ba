#pragma once

// "Check for Updates…": reads the release feed named by ORVANTA_UPDATE_FEED
// or by the first line of the resources' update-feed.url, compares the
// newest release it lists with this build's version and says what it found
// in a non-modal dialog. Nothing runs until the user asks: the one Updater
// is made by the first check and lives as long as the application.
//
// The feed is RSS 2.0: <rss><channel><item>, each item a release with its
// <link> (the release page) and an <enclosure url="…">. Its
// version is a namespaced attribute of the enclosure or a namespaced element
// of the item, named shortVersionString or else version; any namespace will
// do, so the prefix a feed happens to use does not matter.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <compare>
#include <expected>

class QMessageBox;
class QNetworkAccessManager;
class QNetworkReply;
class QWidget;

namespace orvanta {

// Orders version texts: the leading dotted numbers compare as numbers of any
// length ("1.10" > "1.9", "1.2" == "1.2.0"); whatever follows them is a
// pre-release tag, which ranks below the bare numbers ("1.2-beta" < "1.2")
// and is compared with other tags piecewise, digit runs as numbers and the
// rest as case-insensitive text ("beta2" < "beta10" < "rc1").
std::weak_ordering compareVersions(QStringView a, QStringView b);

// One release a feed offers.
struct Release
{
    QString version;
    QUrl page; // the item's link, else its enclosure's address
};

// The newest release in a feed, or why the bytes are not a usable feed.
std::expected<Release, QString> parseFeed(const QByteArray& xml);

// This build's version, the one a feed's releases are compared with.
QString currentVersion();

// What "About Orvanta" says: name and version, what it does, the font's credit.
QString aboutText();

class Updater : public QObject
{
    Q_OBJECT

  public:
    enum class Outcome
    {
        upToDate,
        available,
        failed
    };
    Q_ENUM(Outcome)

    // The one updater, made on first use and owned by the application.
    static Updater& instance();
    // The updater if a check has made it, else null.
    static Updater* existing();

    // Starts a check whose answer shows in a dialog over `parent`. While a
    // check runs, another joins it rather than sending a second request.
    void check(QWidget* parent);
    bool checking() const;

    // The dialog of the latest check while it is open.
    QMessageBox* dialog() const;

    // How long a check may take in all (15 s unless a test says otherwise).
    void setTimeLimit(std::chrono::milliseconds limit) { timeLimit_ = limit; }

  signals:
    // After each check, with the text its dialog shows.
    void finished(Outcome outcome, const QString& text);

  private:
    explicit Updater(QObject* parent);
    void fetch(const QUrl& feed);
    void received(QNetworkReply* reply);
    void stop(const QString& why);
    void answer(const std::expected<Release, QString>& newest);
    void show(Outcome outcome, const QString& text, const QUrl& page = {});

    QNetworkAccessManager* network_;
    QPointer<QNetworkReply> reply_;
    QTimer deadline_;
    QString stopped_; // why the running request was cut short, if it was
    QPointer<QWidget> parent_;
    QPointer<QMessageBox> dialog_;
    std::chrono::milliseconds timeLimit_ = std::chrono::seconds(15);
    static constexpr qint64 sizeLimit_ = 1024 * 1024; // a feed of many releases is a few KiB
};

// The Help menu's entry point.
void checkForUpdates(QWidget* parent);

} // namespace orvanta
