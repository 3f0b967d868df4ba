#pragma once

// The main window's list: one row per job of the queue, then one per
// finished subtitle. A list model mirrors the AppModel's two lists and keeps
// each row's identity by id, so a job that changes redraws its one row; a
// delegate paints every row (glyph, title, detail, stage bar, buttons) and
// hit-tests its buttons, so a library of thousands of subtitles costs no
// widget per row.

#include "texts.hpp"

#include <QAbstractListModel>
#include <QElapsedTimer>
#include <QListView>
#include <QPersistentModelIndex>
#include <QStyledItemDelegate>
#include <QTimer>

#include <map>

class QMenu;

namespace orvanta {

class AppModel;

class RowList : public QAbstractListModel
{
    Q_OBJECT

  public:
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

  private:
    void syncJobs();
    void syncSubtitles();
    template <class Record>
    void sync(std::vector<Record>& shown, const std::vector<Record>& now, int offset);

    AppModel& model_;
    std::vector<JobInfo> jobs_;
    std::vector<Subtitle> subtitles_;
};

// What moves in the rows: the breathing of a stage bar whose stage has no
// measure yet, and a fill easing to a new fraction. Steady when motion is
// reduced.
class RowMotion
{
  public:
    explicit RowMotion(bool reduced);
    bool reduced() const { return reduced_; }
    void reduce();
    // The current segment's opacity while it breathes: 1 to 0.35 and back.
    qreal breath() const;
    // The fill to draw for a job whose fraction is now `target`.
    qreal fill(std::uint64_t job, qreal target);
    bool moving() const;

  private:
    struct Ease
    {
        qreal from;
        qreal to;
        qint64 start;
    };
    bool reduced_;
    QElapsedTimer clock_;
    std::map<std::uint64_t, Ease> eases_;
};

class RowDelegate : public QStyledItemDelegate
{
    Q_OBJECT

  public:
    RowDelegate(RowList& rows, RowMotion& motion, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

  signals:
    void triggered(int row, RowAction action);

  private:
    int detailLinesAtMost(const QModelIndex& index) const;

    RowList& rows_;
    RowMotion& motion_;
    QPersistentModelIndex pressedRow_;
    int pressedButton_ = -1;
};

// The list itself: scrolls, drags subtitles out, offers each subtitle's
// context menu and runs the rows' actions through the model.
class RowView : public QListView
{
    Q_OBJECT

  public:
    explicit RowView(AppModel& model, QWidget* parent = nullptr);
    RowList& rows() { return rows_; }
    // A subtitle row's context menu: the main file's actions, its other
    // files, then the entry's removal from the list.
    void fillMenu(QMenu& menu, const Subtitle& subtitle);

  signals:
    // A failed job asks for a key: the window opens the services settings.
    void keyWanted();

  protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void run(int row, RowAction action);
    void animate();
    void watchJobs();
    void saveCopy(const Subtitle& subtitle);

    AppModel& model_;
    RowList rows_;
    RowMotion motion_;
    RowDelegate delegate_;
    QTimer frames_;
    QTimer minutes_;
};

// Copies a subtitle file to `destination` through a temporary file renamed
// into place, so a failed copy leaves whatever was there. Copying a file onto
// itself does nothing. Returns whether the copy is in place.
bool copySubtitle(const QString& source, const QString& destination);

} // namespace orvanta
