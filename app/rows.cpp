/*
 * Turns the model's jobs and subtitles into one list and draws, animates and runs it. RowList
 * presents AppModel's jobs, then its subtitles, as the rows of a flat Qt list model, translating
 * the model's edits into row edits. RowDelegate lays out and paints each row from its RowContent,
 * caches job row heights by job id and width, and turns clicks on a row's buttons into
 * `triggered`. RowMotion holds per-job easing and breathing for progress bars, fed by RowView from
 * job updates and read back at paint time. RowView wires these together, runs row actions from
 * clicks, keys and menus, and removes a job's motion and height state before the job leaves the
 * model. Screen readers reach the rows through RowViewAccessible and RowAccessible.
 */
#include "rows.hpp"

#include "app_model.hpp"
#include "desktop.hpp"
#include "theme.hpp"

#include <facade/labels.hpp>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QKeySequence>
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

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <span>

namespace orvanta {

namespace {

// QString::fromStdString reads the bytes as UTF-8.
QString qstr(const std::string& text)
{
    return QString::fromStdString(text);
}

// Whole seconds since the epoch; subtitleRow uses it to word a subtitle's age.
std::int64_t now()
{
    return QDateTime::currentSecsSinceEpoch();
}

} // namespace

// ---------------------------------------------------------------- the list

RowList::RowList(AppModel& model, QObject* parent) : QAbstractListModel(parent), model_(model)
{
    // The AppModel's edits, passed on as row edits. The jobs come first, so
    // a subtitle's row is its place in the library after them.
    connect(&model_, &AppModel::jobAboutToBeInserted, this, [this](int at) { beginInsertRows({}, at, at); });
    // Each begin call above is paired with exactly one end call here, as QAbstractItemModel
    // requires.
    connect(&model_, &AppModel::jobInserted, this, [this] { endInsertRows(); });
    // Only this row is reported changed; RowView::dataChanged then decides whether the change
    // needs a new layout or only a repaint.
    connect(&model_, &AppModel::jobUpdated, this, [this](int at) { emit dataChanged(index(at), index(at)); });
    connect(&model_, &AppModel::jobAboutToBeRemoved, this, [this](int at) { beginRemoveRows({}, at, at); });
    connect(&model_, &AppModel::jobRemoved, this, [this] { endRemoveRows(); });
    // Subtitle indexes are shifted by the number of jobs at the time of the signal: with 3 jobs,
    // subtitles 0 to 1 become rows 3 to 4.
    connect(&model_, &AppModel::subtitlesAboutToBeInserted, this,
            [this](int first, int last) { beginInsertRows({}, jobRows() + first, jobRows() + last); });
    connect(&model_, &AppModel::subtitlesInserted, this, [this] { endInsertRows(); });
    connect(&model_, &AppModel::subtitlesAboutToBeRemoved, this,
            [this](int first, int last) { beginRemoveRows({}, jobRows() + first, jobRows() + last); });
    connect(&model_, &AppModel::subtitlesRemoved, this, [this] { endRemoveRows(); });
    connect(&model_, &AppModel::subtitleUpdated, this, [this](int at) {
        const auto changed = index(jobRows() + at);
        emit dataChanged(changed, changed);
    });
    // A provider's name or key state is part of the text of a job that
    // failed for want of its key, and of no other row.
    connect(&model_, &AppModel::providersChanged, this, [this] {
        // `row` counts alongside the range loop, so it is the job's row. Each matching job gets
        // its own one-row dataChanged.
        for (int row = 0; const auto& job : model_.jobs()) {
            const auto* failed = std::get_if<JobStatus::Failed>(&job.status.state);
            if (failed && failed->key_needed) emit dataChanged(index(row), index(row));
            ++row;
        }
    });
}

// The number of job rows, which is also the row of the first subtitle.
int RowList::jobRows() const
{
    return static_cast<int>(model_.jobs().size());
}

int RowList::rowCount(const QModelIndex& parent) const
{
    // A flat list: any valid parent asks for children, and rows have none.
    return parent.isValid() ? 0 : static_cast<int>(model_.jobs().size() + model_.subtitles().size());
}

QVariant RowList::data(const QModelIndex& index, int role) const
{
    // Rows past the end, such as a stale index, yield an empty QVariant for every role.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    switch (role) {
    case Qt::DisplayRole:
        return qstr(content(index.row()).title);
    case Qt::AccessibleTextRole:
        return qstr(spokenName(content(index.row())));
    case Qt::AccessibleDescriptionRole:
        return qstr(spokenDetail(content(index.row())));
    // The delegate, the menus and the accessible rows read the whole RowContent through this role.
    case ContentRole:
        return QVariant::fromValue(content(index.row()));
    // Only job rows answer this role; an invalid result is how jobOf tells a subtitle row from a
    // job row.
    case JobIdRole:
        if (const auto* found = job(index.row())) return QVariant::fromValue<qulonglong>(found->id);
        return {};
    default:
        return {};
    }
}

Qt::ItemFlags RowList::flags(const QModelIndex& index) const
{
    auto flags = QAbstractListModel::flags(index);
    // Only subtitle rows can be dragged; job rows keep the base flags.
    if (subtitle(index.row())) flags |= Qt::ItemIsDragEnabled;
    return flags;
}

QStringList RowList::mimeTypes() const
{
    return {"text/uri-list"};
}

// Builds file URLs for the subtitle files of the dragged rows, skipping any job rows. With no
// subtitle among them there is nothing to drag, so null is returned. Qt's drag machinery takes the
// returned object.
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
    // Dragging a subtitle out copies its file; it never moves it.
    return Qt::CopyAction;
}

const JobInfo* RowList::job(int row) const
{
    const auto& jobs = model_.jobs();
    // Null for any row outside the jobs, including subtitle rows and negative rows.
    return row >= 0 && row < static_cast<int>(jobs.size()) ? &jobs[static_cast<std::size_t>(row)] : nullptr;
}

const Subtitle* RowList::subtitle(int row) const
{
    const auto& subtitles = model_.subtitles();
    // For a job row the unsigned subtraction wraps, but the `row >= jobRows()` test then rejects
    // it. With 2 jobs, row 5 gives subtitle 3.
    const auto at = static_cast<std::size_t>(row) - model_.jobs().size();
    return row >= jobRows() && at < subtitles.size() ? &subtitles[at] : nullptr;
}

RowContent RowList::content(int row) const
{
    // A job row is tried first, then a subtitle row; an out-of-range row gets a default
    // RowContent.
    if (const auto* found = job(row)) return jobRow(*found, model_.providers());
    if (const auto* found = subtitle(row)) return subtitleRow(*found, now());
    return {};
}

int RowList::rowOfJob(std::uint64_t id) const
{
    const auto& jobs = model_.jobs();
    // A linear search by id; -1 when the job is no longer in the list.
    const auto found = std::ranges::find(jobs, id, &JobInfo::id);
    return found == jobs.end() ? -1 : static_cast<int>(found - jobs.begin());
}

// ---------------------------------------------------------------- motion

namespace {

// How long one fill ease runs, in milliseconds.
constexpr qint64 easeMs = 250;

qreal easeOut(qreal t)
{
    // Quadratic ease-out: fast at first, slowing at the end. At t = 0.5 it gives 0.75.
    return 1 - (1 - t) * (1 - t);
}

} // namespace

qreal fillAt(const FillEase& ease, qint64 at)
{
    // `t` is the share of the ease's time that has elapsed, clamped to 0..1. Easing from 0.2 to
    // 0.6 with start 1000, at 1125: t = 0.5, eased 0.75, fill 0.2 + 0.4 × 0.75 = 0.5.
    const auto t = std::clamp<qreal>(static_cast<qreal>(at - ease.start) / easeMs, 0, 1);
    return ease.from + (ease.to - ease.from) * easeOut(t);
}

FillEase easeTo(const FillEase& was, int step, qreal fraction, qint64 at)
{
    // The previous segment is drawn full from now on; the new one fills
    // from empty. Easing on from the old segment's fill would run it back.
    if (step != was.step) return {step, 0, fraction, at};
    // A repeated report of the same target leaves the running ease alone. Restarting it would push
    // its end further out with every report.
    if (fraction == was.to) return was;
    // A new target in the same step eases on from the fill shown at this moment, so the bar never
    // jumps back.
    return {step, fillAt(was, at), fraction, at};
}

RowMotion::RowMotion(bool reduced) : reduced_(reduced)
{
    // All ease times are read from this one clock, in milliseconds since the motion was made.
    clock_.start();
}

void RowMotion::reduce()
{
    // From here on `show` only erases, so no new ease or breathing starts.
    reduced_ = true;
    eases_.clear();
    breathing_.clear();
}

void RowMotion::show(std::uint64_t job, const std::optional<StageProgress>& bar)
{
    // Reduced motion, no bar at all, and a bar without a fraction all drop any ease for the job.
    if (reduced_ || !bar || !bar->fraction) {
        // A bar without a fraction draws its segment full, and a fraction
        // that follows shows as it is.
        eases_.erase(job);
        // Only an unreduced bar without a fraction breathes. A missing bar, or reduced motion,
        // stops the breathing.
        if (!reduced_ && bar && !bar->fraction)
            breathing_.insert(job);
        else
            breathing_.erase(job);
        return;
    }
    breathing_.erase(job);
    const auto at = clock_.elapsed();
    const auto found = eases_.find(job);
    if (found == eases_.end())
        eases_.emplace(job, FillEase{bar->step, *bar->fraction, *bar->fraction, at - easeMs});
    else
        found->second = easeTo(found->second, bar->step, *bar->fraction, at);
}

// Opacity for a breathing segment: 1 under reduced motion.
qreal RowMotion::breath() const
{
    if (reduced_) return 1;
    constexpr qint64 half = 900;
    // A triangle wave with an 1800 ms period, eased by a half cosine. At t = 450: phase 0.5, eased
    // 0.5, giving 0.675. At t = 900 it reaches its lowest, 0.35.
    const auto t = clock_.elapsed() % (2 * half);
    const qreal phase = static_cast<qreal>(t < half ? t : 2 * half - t) / half;
    const qreal eased = (1 - std::cos(std::numbers::pi * phase)) / 2;
    return 1 - 0.65 * eased;
}

qreal RowMotion::fill(std::uint64_t job, qreal target) const
{
    const auto found = eases_.find(job);
    // An ease is used only when it heads to the very fraction being painted. Otherwise the target
    // is drawn as it is, since `show` has not yet seen that fraction.
    if (reduced_ || found == eases_.end() || found->second.to != target) return target;
    return fillAt(found->second, clock_.elapsed());
}

bool RowMotion::moving() const
{
    // A breathing bar keeps frames running for as long as it lasts.
    if (!reduced_ && !breathing_.empty()) return true;
    const auto at = clock_.elapsed();
    // An ease counts as moving only within its 250 ms; finished eases stay in the map until `show`
    // erases them.
    return std::ranges::any_of(eases_, [at](const auto& entry) { return at - entry.second.start < easeMs; });
}

std::set<std::uint64_t> RowMotion::movingJobs() const
{
    // Under reduced motion breathing is left out.
    auto moving = reduced_ ? std::set<std::uint64_t>{} : breathing_;
    const auto at = clock_.elapsed();
    for (const auto& [job, ease] : eases_)
        if (at - ease.start < easeMs) moving.insert(job);
    return moving;
}

// ---------------------------------------------------------------- painting

namespace {

// Row metrics in pixels. `inset` is the margin on both sides, `padding` the space above and below
// the content, and `lineHeight` the separator along the row's bottom.
constexpr int inset = 16;
constexpr int padding = 11;
constexpr int spacing = 12;
constexpr int glyphBox = 24;
// Pixel-art scale of a row's glyph; the glyph buttons use scale 2.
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
    // Glyph actions are square 28 px icon buttons; the others are compact text buttons sized by
    // their titles.
    if (isGlyphAction(action)) return {glyphButton, glyphButton};
    return pixelButtonSize(qstr(std::string(actionTitle(action))), {.prominent = false, .compact = true});
}

int trailingWidth(const RowContent& row)
{
    int width = 0;
    // The gap is added only between buttons. Two glyph buttons take 28 + 8 + 28 = 64.
    for (auto action : row.trailing) width += buttonSize(action).width() + (width ? buttonGap : 0);
    return width;
}

// The detail in at most `most` lines, the last cut with an ellipsis when the
// text runs on.
QStringList detailLines(const QString& text, int width, int most)
{
    const QFontMetrics metrics(detailFont());
    if (metrics.horizontalAdvance(text) <= width) return {text}; // most rows: no need to lay it out
    // With one line allowed, text that runs on is cut at the end.
    if (most == 1) return {metrics.elidedText(text, Qt::ElideRight, width)};
    QTextLayout layout(text, detailFont());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    // At most two lines are produced. The first takes what the layout fits; the second takes all
    // the remaining text, its whitespace collapsed, cut to the width.
    for (auto line = layout.createLine(); line.isValid() && lines.size() < 2; line = layout.createLine()) {
        // A width of at least 1 keeps the layout from being handed a zero or negative width.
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

// Rectangles of one row, computed by layoutRow. Painting, hit-testing and tooltips all lay the row
// out the same way, so what is drawn is what is clicked.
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
    // The text runs from after the glyph to before the buttons, and is never narrower than 40 px.
    const int textWidth = std::max(40, inner.right() - trailing - spacing - textLeft);
    const QFontMetrics title(titleFont());
    const QFontMetrics detail(detailFont());

    geometry.detail = detailLines(qstr(row.detail), textWidth, detailLinesAtMost);
    // The text column's height: title, a gap, then each detail line; a progress bar adds two gaps
    // and its height.
    int column = title.height() + columnGap + detail.lineSpacing() * static_cast<int>(geometry.detail.size());
    if (row.progress) column += columnGap + barGap + barHeight;
    // The content is never shorter than a glyph button.
    const int content = std::max(column, glyphButton);
    // The row's full height, separator included. With a 40 px content: 11 + 40 + 11 + 2 = 64.
    geometry.height = padding + content + padding + lineHeight;

    // The text column is centred in the content when a button or glyph makes the content taller
    // than the text.
    const int top = rect.top() + padding + (content - column) / 2;
    geometry.title = QRect(textLeft, top, textWidth, title.height());
    geometry.detailRect = QRect(textLeft, geometry.title.bottom() + 1 + columnGap, textWidth,
                                detail.lineSpacing() * static_cast<int>(geometry.detail.size()));
    if (row.progress)
        geometry.bar = QRect(textLeft, geometry.detailRect.bottom() + 1 + columnGap + barGap,
                             std::min(barWidth, textWidth), barHeight);

    const auto glyph = pixelArtSize(row.glyph, glyphPixel);
    // The glyph and the buttons are centred on the middle of the content.
    const int middle = rect.top() + padding + content / 2;
    geometry.glyph = QRectF(inner.left() + (glyphBox - glyph.width()) / 2, middle - glyph.height() / 2,
                            glyph.width(), glyph.height());

    // The buttons sit flush with the right inset, in the order of `row.trailing`.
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
    // Three equal segments with two gaps between them. A 220 px bar gives segments of (220 − 8) /
    // 3 ≈ 70.7 px.
    const qreal segment = (bar.width() - 2.0 * segmentGap) / 3;
    for (int i = 0; i < 3; ++i) {
        const QRectF track(bar.left() + i * (segment + segmentGap), bar.top(), segment, bar.height());
        painter.fillRect(track, Theme::line);
        // Steps before the current one are full, later ones empty, and the current one shows
        // `fill`.
        const qreal amount = i < progress.step ? 1 : i > progress.step ? 0 : fill;
        if (amount <= 0) continue;
        // Only the current segment of a bar without a fraction breathes; opacity is put back to 1
        // after each fill.
        painter.setOpacity(i == progress.step && !progress.fraction ? breath : 1);
        painter.fillRect(QRectF(track.topLeft(), QSizeF(track.width() * amount, track.height())),
                         Theme::accent);
        painter.setOpacity(1);
    }
}

// Where a row's menu opens from the keyboard: at the start of its title.
QPoint menuPoint(const QRect& row)
{
    // This matches the text's left edge in layoutRow.
    return {row.left() + inset + glyphBox + spacing, row.center().y()};
}

RowContent contentOf(const QModelIndex& index)
{
    return index.data(RowList::ContentRole).value<RowContent>();
}

std::optional<std::uint64_t> jobOf(const QModelIndex& index)
{
    // No id: a subtitle row, or a row outside the list.
    const auto id = index.data(RowList::JobIdRole);
    if (!id.isValid()) return std::nullopt;
    return id.value<qulonglong>();
}

// A subtitle's detail ("1h 2m · 3 hours ago") takes one line; a job's, which
// may carry a service's message, up to two.
int detailLinesAtMost(const QModelIndex& index)
{
    return jobOf(index) ? 2 : 1;
}

// The focused row's outline: two pixels, inside the row so that neighbours
// never paint over it, in the colour of the buttons' focus rings.
void paintFocus(QPainter& painter, const QRect& row)
{
    constexpr int width = 2;
    painter.setPen(QPen(Theme::accentText, width, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    painter.setBrush(Qt::NoBrush);
    // The outline is drawn half the inset in from each side and half the pen width inside the row,
    // so the 2 px stroke stays within the row and above the separator.
    painter.drawRect(QRectF(row).adjusted(inset / 2.0 + width / 2.0, width / 2.0, -inset / 2.0 - width / 2.0,
                                          -lineHeight - width / 2.0));
}

} // namespace

RowDelegate::RowDelegate(RowMotion& motion, QObject* parent) : QStyledItemDelegate(parent), motion_(motion) {}

void RowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto row = contentOf(index);
    const auto geometry = layoutRow(row, option.rect, detailLinesAtMost(index));
    painter->save();
    // Antialiasing is off so that pixel art and rectangles keep hard edges.
    painter->setRenderHint(QPainter::Antialiasing, false);

    paintPixelArt(*painter, geometry.glyph.topLeft(), row.glyph, Theme::tint(row.tint), glyphPixel);

    painter->setFont(titleFont());
    painter->setPen(Theme::text);
    // A long title is cut in its middle, keeping both the start and the end of the name.
    painter->drawText(
        geometry.title, Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetrics(titleFont()).elidedText(qstr(row.title), Qt::ElideMiddle, geometry.title.width()));

    painter->setFont(detailFont());
    painter->setPen(Theme::muted);
    const int lineSpacing = QFontMetrics(detailFont()).lineSpacing();
    // Each detail line is drawn one line spacing lower than the one before.
    for (int i = 0; i < geometry.detail.size(); ++i)
        painter->drawText(geometry.detailRect.adjusted(0, i * lineSpacing, 0, 0),
                          Qt::AlignLeft | Qt::AlignTop, geometry.detail[i]);

    if (row.progress) {
        const auto job = jobOf(index);
        const qreal fill =
            row.progress->fraction ? motion_.fill(job.value_or(0), *row.progress->fraction) : 1;
        paintStageBar(*painter, geometry.bar, *row.progress, fill, motion_.breath());
    }

    for (std::size_t i = 0; i < geometry.buttons.size(); ++i) {
        const auto& [action, rect] = geometry.buttons[i];
        // A button is drawn pressed while editorEvent holds a press on this row and button.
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
    // The separator spans the row between the insets, along its bottom `lineHeight` pixels.
    painter->fillRect(QRect(inner.left(), option.rect.bottom() + 1 - lineHeight, inner.width(), lineHeight),
                      Theme::line);
    // The view marks its current row as focused only while it has focus.
    if (option.state & QStyle::State_HasFocus) paintFocus(*painter, option.rect);
    // Puts back the pen, font and render hints set above, for the next row.
    painter->restore();
}

// Every subtitle row is as high as any other, so a list of thousands is laid
// out without reading a single one; job rows are measured once per content
// and width.
QSize RowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    // Rows take the viewport's full width, so the text width and wrapping match what paint sees.
    const int width = view ? view->viewport()->width() : option.rect.width();
    // Job rows are measured through the cache, at this width.
    if (const auto job = jobOf(index)) return {width, jobHeight(*job, index, width)};
    // Measured once per process from a sample row. Its empty detail still counts as one line,
    // because detailLines returns text that fits as it is.
    static const int height = [] {
        RowContent sample;
        sample.glyph = Glyph::check;
        sample.trailing = {RowAction::showInFolder};
        return layoutRow(sample, QRect(0, 0, 1000, 0), 1).height;
    }();
    return {width, height};
}

int RowDelegate::jobHeight(std::uint64_t job, const QModelIndex& index, int width) const
{
    const auto found = jobHeights_.find(job);
    // A cached height counts only at the width it was measured at.
    if (found != jobHeights_.end() && found->second.width == width) return found->second.height;
    const int height = layoutRow(contentOf(index), QRect(0, 0, width, 0), 2).height;
    jobHeights_[job] = {width, height};
    return height;
}

bool RowDelegate::remeasure(const QModelIndex& index, int width)
{
    const auto job = jobOf(index);
    // Subtitle rows have a fixed height, so they always count as unchanged.
    if (!job) return true;
    // -1: not measured at this width, so not known to stay.
    int before = -1;
    if (const auto found = jobHeights_.find(*job); found != jobHeights_.end()) {
        if (found->second.width == width) before = found->second.height;
        // The old entry is dropped so that jobHeight measures the row's new content. A height
        // cached at 600 px as 70 that now measures 88 returns false.
        jobHeights_.erase(found);
    }
    return jobHeight(*job, index, width) == before;
}

void RowDelegate::forgetJob(std::uint64_t job)
{
    // Called when a job leaves the model, so the cache holds only jobs still listed.
    jobHeights_.erase(job);
}

bool RowDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                              const QModelIndex& index)
{
    // Only left-button presses, releases and double-clicks are handled; everything else goes to
    // the view.
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonRelease &&
        event->type() != QEvent::MouseButtonDblClick)
        return false;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) return false;
    // The row is laid out again at its current rect to find the button under the pointer.
    const auto geometry = layoutRow(contentOf(index), option.rect, detailLinesAtMost(index));
    int hit = -1;
    for (std::size_t i = 0; i < geometry.buttons.size(); ++i)
        if (geometry.buttons[i].second.contains(mouse->position().toPoint())) hit = static_cast<int>(i);

    auto* view = qobject_cast<QAbstractItemView*>(parent());
    const auto repaint = [&] {
        if (view) view->update(index);
    };
    if (event->type() == QEvent::MouseButtonRelease) {
        // A click is a release over the same button of the same row that took the press; moving
        // off the button before releasing cancels it.
        const bool clicked = hit >= 0 && pressedRow_ == index && pressedButton_ == hit;
        // Any release ends the press, wherever it lands, and the row is repainted without it.
        pressedRow_ = QPersistentModelIndex();
        pressedButton_ = -1;
        repaint();
        // The row number is passed on; RowView::run looks the row up again.
        if (clicked) emit triggered(index.row(), geometry.buttons[static_cast<std::size_t>(hit)].first);
        return clicked;
    }
    // A press away from the buttons is left to the view, for selection and dragging.
    if (hit < 0) return false;
    pressedRow_ = index;
    pressedButton_ = hit;
    repaint();
    // A press or double-click on a button is consumed, so the view neither selects nor drags from
    // it.
    return true;
}

bool RowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                            const QModelIndex& index)
{
    // Only tooltips are handled here; other help events go to the base class.
    if (event->type() != QEvent::ToolTip) return QStyledItemDelegate::helpEvent(event, view, option, index);
    const auto row = contentOf(index);
    const auto geometry = layoutRow(row, option.rect, detailLinesAtMost(index));
    for (const auto& [action, rect] : geometry.buttons) {
        // Glyph buttons have no text of their own, so their tooltip is the action's title.
        if (isGlyphAction(action) && rect.contains(event->pos())) {
            QToolTip::showText(event->globalPos(), qstr(std::string(actionTitle(action))), view, rect);
            return true;
        }
    }
    // Over the title, whose text may be cut, the tooltip gives the video's full path.
    if (geometry.title.contains(event->pos())) {
        const auto* rows = qobject_cast<const RowList*>(index.model());
        const auto* job = rows ? rows->job(index.row()) : nullptr;
        const auto* subtitle = rows ? rows->subtitle(index.row()) : nullptr;
        if (job || subtitle) {
            QToolTip::showText(event->globalPos(), qstr(job ? job->video_path : subtitle->video_path), view,
                               geometry.title);
            return true;
        }
    }
    // Anywhere else the tooltip is hidden, and the event is still consumed.
    QToolTip::hideText();
    return true;
}

// ---------------------------------------------------------------- keys

namespace {

// The keys of the rows' actions. Return runs a row's main action; Delete and
// Backspace take the row away, whatever that means for it; a letter names
// each of the rest. Replace overwrites the subtitles the video already has,
// so only its own letter runs it, never Return.
struct ActionKeys
{
    RowAction action;
    // Unused places are left as Qt::Key(0), which keysFor takes as the end of the list.
    std::array<Qt::Key, 3> keys;
};
// keysFor reads the first entry of an action. Each action appears once.
constexpr ActionKeys actionKeys[] = {
    {RowAction::tryAgain, {Qt::Key_Return, Qt::Key_Enter}},
    {RowAction::addKey, {Qt::Key_K, Qt::Key_Return, Qt::Key_Enter}},
    {RowAction::openSubtitles, {Qt::Key_Return, Qt::Key_Enter}},
    {RowAction::replace, {Qt::Key_R}},
    {RowAction::stop, {Qt::Key_Delete, Qt::Key_Backspace}},
    {RowAction::dismiss, {Qt::Key_Delete, Qt::Key_Backspace}},
    {RowAction::removeFromQueue, {Qt::Key_Delete, Qt::Key_Backspace}},
    {RowAction::removeFromList, {Qt::Key_Delete, Qt::Key_Backspace}},
    {RowAction::showInFolder, {Qt::Key_F}},
    {RowAction::saveCopy, {Qt::Key_S}},
};

std::span<const Qt::Key> keysFor(RowAction action)
{
    for (const auto& entry : actionKeys) {
        if (entry.action != action) continue;
        // The keys end at the first zero: tryAgain has two, addKey three.
        const auto used = std::ranges::find(entry.keys, Qt::Key(0));
        return {entry.keys.begin(), used};
    }
    return {};
}

// Any key of the table: a row key does nothing else in the list, even on a
// row without that action, so that a letter never jumps to another row.
bool isActionKey(int key)
{
    // Checks every key of every entry, whatever the action.
    return std::ranges::any_of(actionKeys, [key](const ActionKeys& entry) {
        return std::ranges::find(entry.keys, Qt::Key(key)) != entry.keys.end();
    });
}

bool isMenuKey(int key, Qt::KeyboardModifiers modifiers)
{
    // The Menu key alone, or Shift+F10, opens a row's menu.
    return (key == Qt::Key_Menu && modifiers == Qt::NoModifier) ||
           (key == Qt::Key_F10 && modifiers == Qt::ShiftModifier);
}

// A menu entry's text: the action's title with its first key beside it. An
// ampersand in a menu entry marks its shortcut letter.
QString menuEntry(RowAction action)
{
    // Doubling the ampersand keeps a title's own ampersand from becoming a shortcut mark. The tab
    // puts the key in the menu's shortcut column.
    auto text = qstr(std::string(actionTitle(action))).replace('&', "&&");
    const auto keys = keysOf(action);
    return keys.isEmpty() ? text : text + '\t' + keys.front();
}

} // namespace

std::optional<RowAction> actionForKey(const std::vector<RowAction>& actions, int key,
                                      Qt::KeyboardModifiers modifiers)
{
    // Any modifier other than the keypad one means no action.
    if ((modifiers & ~Qt::KeypadModifier) != Qt::NoModifier) return std::nullopt;
    // The row's own action order decides. For a row offering addKey and openSubtitles, Return
    // would run whichever comes first in `actions`.
    for (const auto action : actions)
        if (std::ranges::find(keysFor(action), Qt::Key(key)) != keysFor(action).end()) return action;
    return std::nullopt;
}

QStringList keysOf(RowAction action)
{
    QStringList names;
    // Key names are spelled as the platform shows them.
    for (const auto key : keysFor(action)) names << QKeySequence(key).toString(QKeySequence::NativeText);
    return names;
}

// ---------------------------------------------------------------- accessibility

namespace {

// A row as a screen reader sees it: a list item named by the model's
// accessible roles, offering the row's actions by their titles and its menu.
class RowAccessible final : public QAccessibleInterface, public QAccessibleActionInterface
{
  public:
    RowAccessible(RowView* view, const QModelIndex& index) : view_(view), index_(index) {}

    // The view is held through a QPointer and the row through a persistent index, so either going
    // away makes the interface invalid instead of dangling.
    bool isValid() const override { return view_ && index_.isValid(); }
    // A row has no QObject of its own.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override
    {
        return QAccessible::queryAccessibleInterface(view_.data());
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    void setText(QAccessible::Text, const QString&) override {}
    int row() const { return index_.row(); }

    QString text(QAccessible::Text text) const override
    {
        if (!isValid()) return {};
        if (text == QAccessible::Name) return index_.data(Qt::AccessibleTextRole).toString();
        if (text == QAccessible::Description) return index_.data(Qt::AccessibleDescriptionRole).toString();
        return {};
    }

    QRect rect() const override
    {
        if (!isValid()) return {};
        const auto area = view_->visualRect(index_);
        // The row's rectangle is given in screen coordinates, as screen readers expect.
        return QRect(view_->viewport()->mapToGlobal(area.topLeft()), area.size());
    }

    QAccessible::State state() const override
    {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        state.focusable = true;
        state.selectable = true;
        state.selected = view_->selectionModel()->isSelected(index_);
        // A row counts as focused only while the list itself has focus.
        state.focused = view_->hasFocus() && view_->currentIndex() == index_;
        // A row scrolled out of the viewport is reported as offscreen.
        state.offscreen = !view_->viewport()->rect().intersects(view_->visualRect(index_));
        return state;
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // Only the action interface is offered besides the base one.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }

    QStringList actionNames() const override
    {
        QStringList names;
        if (!isValid()) return names;
        for (const auto action : contentOf(index_).actions) names << qstr(std::string(actionTitle(action)));
        // The menu action comes last, after the row's own actions.
        names << showMenuAction();
        return names;
    }

    // Queued: a screen reader's request returns at once, and an action that
    // opens a dialog or a menu runs in the ordinary event loop.
    void doAction(const QString& name) override
    {
        if (!isValid()) return;
        if (name == showMenuAction()) {
            // The lambda holds copies of the QPointer and the persistent index.
            QMetaObject::invokeMethod(
                view_.data(), [view = view_, index = index_] { view->openMenu(index); },
                Qt::QueuedConnection);
            return;
        }
        for (const auto action : contentOf(index_).actions) {
            if (qstr(std::string(actionTitle(action))) != name) continue;
            QMetaObject::invokeMethod(
                view_.data(),
                [view = view_, index = index_, action] {
                    // The row's number is read only when the action runs, since rows may have
                    // moved in the meantime.
                    if (index.isValid()) view->run(index.row(), action);
                },
                Qt::QueuedConnection);
            return;
        }
    }

    QStringList keyBindingsForAction(const QString& name) const override
    {
        // Only the Menu key is given for the menu, not Shift+F10.
        if (name == showMenuAction()) return {QKeySequence(Qt::Key_Menu).toString(QKeySequence::NativeText)};
        for (const auto action : contentOf(index_).actions)
            if (qstr(std::string(actionTitle(action))) == name) return keysOf(action);
        return {};
    }

  private:
    QPointer<RowView> view_;
    QPersistentModelIndex index_;
};

// The list as a screen reader sees it: its rows are its children, made when
// first asked for and kept while their rows last.
class RowViewAccessible final : public QAccessibleWidget
{
  public:
    explicit RowViewAccessible(RowView* view) : QAccessibleWidget(view, QAccessible::List)
    {
        // The view has its model for life before anything asks for this.
        auto* model = view->model();
        Q_ASSERT(model);
        // One entry per row, all zero: no row interface exists yet.
        ids_.resize(static_cast<std::size_t>(model->rowCount()));
        QObject::connect(model, &QAbstractItemModel::rowsInserted, &guard_,
                         [this](const QModelIndex&, int first, int last) {
                             // New rows get zero entries at their place, so the entries after them
                             // keep matching their rows.
                             ids_.insert(ids_.begin() + first, static_cast<std::size_t>(last - first + 1), 0);
                         });
        // Removed rows' interfaces are deleted before the rows go, while the indexes still hold.
        QObject::connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, &guard_,
                         [this](const QModelIndex&, int first, int last) { drop(first, last + 1); });
        // After a reset or a layout change no entry is known to match its row any more, so every
        // interface is deleted and the entries are made again at the new row count.
        const auto dropAll = [this] {
            drop(0, static_cast<int>(ids_.size()));
            ids_.resize(static_cast<std::size_t>(list()->model()->rowCount()));
        };
        QObject::connect(model, &QAbstractItemModel::modelReset, &guard_, dropAll);
        QObject::connect(model, &QAbstractItemModel::layoutChanged, &guard_, dropAll);
    }

    // Every interface made for a row is deleted along with the list's.
    ~RowViewAccessible() override { drop(0, static_cast<int>(ids_.size())); }

    int childCount() const override { return list()->model()->rowCount(); }

    QAccessibleInterface* child(int index) const override
    {
        // `ids_` is checked as well, in case it has not yet caught up with the model's row count.
        if (index < 0 || index >= childCount() || index >= static_cast<int>(ids_.size())) return nullptr;
        auto& id = ids_[static_cast<std::size_t>(index)];
        // A row asked for before gets the interface registered then.
        if (id) return QAccessible::accessibleInterface(id);
        auto* row = new RowAccessible(list(), list()->model()->index(index, 0));
        // Once registered, the interface belongs to Qt's accessibility cache; `drop` deletes it
        // through that cache.
        id = QAccessible::registerAccessibleInterface(row);
        return row;
    }

    int indexOfChild(const QAccessibleInterface* child) const override
    {
        const auto* row = dynamic_cast<const RowAccessible*>(child);
        // A row interface belongs to this list only when its parent is this interface.
        return row && row->isValid() && row->parent() == this ? row->row() : -1;
    }

    QAccessibleInterface* childAt(int x, int y) const override
    {
        // Screen readers pass screen coordinates; the viewport maps them to a row.
        const auto index = list()->indexAt(list()->viewport()->mapFromGlobal(QPoint(x, y)));
        return index.isValid() ? child(index.row()) : nullptr;
    }

    QAccessibleInterface* focusChild() const override
    {
        const auto current = list()->currentIndex();
        return list()->hasFocus() && current.isValid() ? child(current.row()) : nullptr;
    }

  private:
    RowView* list() const { return static_cast<RowView*>(widget()); }

    // Deletes and erases the entries of rows first to end − 1.
    void drop(int first, int end)
    {
        const auto from = ids_.begin() + first, to = ids_.begin() + end;
        for (auto it = from; it != to; ++it)
            if (*it) QAccessible::deleteAccessibleInterface(*it);
        ids_.erase(from, to);
    }

    // The rows' interfaces by row; 0 where none was asked for yet.
    mutable std::vector<QAccessible::Id> ids_;
    // Ends the connections to the model with this interface.
    QObject guard_;
};

QAccessibleInterface* accessibleRowView(const QString& key, QObject* object)
{
    // Any other class gets null, so Qt goes on to its other factories.
    if (key != QLatin1String(RowView::staticMetaObject.className())) return nullptr;
    auto* view = qobject_cast<RowView*>(object);
    return view ? new RowViewAccessible(view) : nullptr;
}

} // namespace

// ---------------------------------------------------------------- the view

RowView::RowView(AppModel& model, QWidget* parent)
    : QListView(parent), model_(model), rows_(model),
      motion_(qEnvironmentVariable("ORVANTA_REDUCE_MOTION") == "1"), delegate_(motion_, this)
{
    // The factory is installed once per process, however many views are made.
    static const bool accessible = (QAccessible::installFactory(accessibleRowView), true);
    Q_UNUSED(accessible);
    setModel(&rows_);
    setAccessibleName("Jobs and subtitles");
    setItemDelegate(&delegate_);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Rows differ in height, so scrolling goes by pixels rather than by rows.
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalScrollBar()->setSingleStep(24);
    // The rows are laid out again when the view is resized.
    setResizeMode(QListView::Adjust);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setFocusPolicy(Qt::StrongFocus);
    setDragEnabled(true);
    // Subtitles can be dragged out of the list; nothing can be dropped into it.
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
    // The viewport draws no background of its own, leaving the window's to show through.
    viewport()->setAutoFillBackground(false);

    // A clicked button runs the same code as its key and its menu entry.
    connect(&delegate_, &RowDelegate::triggered, this, &RowView::run);
    connect(&frames_, &QTimer::timeout, this, &RowView::animate);
    // About 30 frames a second while a bar moves.
    frames_.setInterval(33);
    // Ages ("5 minutes ago") move on by themselves.
    connect(&minutes_, &QTimer::timeout, viewport(), qOverload<>(&QWidget::update));
    // Once a minute.
    minutes_.start(60'000);
    connect(&model_, &AppModel::jobInserted, this, &RowView::followJob);
    connect(&model_, &AppModel::jobUpdated, this, &RowView::followJob);
    connect(&model_, &AppModel::jobAboutToBeRemoved, this, &RowView::forgetJob);
    // Jobs that were already there when the view was made get their bars followed as well.
    for (int index = 0; index < static_cast<int>(model_.jobs().size()); ++index) followJob(index);
    // Turning animations off at the desktop stops easing and breathing at once and repaints every
    // bar at rest.
    desktop::whenAnimationsDisabled(this, [this] {
        motion_.reduce();
        frames_.stop();
        viewport()->update();
    });
}

// Tells the motion what the job's bar shows now; frames run from the first
// report that sets a bar moving until nothing moves.
void RowView::followJob(int index)
{
    // Only a working job has a bar. Every other state clears the job's motion.
    const auto& job = model_.jobs()[static_cast<std::size_t>(index)];
    const auto* working = std::get_if<JobStatus::Working>(&job.status.state);
    motion_.show(job.id,
                 working ? std::optional(StageProgress{labels::stage_step(working->stage), working->fraction})
                         : std::nullopt);
    // Frames start on demand; animate stops them when nothing moves.
    if (motion_.moving() && !frames_.isActive()) frames_.start();
}

void RowView::forgetJob(int index)
{
    // Read on the about-to-be-removed signal, while the job is still in the list.
    const auto id = model_.jobs()[static_cast<std::size_t>(index)].id;
    motion_.show(id, std::nullopt);
    delegate_.forgetJob(id);
}

// Redraws the rows that move, and once more those that stopped since the
// last frame so they come to rest where they belong; then stops.
void RowView::animate()
{
    auto moving = motion_.movingJobs();
    // The rows to redraw are the ones moving now plus the ones that moved last frame. With {4, 7}
    // before and {7} now, both 4 and 7 are redrawn and {7} is kept.
    auto redraw = std::exchange(lastMoving_, moving);
    redraw.merge(moving);
    for (const auto job : redraw)
        if (const int row = rows_.rowOfJob(job); row >= 0) update(rows_.index(row));
    // Stops after a frame in which nothing moved, that frame having drawn the last rows at rest.
    if (lastMoving_.empty()) frames_.stop();
}

// QListView lays every row out again on any change of data, which with
// thousands of rows is what a progress report would cost. A row whose
// height stayed needs only a repaint.
void RowView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles)
{
    bool sameHeights = topLeft.isValid() && bottomRight.isValid();
    for (int row = topLeft.row(); row <= bottomRight.row(); ++row)
        sameHeights = delegate_.remeasure(rows_.index(row), viewport()->width()) && sameHeights;
    // The base item view only repaints; QListView's version also lays out every row again.
    if (sameHeights)
        QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
    else
        QListView::dataChanged(topLeft, bottomRight, roles);
}

void RowView::run(int row, RowAction action)
{
    // Copies, so the job or subtitle handed on does not point into the model's lists while the
    // action itself may change them.
    if (const auto* found = rows_.job(row)) runJob(JobInfo(*found), action);
    // A row is either a job or a subtitle, so at most one of these runs.
    if (const auto* found = rows_.subtitle(row)) runSubtitle(Subtitle(*found), action);
}

void RowView::runJob(const JobInfo& job, RowAction action)
{
    switch (action) {
    case RowAction::addKey:
        if (const auto* failed = std::get_if<JobStatus::Failed>(&job.status.state))
            emit keyWanted(QString::fromStdString(failed->key_needed.value_or("")));
        return;
    case RowAction::replace:
        // Replace and Try Again both retry the job; only the flag passed differs between them.
        model_.retry(job, true);
        return;
    case RowAction::tryAgain:
        model_.retry(job, false);
        return;
    case RowAction::stop:
    case RowAction::dismiss:
    case RowAction::removeFromQueue:
        // Stopping, dismissing and removing a queued job all cancel it in the model.
        model_.cancel(job);
        return;
    case RowAction::showInFolder:
        desktop::showInFolder(qstr(job.video_path));
        return;
    case RowAction::openSubtitles:
    case RowAction::saveCopy:
    case RowAction::removeFromList:
        return; // a finished subtitle's actions: no job row offers them
    }
}

void RowView::runSubtitle(const Subtitle& subtitle, RowAction action)
{
    const auto file = qstr(subtitle.srt_path);
    switch (action) {
    case RowAction::showInFolder:
        desktop::showInFolder(file);
        return;
    case RowAction::openSubtitles:
        QDesktopServices::openUrl(QUrl::fromLocalFile(file));
        return;
    case RowAction::saveCopy:
        saveCopy(subtitle);
        return;
    case RowAction::removeFromList:
        model_.forget(subtitle);
        return;
    case RowAction::stop:
    case RowAction::addKey:
    case RowAction::replace:
    case RowAction::tryAgain:
    case RowAction::dismiss:
    case RowAction::removeFromQueue:
        return; // a job's actions: no subtitle row offers them
    }
}

void RowView::keyPressEvent(QKeyEvent* event)
{
    // The flag lasts for one key only: it is set by a keyboard context-menu event and cleared by
    // the next key press.
    const bool menuShown = std::exchange(keyboardMenuShown_, false);
    const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (isMenuKey(event->key(), modifiers)) {
        // When the desktop has already opened the menu for the Menu key, its key press opens no
        // second one. Shift+F10 always opens it.
        if (event->key() != Qt::Key_Menu || !menuShown) openMenu(currentIndex());
        event->accept();
        return;
    }
    // Action keys are consumed even with no current row or no matching action, so they never reach
    // the list's keyboard search.
    if (modifiers == Qt::NoModifier && isActionKey(event->key())) {
        const auto current = currentIndex();
        if (current.isValid()) {
            const auto action = actionForKey(rows_.content(current.row()).actions, event->key(), modifiers);
            if (action) run(current.row(), *action);
        }
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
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
    // From the keyboard (the Menu key, as the desktop sends it), the menu
    // is the current row's; from the mouse, the clicked row's.
    if (event->reason() == QContextMenuEvent::Keyboard) {
        // Lets keyPressEvent skip the Menu key press that follows this event.
        keyboardMenuShown_ = true;
        openMenu(currentIndex());
        return;
    }
    // With the mouse, only a click on a row opens a menu.
    if (const auto index = indexAt(event->pos()); index.isValid()) openMenu(index, event->globalPos());
}

void RowView::openMenu(const QModelIndex& index, std::optional<QPoint> globalPos)
{
    // Without a current row the Menu key does nothing.
    if (!index.isValid()) return;
    // The entries hold copies: the row may go while the menu is open.
    QMenu menu(this);
    if (const auto* job = rows_.job(index.row()))
        fillMenu(menu, *job);
    else if (const auto* subtitle = rows_.subtitle(index.row()))
        fillMenu(menu, *subtitle);
    else
        return;
    // From the keyboard the row is scrolled into view and the menu opens at the start of its
    // title.
    if (!globalPos) {
        scrollTo(index);
        globalPos = viewport()->mapToGlobal(menuPoint(visualRect(index)));
    }
    // exec runs its own event loop until the menu closes.
    menu.exec(*globalPos);
}

void RowView::fillMenu(QMenu& menu, const JobInfo& job)
{
    // Entries come from the job's actions as they are when the menu opens, each holding its own
    // copy of the job.
    for (const auto action : jobRow(job, model_.providers()).actions)
        menu.addAction(menuEntry(action), this, [this, job, action] { runJob(job, action); });
}

void RowView::fillMenu(QMenu& menu, const Subtitle& subtitle)
{
    for (const auto action : subtitleRow(subtitle, now()).actions) {
        // Removing the subtitle from the list is set apart from its other entries.
        if (action == RowAction::removeFromList) menu.addSeparator();
        menu.addAction(menuEntry(action), this, [this, subtitle, action] { runSubtitle(subtitle, action); });
        // The other files follow directly after Open Subtitles.
        if (action != RowAction::openSubtitles) continue;
        // The other formats, the untranslated copy, the bilingual file.
        if (const auto others = otherFiles(subtitle); !others.empty()) {
            auto* more = menu.addMenu("Other Files");
            for (const auto& path : others) {
                const auto other = qstr(path);
                // A file name's ampersands are doubled so that they show as written.
                more->addAction("Open " + qstr(fileName(path)).replace('&', "&&"), this,
                                [other] { QDesktopServices::openUrl(QUrl::fromLocalFile(other)); });
            }
        }
    }
}

void RowView::saveCopy(const Subtitle& subtitle)
{
    const auto source = qstr(subtitle.srt_path);
    // The dialog opens on the subtitle's own path, with filters from copyFilter.
    const auto destination =
        QFileDialog::getSaveFileName(this, "Save a Copy", source, qstr(copyFilter(subtitle.srt_path)));
    // A cancelled dialog returns an empty path and nothing is copied.
    if (!destination.isEmpty()) copySubtitle(source, destination);
}

bool copySubtitle(const QString& source, const QString& destination)
{
    const QFileInfo from(source);
    const QFileInfo to(destination);
    // Copying a file onto itself succeeds without touching it. The exists check keeps two missing
    // paths, both with an empty canonical path, from counting as the same file.
    if (to.exists() && from.canonicalFilePath() == to.canonicalFilePath()) return true;
    QFile input(source);
    if (!input.open(QIODevice::ReadOnly)) return false;
    const auto bytes = input.readAll();
    // The whole file is read into memory first; a read error fails the copy before the destination
    // is opened.
    if (input.error() != QFileDevice::NoError) return false;
    QSaveFile output(destination);
    if (!output.open(QIODevice::WriteOnly)) return false;
    // QSaveFile writes to a temporary file and replaces the destination only on commit. A failed
    // write makes commit return false and leaves the destination untouched.
    output.write(bytes);
    return output.commit();
}

} // namespace orvanta
