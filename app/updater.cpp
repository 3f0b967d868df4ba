/*
 * Fetches the release feed, picks its newest release by version order and reports the result in a
 * dialog. A check runs as check, then fetch, then received (through the reply's finished signal),
 * then answer and finally show. stop cuts the request short by aborting it and stores the reason
 * in stopped_, which received reports in place of the network error. reply_ marks a running check,
 * dialog_ holds the latest box and parent_ says where the next box goes. compareVersions is built
 * from split, compareNumbers and compareTags.
 */
#include "updater.hpp"

#include "texts.hpp"

#include "theme.hpp"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QXmlStreamReader>

#include <optional>

namespace orvanta {

namespace {

// ASCII digits only: QChar::isDigit also takes other scripts' digits.
bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// Removes the leading run of digits from `text` and returns it: "12.3" gives "12" and leaves ".3".
// If `text` does not start with a digit, the result is empty and `text` is unchanged.
QStringView takeDigits(QStringView& text)
{
    qsizetype end = 0;
    while (end < text.size() && isDigit(text[end])) ++end;
    const auto digits = text.first(end);
    text = text.sliced(end);
    return digits;
}

// Digit strings compare as numbers without ever becoming one, so a run of
// any length neither overflows nor takes more than one pass.
std::weak_ordering compareNumbers(QStringView a, QStringView b)
{
    while (a.startsWith(u'0')) a = a.sliced(1);
    while (b.startsWith(u'0')) b = b.sliced(1);
    // Once leading zeros are stripped, the longer run is the larger: "010" against "9" becomes
    // "10" against "9", size 2 against 1. An all-zero run becomes empty, so "0" equals the empty
    // view that a missing part yields.
    if (a.size() != b.size()) return a.size() <=> b.size();
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return a[i].unicode() <=> b[i].unicode();
    return std::weak_ordering::equivalent;
}

struct VersionParts
{
    QList<QStringView> numbers;
    QStringView tag;
};

// Splits a version into its leading dotted numbers and a tag: " 1.10-rc2 " gives ["1","10"] and
// "rc2". A version that starts with no digit gives one empty number and the whole text as its tag.
VersionParts split(QStringView version)
{
    version = version.trimmed();
    VersionParts parts;
    parts.numbers << takeDigits(version);
    // A dot counts only when a digit follows it. For "1.2.x", the ".x" is left for the tag, and
    // after the separators are stripped the tag is "x".
    while (version.size() > 1 && version[0] == u'.' && isDigit(version[1])) {
        version = version.sliced(1);
        parts.numbers << takeDigits(version);
    }
    while (!version.isEmpty() && QStringView(u"-._+~").contains(version[0])) version = version.sliced(1);
    parts.tag = version;
    return parts;
}

std::weak_ordering compareTags(QStringView a, QStringView b)
{
    // An empty tag ranks higher, and two empty tags are equal. For "" against "beta", 4 <=> 0
    // makes the bare version greater.
    if (a.isEmpty() || b.isEmpty()) return b.size() <=> a.size(); // no tag ranks above any tag
    while (!a.isEmpty() && !b.isEmpty()) {
        // Digit runs on both sides compare as numbers, so "beta2" against "beta10" reaches 2
        // against 10 and is less.
        if (isDigit(a[0]) && isDigit(b[0])) {
            if (const auto order = compareNumbers(takeDigits(a), takeDigits(b)); order != 0) return order;
            continue;
        }
        // Other characters compare one at a time, lowercased. A digit against a letter compares by
        // code, which puts the digit lower.
        const auto x = a[0].toLower().unicode(), y = b[0].toLower().unicode();
        if (x != y) return x <=> y;
        a = a.sliced(1);
        b = b.sliced(1);
    }
    // When one tag is a prefix of the other, the longer one ranks higher, so "rc" < "rc1".
    return a.size() <=> b.size();
}

bool startsWithDigit(const QString& version)
{
    return !version.isEmpty() && isDigit(version[0]);
}

// Elements of RSS itself have no namespace.
bool isRss(const QXmlStreamReader& xml, QStringView name)
{
    return xml.namespaceUri().isEmpty() && xml.name() == name;
}

bool isVersionName(QStringView name)
{
    return name == u"shortVersionString" || name == u"version";
}

// The item's version: the short (display) form wins over the plain one
// wherever each was found.
struct Versions
{
    QString display;
    QString plain;

    // The first value found for each slot is kept, and later duplicates are ignored.
    void note(QStringView name, QStringView value)
    {
        QString& slot = name == u"shortVersionString" ? display : plain;
        if (slot.isEmpty()) slot = value.trimmed().toString();
    }
    QString best() const { return display.isEmpty() ? plain : display; }
};

// Expects the reader to be on an item's start element. It reads the item's children until the
// item's end element, which leaves parseFeed's loop positioned for the next item.
Release readItem(QXmlStreamReader& xml)
{
    Release release;
    Versions versions;
    QUrl link, enclosure;
    while (xml.readNextStartElement()) {
        if (isRss(xml, u"link")) {
            // IncludeChildElements joins the text of nested elements instead of failing on them.
            link = QUrl(xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed());
        } else if (isRss(xml, u"enclosure")) {
            for (const auto& attribute : xml.attributes()) {
                if (attribute.namespaceUri().isEmpty() && attribute.name() == u"url")
                    enclosure = QUrl(attribute.value().trimmed().toString());
                else if (!attribute.namespaceUri().isEmpty() && isVersionName(attribute.name()))
                    versions.note(attribute.name(), attribute.value());
            }
            // Moves past the enclosure's content and end tag, because only its attributes were
            // read.
            xml.skipCurrentElement();
        } else if (!xml.namespaceUri().isEmpty() && isVersionName(xml.name())) {
            const auto name = xml.name().toString(); // reading the text moves the reader on
            versions.note(name, xml.readElementText(QXmlStreamReader::IncludeChildElements));
        } else {
            xml.skipCurrentElement();
        }
    }
    release.version = versions.best();
    // The item's link is preferred. The enclosure's address is used only when there is no link,
    // and the page may still be empty.
    release.page = link.isEmpty() ? enclosure : link;
    return release;
}

// Very long versions are cut for the dialog; the whole one is still compared.
QString shown(const QString& version)
{
    constexpr qsizetype longest = 32;
    // A 40-character version shows as its first 32 characters followed by "…".
    return version.size() <= longest ? version : version.left(longest) + u'…';
}

std::optional<QString> feedAddress()
{
    // A non-blank environment variable wins over the file.
    if (auto chosen = qEnvironmentVariable("ORVANTA_UPDATE_FEED").trimmed(); !chosen.isEmpty()) return chosen;
    const auto folder = Theme::resources();
    if (!folder) return std::nullopt;
    QFile file(QDir(*folder).filePath("update-feed.url"));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    // Only the first line counts, read up to 4096 bytes.
    const auto line = QString::fromUtf8(file.readLine(4096)).trimmed();
    if (line.isEmpty()) return std::nullopt;
    return line;
}

// Becomes null once the updater is deleted along with the application, so existing() then returns
// null.
QPointer<Updater> theUpdater;

} // namespace

std::weak_ordering compareVersions(QStringView a, QStringView b)
{
    const auto x = split(a), y = split(b);
    // Runs to the longer list, where value(i) past the end is an empty view. For "1.2" against
    // "1.2.0", the third part compares "" with "0", which is empty after stripping, so the two are
    // equivalent and the empty tags decide.
    for (qsizetype i = 0; i < std::max(x.numbers.size(), y.numbers.size()); ++i) {
        const auto order = compareNumbers(x.numbers.value(i), y.numbers.value(i));
        if (order != 0) return order;
    }
    return compareTags(x.tag, y.tag);
}

std::expected<Release, QString> parseFeed(const QByteArray& bytes)
{
    QXmlStreamReader xml(bytes);
    bool rss = false;
    int items = 0;
    std::optional<Release> newest;
    // Only a root element named rss with no namespace makes this an RSS feed.
    if (xml.readNextStartElement() && isRss(xml, u"rss")) {
        rss = true;
        while (xml.readNextStartElement()) {
            if (!isRss(xml, u"channel")) {
                xml.skipCurrentElement();
                continue;
            }
            while (xml.readNextStartElement()) {
                if (!isRss(xml, u"item")) {
                    xml.skipCurrentElement();
                    continue;
                }
                ++items;
                auto release = readItem(xml);
                // Items whose version does not start with a digit still count as items but are
                // never chosen. On a tie, the earlier item stays, because a newer one must compare
                // strictly greater.
                if (startsWithDigit(release.version) &&
                    (!newest || compareVersions(release.version, newest->version) > 0))
                    newest = std::move(release);
            }
        }
    }
    // Read to the end so that a fault anywhere in the document shows.
    while (!xml.atEnd()) xml.readNext();
    // Faults are reported in this order: malformed XML, then not RSS, then no items, then no
    // usable version.
    if (xml.hasError())
        return std::unexpected(QString("The update feed is not valid XML: %1 (line %2).")
                                   .arg(xml.errorString())
                                   .arg(xml.lineNumber()));
    if (!rss) return std::unexpected(QString("The update feed is not an RSS feed."));
    if (items == 0) return std::unexpected(QString("The update feed lists no releases."));
    if (!newest) return std::unexpected(QString("No release in the update feed gives its version."));
    return *newest;
}

QString currentVersion()
{
    return QStringLiteral(ORVANTA_VERSION);
}

QString aboutText()
{
    return QStringLiteral("Orvanta " ORVANTA_VERSION "\n"
                          "Subtitles for your videos, made with the speech-to-text service you choose.\n\n"
                          "Pixel font: Pixelify Sans, © 2021 The Pixelify Sans Project Authors, "
                          "SIL Open Font License 1.1");
}

Updater& Updater::instance()
{
    // Parented to the application, which deletes it.
    if (!theUpdater) theUpdater = new Updater(qApp);
    return *theUpdater;
}

Updater* Updater::existing()
{
    return theUpdater;
}

Updater::Updater(QObject* parent) : QObject(parent), network_(new QNetworkAccessManager(this))
{
    deadline_.setSingleShot(true);
    // A whole-request limit rather than Qt's idle timeout, which a feed that
    // trickles a byte at a time would never reach.
    connect(&deadline_, &QTimer::timeout, this, [this] {
        // 15000 ms is shown as "15", with 'g' and three significant digits.
        stop(QString("The update feed didn't answer within %1 seconds.")
                 .arg(QString::number(double(timeLimit_.count()) / 1000, 'g', 3)));
    });
}

void Updater::check(QWidget* parent)
{
    // Updated even when joining a running check, so the answer shows over the latest caller's
    // window.
    parent_ = parent;
    if (checking()) return;
    const auto address = feedAddress();
    if (!address) return show(Outcome::failed, "Updates are not configured for this copy of Orvanta.");
    const QUrl feed(*address, QUrl::StrictMode);
    if (!isWebAddress(feed))
        return show(Outcome::failed,
                    QString("The update feed's address is not a web address: %1").arg(*address));
    fetch(feed);
}

bool Updater::checking() const
{
    return reply_ != nullptr;
}

QMessageBox* Updater::dialog() const
{
    return dialog_;
}

void Updater::fetch(const QUrl& feed)
{
    QNetworkRequest request(feed);
    request.setHeader(QNetworkRequest::UserAgentHeader, "orvanta/" ORVANTA_VERSION);
    // Qt refuses redirects that go from HTTPS to HTTP under this policy, and at most five
    // redirects are followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    // Cleared so that the reason a previous check was stopped does not carry over to this one.
    stopped_.clear();
    auto* reply = network_->get(request);
    reply_ = reply;
    // Qt drops the reply's readyRead and downloadProgress signals while more
    // data is queued behind them, so a fast endless feed could be heard of
    // only at the deadline. A bounded buffer makes its reading pause past the
    // limit (Qt stops a chunk short of the bound), and the pause lets the
    // signals through.
    reply->setReadBufferSize(2 * sizeLimit_);
    const auto tooLarge = [this, reply](qint64 total) {
        // readyRead passes 0, so only the buffered bytes are checked there. downloadProgress
        // passes the announced total (-1 when unknown), so a 2 MiB Content-Length is stopped at
        // the first progress report.
        if (reply->bytesAvailable() > sizeLimit_ || total > sizeLimit_)
            stop(QString("The update feed is too large: over %1 MiB.").arg(sizeLimit_ >> 20));
    };
    connect(reply, &QNetworkReply::readyRead, this, [tooLarge] { tooLarge(0); });
    connect(reply, &QNetworkReply::downloadProgress, this,
            [tooLarge](qint64, qint64 total) { tooLarge(total); });
    // Also fires after abort(), which is how stop() reaches received.
    connect(reply, &QNetworkReply::finished, this, [this, reply] { received(reply); });
    deadline_.start(timeLimit_);
}

void Updater::stop(const QString& why)
{
    // Without a running request, there is nothing to cut short.
    if (!reply_) return;
    stopped_ = why;
    reply_->abort(); // finishes the reply, here and now
}

void Updater::received(QNetworkReply* reply)
{
    // deleteLater is used because this runs inside the reply's own finished signal. reply_ is
    // cleared before any dialog shows, so checking() is false by the time finished is emitted and
    // a new check can start.
    deadline_.stop();
    reply->deleteLater();
    reply_ = nullptr;
    // Checked before the network error, since an abort reports a cancellation rather than the
    // reason stored in stopped_.
    if (!stopped_.isEmpty()) return show(Outcome::failed, stopped_);
    if (reply->error() != QNetworkReply::NoError)
        return show(Outcome::failed,
                    QString("Orvanta couldn't read the update feed: %1.").arg(reply->errorString()));
    answer(parseFeed(reply->readAll()));
}

void Updater::answer(const std::expected<Release, QString>& newest)
{
    if (!newest) return show(Outcome::failed, newest.error());
    const auto current = currentVersion();
    // A release that is equal or older counts as up to date: feed "1.2.0" against current "1.2" is
    // equivalent.
    if (compareVersions(newest->version, current) <= 0)
        return show(Outcome::upToDate,
                    QString("You're up to date.\nOrvanta %1 is the newest version.").arg(current));
    // Shortened for display only; the comparison above used the whole version.
    const auto version = shown(newest->version);
    if (!isWebAddress(newest->page))
        return show(Outcome::failed,
                    QString("The update feed offers Orvanta %1, but its download link is not a web address.")
                        .arg(version));
    show(Outcome::available, QString("Orvanta %1 is available — you have %2.").arg(version, current),
         newest->page);
}

void Updater::show(Outcome outcome, const QString& text, const QUrl& page)
{
    // The earlier box is deleted on close, and the QPointer dialog_ then becomes null by itself.
    if (dialog_) dialog_->close();
    auto* box = new QMessageBox(outcome == Outcome::failed ? QMessageBox::Warning : QMessageBox::Information,
                                "Check for Updates", text, QMessageBox::Close, parent_);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The text quotes the feed and the network; neither may bring markup.
    box->setTextFormat(Qt::PlainText);
    if (outcome == Outcome::available) {
        auto* download = box->addButton("Open Download Page", QMessageBox::AcceptRole);
        // The page is captured by value, and the connection ends with the box.
        connect(download, &QAbstractButton::clicked, box, [page] { QDesktopServices::openUrl(page); });
        box->setDefaultButton(download);
    }
    // Not even window-modal: the main window stays usable while it is up.
    box->setWindowModality(Qt::NonModal);
    box->show();
    // Set before the signal is emitted, so handlers of finished already see the new box through
    // dialog().
    dialog_ = box;
    emit finished(outcome, text);
}

void checkForUpdates(QWidget* parent)
{
    Updater::instance().check(parent);
}

} // namespace orvanta
