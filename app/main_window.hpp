#pragma once

// The main window: a header with the add button, a banner while no job could
// start, the empty state's drop target or the list of jobs and subtitles, a
// footer about watched folders, and files dropped anywhere on it.

#include "app_model.hpp"

#include <QMainWindow>
#include <QWidget>

class QLabel;
class QStackedWidget;

namespace orvanta {

class PixelArt;
class LinkButton;
class LookButton;
class MainView;
class MiddleElidedLabel;
class RowView;

// Asks the user for videos: several files, "Add" to confirm. Empty when the
// user cancels.
QStringList chooseVideos(QWidget* parent);

// What a drop holds, among its local paths: the files to add, in order,
// and the folders, which can be watched rather than added.
struct Dropped
{
    QStringList files;
    QStringList folders;
};
Dropped sortDropped(const QList<QUrl>& urls);

class SetupBanner : public QWidget
{
  public:
    SetupBanner(AppModel& model, MainView& view);

  private:
    void refresh();
    AppModel& model_;
    QLabel* message_;
    LinkButton* signup_;
};

// The view without jobs or subtitles: on a first run what Orvanta needs,
// with the way to the services; afterwards the drop target.
class EmptyState : public QWidget
{
  public:
    EmptyState(AppModel& model, MainView& view);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void refresh();
    AppModel& model_;
    QLabel* title_;
    std::vector<QLabel*> lines_;
    LookButton* button_;
};

class WatchFooter : public QWidget
{
  public:
    WatchFooter(AppModel& model, MainView& view);

  private:
    void refresh();
    AppModel& model_;
    PixelArt* glyph_;
    MiddleElidedLabel* summary_;
    LinkButton* button_;
};

class MainView : public QWidget
{
    Q_OBJECT

  public:
    explicit MainView(AppModel& model, QWidget* parent = nullptr);
    bool dropping() const { return dropping_; }
    RowView& list() { return *list_; }

  signals:
    // The three ways into the settings window, each on its tab.
    void settingsWanted(SettingsTab tab);
    // The banner's and a failed job's "Add key": the settings at the field
    // of `provider`'s key.
    void keyWanted(const QString& provider);
    // The header's and the empty state's add buttons.
    void videosWanted();

  protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void setDropping(bool dropping);
    void showContent();

    AppModel& model_;
    bool dropping_ = false;
    QWidget* banner_;
    QStackedWidget* content_;
    RowView* list_;
    QWidget* overlay_;
};

class MainWindow : public QMainWindow
{
    Q_OBJECT

  public:
    // Takes the size and place the last main window had, kept between runs.
    explicit MainWindow(AppModel& model, QWidget* parent = nullptr);
    ~MainWindow() override;
    MainView& view() { return *view_; }

    // Sets the tab, then opens the settings window (or brings it forward).
    void openSettings(SettingsTab tab);
    // Opens the services tab with the field of `provider`'s key focused.
    void openKeyField(const QString& provider);
    void addVideos();

  protected:
    void hideEvent(QHideEvent* event) override;

  private:
    void buildMenus();
    void keepPlace() const;
    AppModel& model_;
    MainView* view_;
};

} // namespace orvanta
