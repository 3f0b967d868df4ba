#include "rows.hpp"

#include "app_model.hpp"
#include "desktop.hpp"
#include "theme.hpp"

#include <QContextMenuEvent>
#include <QDateTime>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHelpEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QSaveFile>
#include <QScrollBar>
#include <QTextLayout>
#include <QToolTip>
#include <QUrl>

#include <cmath>
#include <numbers>

namespace orvanta {

namespace {

QString qstr(const std::string& text)
{
    return QString::fromStdString(text);
}

std::int64_t now()
{
    return QDateTime::currentSecsSinceEpoch();
}

} // namespace

// ---------------------------------------------------------------- the list

RowList::RowList(AppModel& model, QObject* parent)
    : QAbstractListModel(parent), model_(model), jobs_(model.jobs()), subtitles_(model.subtitles())
{
    connect(&model_, &AppModel::jobsChanged, this, &RowList::syncJobs);
    connect(&model_, &AppModel::subtitlesChanged, this, &RowList::syncSubtitles);
    // A provider's name or key state is part of a failed job's text.
    connect(&model_, &AppModel::providersChanged, this, [this] {
        if (!jobs_.empty()) emit dataChanged(index(0), index(static_cast<int>(jobs_.size()) - 1));
    });
}

int RowList::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(jobs_.size() + subtitles_.size());
}

QVariant RowList::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount()) return {};
    if (role == Qt::DisplayRole) return qstr(content(index.row()).title);
    if (role == Qt::AccessibleTextRole) {
        const auto row = content(index.row());
        return qstr(row.title + ", " + row.detail);
    }
    return {};
}

Qt::ItemFlags RowList::flags(const QModelIndex& index) const
{
    auto flags = QAbstractListModel::flags(index);
    if (subtitle(index.row())) flags |= Qt::ItemIsDragEnabled;
    return flags;
}

QStringList RowList::mimeTypes() const
{
    return {"text/uri-list"};
}

QMimeData* RowList::mimeData(const QModelIndexList& indexes) const
{
    QList<QUrl> urls;
    for (const auto& index : indexes)
        if (const auto* found = subtitle(index.row()))
            urls.push_back(QUrl::fromLocalFile(qstr(found->srt_path)));
    if (urls.isEmpty()) return nullptr;
    auto* data = new QMimeData;
    data->setUrls(urls);
    return data;
}

Qt::DropActions RowList::supportedDragActions() const
{
    return Qt::CopyAction;
}

const JobInfo* RowList::job(int row) const
{
    return row >= 0 && row < static_cast<int>(jobs_.size()) ? &jobs_[static_cast<std::size_t>(row)] : nullptr;
}

const Subtitle* RowList::subtitle(int row) const
{
    const auto at = static_cast<std::size_t>(row) - jobs_.size();
    return row >= static_cast<int>(jobs_.size()) && at < subtitles_.size() ? &subtitles_[at] : nullptr;
}

RowContent RowList::content(int row) const
{
    if (const auto* found = job(row)) return jobRow(*found, model_.providers());
    if (const auto* found = subtitle(row)) return subtitleRow(*found, now());
    return {};
}

void RowList::syncJobs()
{
    sync(jobs_, model_.jobs(), 0);
}

void RowList::syncSubtitles()
{
    sync(subtitles_, model_.subtitles(), static_cast<int>(jobs_.size()));
}

// Brings `shown` to `now` with the fewest row changes a view can follow:
// rows whose ids match at both ends stay (redrawn when their record changed),
// the rows between are removed and inserted. A job updated in place, a job
// added or removed, a subtitle added at the top: each touches one row.
template <class Record>
void RowList::sync(std::vector<Record>& shown, const std::vector<Record>& now, int offset)
{
    std::size_t head = 0;
    while (head < shown.size() && head < now.size() && shown[head].id == now[head].id) ++head;
    std::size_t tail = 0;
    while (tail < shown.size() - head && tail < now.size() - head &&
           shown[shown.size() - 1 - tail].id == now[now.size() - 1 - tail].id)
        ++tail;

    const auto first = offset + static_cast<int>(head);
    if (shown.size() > head + tail) {
        beginRemoveRows({}, first, offset + static_cast<int>(shown.size() - tail) - 1);
        shown.erase(shown.begin() + static_cast<std::ptrdiff_t>(head),
                    shown.end() - static_cast<std::ptrdiff_t>(tail));
        endRemoveRows();
    }
    if (now.size() > head + tail) {
        beginInsertRows({}, first, offset + static_cast<int>(now.size() - tail) - 1);
        shown.insert(shown.begin() + static_cast<std::ptrdiff_t>(head),
                     now.begin() + static_cast<std::ptrdiff_t>(head),
                     now.end() - static_cast<std::ptrdiff_t>(tail));
        endInsertRows();
    }
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (shown[i] == now[i]) continue;
        shown[i] = now[i];
        const auto changed = index(offset + static_cast<int>(i));
        emit dataChanged(changed, changed);
    }
}

// ---------------------------------------------------------------- motion

RowMotion::RowMotion(bool reduced) : reduced_(reduced)
{
    clock_.start();
}

void RowMotion::reduce()
{
    reduced_ = true;
    eases_.clear();
}

qreal RowMotion::breath() const
{
    if (reduced_) return 1;
    constexpr qint64 half = 900;
    const auto t = clock_.elapsed() % (2 * half);
    const qreal phase = static_cast<qreal>(t < half ? t : 2 * half - t) / half;
    const qreal eased = (1 - std::cos(std::numbers::pi * phase)) / 2;
    return 1 - 0.65 * eased;
}

namespace {

constexpr qint64 easeMs = 250;

qreal easeOut(qreal t)
{
    return 1 - (1 - t) * (1 - t);
}

} // namespace

qreal RowMotion::fill(std::uint64_t job, qreal target)
{
    if (reduced_) return target;
    const auto at = clock_.elapsed();
    auto found = eases_.find(job);
    if (found == eases_.end()) {
        eases_[job] = {target, target, at};
        return target;
    }
    auto& ease = found->second;
    const auto progress = [&] { return std::min<qreal>(1, static_cast<qreal>(at - ease.start) / easeMs); };
    const auto current = ease.from + (ease.to - ease.from) * easeOut(progress());
    if (ease.to != target) ease = {current, target, at};
    return ease.from + (ease.to - ease.from) * easeOut(progress());
}

bool RowMotion::moving() const
{
    const auto at = clock_.elapsed();
    return std::ranges::any_of(eases_, [at](const auto& entry) { return at - entry.second.start < easeMs; });
}

// ---------------------------------------------------------------- painting

namespace {

constexpr int inset = 16;
constexpr int padding = 11;
constexpr int spacing = 12;
constexpr int glyphBox = 24;
constexpr qreal glyphPixel = 2.5;
constexpr int columnGap = 3;
constexpr int barGap = 4;
constexpr int barHeight = 6;
constexpr int barWidth = 220;
constexpr int segmentGap = 4;
constexpr int buttonGap = 8;
constexpr int lineHeight = 2;
constexpr int glyphButton = 28;

QFont titleFont()
{
    return Theme::system(13, QFont::Medium);
}

QFont detailFont()
{
    return Theme::system(12);
}

QSize buttonSize(RowAction action)
{
    if (isGlyphAction(action)) return {glyphButton, glyphButton};
    return pixelButtonSize(qstr(std::string(actionTitle(action))), {.prominent = false, .compact = true});
}

int trailingWidth(const RowContent& row)
{
    int width = 0;
    for (auto action : row.trailing) width += buttonSize(action).width() + (width ? buttonGap : 0);
    return width;
}

// The detail in at most `most` lines, the last cut with an ellipsis when the
// text runs on.
QStringList detailLines(const QString& text, int width, int most)
{
    const QFontMetrics metrics(detailFont());
    if (metrics.horizontalAdvance(text) <= width) return {text}; // most rows: no need to lay it out
    if (most == 1) return {metrics.elidedText(text, Qt::ElideRight, width)};
    QTextLayout layout(text, detailFont());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (auto line = layout.createLine(); line.isValid() && lines.size() < 2; line = layout.createLine()) {
        line.setLineWidth(std::max(width, 1));
        const auto rest = text.mid(line.textStart());
        if (lines.size() == 1) {
            lines.push_back(metrics.elidedText(rest.simplified(), Qt::ElideRight, width));
            break;
        }
        lines.push_back(text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}

struct RowGeometry
{
    QRectF glyph;
    QRect title;
    QStringList detail;
    QRect detailRect;
    QRect bar;
    std::vector<std::pair<RowAction, QRect>> buttons;
    int height = 0;
};

// A subtitle's detail ("1h 2m · 3 hours ago") takes one line; a job's, which
// may carry a service's message, up to two.
RowGeometry layoutRow(const RowContent& row, const QRect& rect, int detailLinesAtMost)
{
    RowGeometry geometry;
    const QRect inner = rect.adjusted(inset, 0, -inset, 0);
    const int trailing = trailingWidth(row);
    const int textLeft = inner.left() + glyphBox + spacing;
    const int textWidth = std::max(40, inner.right() - trailing - spacing - textLeft);
    const QFontMetrics title(titleFont());
    const QFontMetrics detail(detailFont());

    geometry.detail = detailLines(qstr(row.detail), textWidth, detailLinesAtMost);
    int column = title.height() + columnGap + detail.lineSpacing() * static_cast<int>(geometry.detail.size());
    if (row.progress) column += columnGap + barGap + barHeight;
    const int content = std::max(column, glyphButton);
    geometry.height = padding + content + padding + lineHeight;

    const int top = rect.top() + padding + (content - column) / 2;
    geometry.title = QRect(textLeft, top, textWidth, title.height());
    geometry.detailRect = QRect(textLeft, geometry.title.bottom() + 1 + columnGap, textWidth,
                                detail.lineSpacing() * static_cast<int>(geometry.detail.size()));
    if (row.progress)
        geometry.bar = QRect(textLeft, geometry.detailRect.bottom() + 1 + columnGap + barGap,
                             std::min(barWidth, textWidth), barHeight);

    const auto glyph = pixelArtSize(row.glyph, glyphPixel);
    const int middle = rect.top() + padding + content / 2;
    geometry.glyph = QRectF(inner.left() + (glyphBox - glyph.width()) / 2, middle - glyph.height() / 2,
                            glyph.width(), glyph.height());

    int x = inner.right() + 1 - trailing;
    for (auto action : row.trailing) {
        const auto size = buttonSize(action);
        geometry.buttons.emplace_back(action, QRect(QPoint(x, middle - size.height() / 2), size));
        x += size.width() + buttonGap;
    }
    return geometry;
}

void paintStageBar(QPainter& painter, const QRect& bar, const StageProgress& progress, qreal fill,
                   qreal breath)
{
    const qreal segment = (bar.width() - 2.0 * segmentGap) / 3;
    for (int i = 0; i < 3; ++i) {
        const QRectF track(bar.left() + i * (segment + segmentGap), bar.top(), segment, bar.height());
        painter.fillRect(track, Theme::line);
        const qreal amount = i < progress.step ? 1 : i > progress.step ? 0 : fill;
        if (amount <= 0) continue;
        painter.setOpacity(i == progress.step && !progress.fraction ? breath : 1);
        painter.fillRect(QRectF(track.topLeft(), QSizeF(track.width() * amount, track.height())),
                         Theme::accent);
        painter.setOpacity(1);
    }
}

} // namespace

RowDelegate::RowDelegate(RowList& rows, RowMotion& motion, QObject* parent)
    : QStyledItemDelegate(parent), rows_(rows), motion_(motion)
{
}

void RowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto row = rows_.content(index.row());
    const auto geometry = layoutRow(row, option.rect, detailLinesAtMost(index));
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);

    paintPixelArt(*painter, geometry.glyph.topLeft(), row.glyph, Theme::tint(row.tint), glyphPixel);

    painter->setFont(titleFont());
    painter->setPen(Theme::text);
    painter->drawText(
        geometry.title, Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetrics(titleFont()).elidedText(qstr(row.title), Qt::ElideMiddle, geometry.title.width()));

    painter->setFont(detailFont());
    painter->setPen(Theme::muted);
    const int lineSpacing = QFontMetrics(detailFont()).lineSpacing();
    for (int i = 0; i < geometry.detail.size(); ++i)
        painter->drawText(geometry.detailRect.adjusted(0, i * lineSpacing, 0, 0),
                          Qt::AlignLeft | Qt::AlignTop, geometry.detail[i]);

    if (row.progress) {
        const auto* job = rows_.job(index.row());
        const qreal fill = row.progress->fraction ? motion_.fill(job->id, *row.progress->fraction) : 1;
        paintStageBar(*painter, geometry.bar, *row.progress, fill, motion_.breath());
    }

    for (std::size_t i = 0; i < geometry.buttons.size(); ++i) {
        const auto& [action, rect] = geometry.buttons[i];
        const bool pressed = pressedRow_ == index && pressedButton_ == static_cast<int>(i);
        if (isGlyphAction(action)) {
            const auto glyph = actionGlyph(action);
            const auto size = pixelArtSize(glyph, 2);
            const QPointF topLeft(rect.left() + (rect.width() - size.width()) / 2,
                                  rect.top() + (rect.height() - size.height()) / 2);
            paintPixelArt(*painter, topLeft, glyph, pressed ? Theme::text : Theme::muted, 2);
        } else {
            paintPixelButton(*painter, rect, qstr(std::string(actionTitle(action))),
                             {.prominent = false, .compact = true}, pressed);
        }
    }

    const QRect inner = option.rect.adjusted(inset, 0, -inset, 0);
    painter->fillRect(QRect(inner.left(), option.rect.bottom() + 1 - lineHeight, inner.width(), lineHeight),
                      Theme::line);
    painter->restore();
}

// Every subtitle row is as high as any other, so a list of thousands is laid
// out without reading a single one; only the few job rows are measured.
QSize RowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    const int width = view ? view->viewport()->width() : option.rect.width();
    if (rows_.subtitle(index.row())) {
        static const int height = [] {
            RowContent sample;
            sample.glyph = Glyph::check;
            sample.trailing = {RowAction::showInFolder};
            return layoutRow(sample, QRect(0, 0, 1000, 0), 1).height;
        }();
        return {width, height};
    }
    return {width, layoutRow(rows_.content(index.row()), QRect(0, 0, width, 0), 2).height};
}

int RowDelegate::detailLinesAtMost(const QModelIndex& index) const
{
    return rows_.subtitle(index.row()) ? 1 : 2;
}

bool RowDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                              const QModelIndex& index)
{
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonRelease &&
        event->type() != QEvent::MouseButtonDblClick)
        return false;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) return false;
    const auto geometry = layoutRow(rows_.content(index.row()), option.rect, detailLinesAtMost(index));
    int hit = -1;
    for (std::size_t i = 0; i < geometry.buttons.size(); ++i)
        if (geometry.buttons[i].second.contains(mouse->position().toPoint())) hit = static_cast<int>(i);

    auto* view = qobject_cast<QAbstractItemView*>(parent());
    const auto repaint = [&] {
        if (view) view->update(index);
    };
    if (event->type() == QEvent::MouseButtonRelease) {
        const bool clicked = hit >= 0 && pressedRow_ == index && pressedButton_ == hit;
        pressedRow_ = QPersistentModelIndex();
        pressedButton_ = -1;
        repaint();
        if (clicked) emit triggered(index.row(), geometry.buttons[static_cast<std::size_t>(hit)].first);
        return clicked;
    }
    if (hit < 0) return false;
    pressedRow_ = index;
    pressedButton_ = hit;
    repaint();
    return true;
}

bool RowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                            const QModelIndex& index)
{
    if (event->type() != QEvent::ToolTip) return QStyledItemDelegate::helpEvent(event, view, option, index);
    const auto row = rows_.content(index.row());
    const auto geometry = layoutRow(row, option.rect, detailLinesAtMost(index));
    for (const auto& [action, rect] : geometry.buttons) {
        if (isGlyphAction(action) && rect.contains(event->pos())) {
            QToolTip::showText(event->globalPos(), qstr(std::string(actionTitle(action))), view, rect);
            return true;
        }
    }
    if (geometry.title.contains(event->pos())) {
        const auto* job = rows_.job(index.row());
        const auto* subtitle = rows_.subtitle(index.row());
        QToolTip::showText(event->globalPos(), qstr(job ? job->video_path : subtitle->video_path), view,
                           geometry.title);
        return true;
    }
    QToolTip::hideText();
    return true;
}

// ---------------------------------------------------------------- the view

RowView::RowView(AppModel& model, QWidget* parent)
    : QListView(parent), model_(model), rows_(model),
      motion_(qEnvironmentVariable("ORVANTA_REDUCE_MOTION") == "1"), delegate_(rows_, motion_, this)
{
    setModel(&rows_);
    setItemDelegate(&delegate_);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalScrollBar()->setSingleStep(24);
    setResizeMode(QListView::Adjust);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setDefaultDropAction(Qt::CopyAction);
    setMouseTracking(true);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    setStyleSheet("QListView { background: transparent; outline: none; }"
                  "QScrollBar:vertical { background: transparent; width: 10px; margin: 2px; }"
                  "QScrollBar::handle:vertical { background: rgba(180, 186, 208, 90); min-height: 28px; }"
                  "QScrollBar::handle:vertical:hover { background: rgba(180, 186, 208, 150); }"
                  "QScrollBar::add-line, QScrollBar::sub-line { height: 0; }"
                  "QScrollBar::add-page, QScrollBar::sub-page { background: none; }");
    viewport()->setAutoFillBackground(false);

    connect(&delegate_, &RowDelegate::triggered, this, &RowView::run);
    connect(&frames_, &QTimer::timeout, this, &RowView::animate);
    frames_.setInterval(33);
    // Ages ("5 minutes ago") move on by themselves.
    connect(&minutes_, &QTimer::timeout, viewport(), qOverload<>(&QWidget::update));
    minutes_.start(60'000);
    connect(&model_, &AppModel::jobsChanged, this, &RowView::watchJobs);
    watchJobs();
    desktop::whenAnimationsDisabled(this, [this] {
        motion_.reduce();
        watchJobs();
        viewport()->update();
    });
}

// Frames run while a working job's bar may move.
void RowView::watchJobs()
{
    const bool working = std::ranges::any_of(model_.jobs(), [](const JobInfo& job) {
        return std::holds_alternative<JobStatus::Working>(job.status.state);
    });
    if (working && !motion_.reduced())
        frames_.start();
    else if (!motion_.moving())
        frames_.stop();
}

void RowView::run(int row, RowAction action)
{
    if (const auto* found = rows_.job(row)) {
        const auto job = *found;
        switch (action) {
        case RowAction::addKey:
            emit keyWanted();
            return;
        case RowAction::replace:
            model_.retry(job, true);
            return;
        case RowAction::tryAgain:
            model_.retry(job, false);
            return;
        default:
            model_.cancel(job);
            return;
        }
    }
    if (const auto* found = rows_.subtitle(row)) desktop::showInFolder(qstr(found->srt_path));
}

// Redraws the rows that move: working jobs whose bar breathes or eases.
void RowView::animate()
{
    for (int row = 0; const auto& job : model_.jobs()) {
        if (std::holds_alternative<JobStatus::Working>(job.status.state)) update(rows_.index(row));
        ++row;
    }
}

void RowView::resizeEvent(QResizeEvent* event)
{
    QListView::resizeEvent(event);
    // A job's detail may wrap onto another line at the new width.
    if (event->size().width() != event->oldSize().width() && !model_.jobs().empty())
        scheduleDelayedItemsLayout();
}

void RowView::contextMenuEvent(QContextMenuEvent* event)
{
    const auto index = indexAt(event->pos());
    const auto* found = rows_.subtitle(index.row());
    if (!found) return;
    // The entries hold copies: the row may go while the menu is open.
    QMenu menu(this);
    fillMenu(menu, *found);
    menu.exec(event->globalPos());
}

void RowView::fillMenu(QMenu& menu, const Subtitle& subtitle)
{
    const auto file = qstr(subtitle.srt_path);
    menu.addAction("Show in Folder", this, [file] { desktop::showInFolder(file); });
    menu.addAction("Open Subtitles", this, [file] { QDesktopServices::openUrl(QUrl::fromLocalFile(file)); });
    // The other formats, the untranslated copy, the bilingual file.
    if (const auto others = otherFiles(subtitle); !others.empty()) {
        auto* more = menu.addMenu("Other Files");
        for (const auto& path : others) {
            const auto other = qstr(path);
            // An ampersand in a menu entry marks its shortcut letter.
            more->addAction("Open " + qstr(fileName(path)).replace('&', "&&"), this,
                            [other] { QDesktopServices::openUrl(QUrl::fromLocalFile(other)); });
        }
    }
    menu.addAction("Save a Copy…", this, [this, subtitle] { saveCopy(subtitle); });
    menu.addSeparator();
    menu.addAction("Remove from List", this, [this, subtitle] { model_.forget(subtitle); });
}

void RowView::saveCopy(const Subtitle& subtitle)
{
    const auto source = qstr(subtitle.srt_path);
    const auto destination =
        QFileDialog::getSaveFileName(this, "Save a Copy", source, qstr(copyFilter(subtitle.srt_path)));
    if (!destination.isEmpty()) copySubtitle(source, destination);
}

bool copySubtitle(const QString& source, const QString& destination)
{
    const QFileInfo from(source);
    const QFileInfo to(destination);
    if (to.exists() && from.canonicalFilePath() == to.canonicalFilePath()) return true;
    QFile input(source);
    if (!input.open(QIODevice::ReadOnly)) return false;
    const auto bytes = input.readAll();
    if (input.error() != QFileDevice::NoError) return false;
    QSaveFile output(destination);
    if (!output.open(QIODevice::WriteOnly)) return false;
    output.write(bytes);
    return output.commit();
}

} // namespace orvanta
