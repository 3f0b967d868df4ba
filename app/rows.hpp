#pragma once

// The main window's list: one row per job of the queue, then one per
// finished subtitle. A list model adapts the AppModel's two lists without
// copying them: the AppModel announces each edit by position and the list
// passes it on as one row inserted, changed or removed, so a job's progress
// report redraws its one row. A delegate paints every row (glyph, title,
// detail, stage bar, buttons) from the model's roles and hit-tests its
// buttons, so a library of thousands of subtitles costs no widget per row.
//
// The rows are usable without a mouse. The list takes focus from Tab, the
// arrow keys move between rows and the focused row wears an outline. Each
// action of a row has a key (see `actionKeys` in rows.cpp):
//   Return, Enter     the row's main action: Try again, Add key, or Open
//                     Subtitles for a finished one
//   Delete, Backspace Stop, Remove from queue, Dismiss, Remove from List
//   R                 Replace (never Return: it overwrites the video's
//                     subtitles)
//   K                 Add key
//   F                 Show in Folder
//   S                 Save a Copy…
//   Menu, Shift+F10   the row's menu, which lists every action by name
// Screen readers see each row as a list item named by its video and state
// ("clip.mp4, transcribing, 42%"), described by its detail line, offering
// the same actions by name.

#include "texts.hpp"

#include <QAbstractListModel>
#include <QElapsedTimer>
#include <QListView>
#include <QPersistentModelIndex>
#include <QStyledItemDelegate>
#include <QTimer>

#include <map>
#include <optional>
#include <set>
#include <unordered_map>

class QMenu;

Q_DECLARE_METATYPE(orvanta::RowContent)

namespace orvanta {

class AppModel;

class RowList : public QAbstractListModel
{
    Q_OBJECT

  public:
    enum Role
    {
        // The row's RowContent: what the delegate paints.
        ContentRole = Qt::UserRole + 1,
        // A job row's job id; nothing for a subtitle row.
        JobIdRole,
    };

    explicit RowList(AppModel& model, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    // A subtitle row dragged out carries its main file as a file URL.
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override;

    const JobInfo* job(int row) const;
    const Subtitle* subtitle(int row) const;
    RowContent content(int row) const;
    // The row of the job with this id, or -1.
    int rowOfJob(std::uint64_t id) const;

  private:
    int jobRows() const;

    AppModel& model_;
};

// Where a stage bar's current segment is filled to while it eases to a new
// fraction over 250 ms. A new stage's segment starts from its own start,
// never from where the previous segment stood, so the bar only moves on.
struct FillEase
{
    int step = 0;
    qreal from = 0;
    qreal to = 0;
    qint64 start = 0; // ms on the motion's clock
};
// The fill at `at`: from `from` to `to`, eased out.
qreal fillAt(const FillEase& ease, qint64 at);
// The ease after a report of `fraction` in `step` at `at`.
FillEase easeTo(const FillEase& was, int step, qreal fraction, qint64 at);

// What moves in the rows: the breathing of a stage bar whose stage has no
// measure yet, and a fill easing to a new fraction. Steady when motion is
// reduced. It is told of each job's bar as reports arrive, so it knows
// whether anything moves without looking at the rows.
class RowMotion
{
  public:
    explicit RowMotion(bool reduced);
    bool reduced() const { return reduced_; }
    void reduce();
    // The job's bar now shows `bar`; none when the job has no bar (queued,
    // failed, gone).
    void show(std::uint64_t job, const std::optional<StageProgress>& bar);
    // The current segment's opacity while it breathes: 1 to 0.35 and back.
    qreal breath() const;
    // The fill to draw for a job whose fraction is now `target`.
    qreal fill(std::uint64_t job, qreal target) const;
    // Whether any bar moves now: a fill easing, or a bar breathing while
    // motion is allowed.
    bool moving() const;
    // The jobs whose bars move now.
    std::set<std::uint64_t> movingJobs() const;

  private:
    bool reduced_;
    QElapsedTimer clock_;
    std::map<std::uint64_t, FillEase> eases_;
    std::set<std::uint64_t> breathing_;
};

class RowDelegate : public QStyledItemDelegate
{
    Q_OBJECT

  public:
    explicit RowDelegate(RowMotion& motion, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // Measures the job row again after its content changed; true when its
    // height stayed as it was.
    bool remeasure(const QModelIndex& index, int width);
    void forgetJob(std::uint64_t job);

  signals:
    void triggered(int row, RowAction action);

  private:
    int jobHeight(std::uint64_t job, const QModelIndex& index, int width) const;

    RowMotion& motion_;
    QPersistentModelIndex pressedRow_;
    int pressedButton_ = -1;
    // Job rows' heights by job id at a width: a list with thousands of
    // queued jobs is laid out again without laying out their texts again.
    struct Height
    {
        int width;
        int height;
    };
    mutable std::unordered_map<std::uint64_t, Height> jobHeights_;
};

// The list itself: scrolls, drags subtitles out, offers each row's context
// menu, takes the rows' keys and runs their actions through the model.
class RowView : public QListView
{
    Q_OBJECT

  public:
    explicit RowView(AppModel& model, QWidget* parent = nullptr);
    RowList& rows() { return rows_; }
    // A subtitle row's context menu: the main file's actions, its other
    // files, then the entry's removal from the list.
    void fillMenu(QMenu& menu, const Subtitle& subtitle);
    // A job row's context menu: each of its actions.
    void fillMenu(QMenu& menu, const JobInfo& job);
    // Runs a row's action as its button, key or menu entry does.
    void run(int row, RowAction action);
    // Opens the row's menu at `globalPos`, or beside the row.
    void openMenu(const QModelIndex& index, std::optional<QPoint> globalPos = std::nullopt);
    // Whether the frame timer runs: only while a bar moves.
    bool animating() const { return frames_.isActive(); }

  signals:
    // A failed job asks for a key: the window opens the services settings
    // at the field of `provider`, the first key the job lacks.
    void keyWanted(const QString& provider);

  protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = {}) override;

  private:
    void runJob(const JobInfo& job, RowAction action);
    void runSubtitle(const Subtitle& subtitle, RowAction action);
    void followJob(int index);
    void forgetJob(int index);
    void animate();
    void saveCopy(const Subtitle& subtitle);

    AppModel& model_;
    RowList rows_;
    RowMotion motion_;
    RowDelegate delegate_;
    QTimer frames_;
    QTimer minutes_;
    // The jobs drawn moving at the last frame: drawn once more at rest.
    std::set<std::uint64_t> lastMoving_;
    // The desktop sends the Menu key as a context menu event and then as
    // the key itself: the key must not open a second menu.
    bool keyboardMenuShown_ = false;
};

// The action of `actions` that `key` (with `modifiers`) runs, if any.
std::optional<RowAction> actionForKey(const std::vector<RowAction>& actions, int key,
                                      Qt::KeyboardModifiers modifiers);
// The keys that run `action`, as a menu or a screen reader names them.
QStringList keysOf(RowAction action);

// Copies a subtitle file to `destination` through a temporary file renamed
// into place, so a failed copy leaves whatever was there. Copying a file onto
// itself does nothing. Returns whether the copy is in place.
bool copySubtitle(const QString& source, const QString& destination);

} // namespace orvanta
