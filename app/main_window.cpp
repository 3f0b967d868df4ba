/*
 * Builds the main window from top to bottom: a header, a setup banner, a stack that switches
 * between an empty-state scene and the row list, a notice bar and a watch footer. Each part
 * refreshes itself from AppModel signals. MainView turns clicks into its settingsWanted, keyWanted
 * and videosWanted signals, and MainWindow answers them by opening the settings or a file dialog.
 * Drags that carry local files show an overlay; on drop, files go to model_.add and folders get an
 * offer to watch them. The window's geometry lives in an INI file in the XDG state directory; it
 * is restored in the constructor and saved on hide and on destruction.
 */
#include "main_window.hpp"

#include "rows.hpp"
#include "settings_window.hpp"
#include "texts.hpp"
#include "theme.hpp"
#include "updater.hpp"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace orvanta {

namespace {

// fromStdString reads the core's bytes as UTF-8.
QString qstr(const std::string& text)
{
    return QString::fromStdString(text);
}

// A strip of the window with its own background and a 2 px line along one
// edge: the header, the banner, the footer.
class Strip : public QWidget
{
  public:
    // Any edge other than Qt::TopEdge puts the line along the bottom.
    Strip(QColor background, Qt::Edge lineEdge, QWidget* parent = nullptr)
        : QWidget(parent), background_(background), lineEdge_(lineEdge)
    {
    }

  protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), background_);
        // For the 46 px header, the line covers y 44 and 45. The layouts' 2 px margins keep their
        // contents off it.
        const int y = lineEdge_ == Qt::TopEdge ? 0 : height() - 2;
        painter.fillRect(QRect(0, y, width(), 2), Theme::line);
    }

  private:
    QColor background_;
    Qt::Edge lineEdge_;
};

// The label is parented to `parent`, so Qt deletes it. The colour is set through the palette's
// WindowText role, which a stylesheet would not override.
QLabel* label(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
{
    auto* shown = new QLabel(text, parent);
    shown->setFont(font);
    QPalette palette = shown->palette();
    palette.setColor(QPalette::WindowText, color);
    shown->setPalette(palette);
    return shown;
}

QWidget* headerBar(MainView& view)
{
    auto* header = new Strip(Theme::night, Qt::BottomEdge, &view);
    header->setFixedHeight(46);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(14, 0, 14, 2);
    row->setSpacing(10);
    row->addWidget(new PixelArt(Glyph::cat, Theme::text, 2, Glyph::catPalette(), header));
    row->addWidget(label("Orvanta", Theme::pixel(18, QFont::Bold), Theme::text, header));
    row->addStretch(1);
    auto* add = new PixelButton("+ Add video", {.prominent = false, .compact = true}, header);
    // The view is the connection's context, so the click reaches videosWanted only while the view
    // exists.
    QObject::connect(add, &QAbstractButton::clicked, &view, &MainView::videosWanted);
    row->addWidget(add);
    auto* settings = new GlyphButton("Settings", Glyph::gear, Theme::muted, header);
    // The lambda holds the view by reference. It is safe only because the view is also the context
    // that ends the connection.
    QObject::connect(settings, &QAbstractButton::clicked, &view,
                     [&view] { emit view.settingsWanted(SettingsTab::services); });
    row->addWidget(settings);
    return header;
}

// The core's latest notice (a copy written beside the subtitles, a library
// set aside), above the footer until the user closes it.
QWidget* noticeBar(AppModel& model, QWidget* parent)
{
    // Starts hidden. Each noticed signal replaces the text and shows the bar again, so only the
    // latest notice is on screen. Close only hides the bar, and the next notice brings it back.
    auto* bar = new Strip(Theme::surface, Qt::TopEdge, parent);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 8, 10, 6);
    row->setSpacing(10);
    auto* text = label({}, Theme::system(12), Theme::text, bar);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(text, 1);
    auto* close = new GlyphButton("Close", Glyph::close, Theme::muted, bar);
    QObject::connect(close, &QAbstractButton::clicked, bar, &QWidget::hide);
    row->addWidget(close, 0, Qt::AlignTop);
    bar->hide();
    QObject::connect(&model, &AppModel::noticed, bar, [bar, text](const QString& message) {
        text->setText(message);
        bar->show();
    });
    return bar;
}

} // namespace

QStringList chooseVideos(QWidget* parent)
{
    QStringList patterns;
    for (const auto& extension : AppModel::videoExtensions()) patterns << "*." + extension;
    QFileDialog dialog(parent, "Add Video");
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setLabelText(QFileDialog::Accept, "Add");
    dialog.setNameFilters({"Videos (" + patterns.join(' ') + ")", "All files (*)"});
    dialog.setDirectory(QDir::homePath());
    if (dialog.exec() != QDialog::Accepted) return {};
    return dialog.selectedFiles();
}

// Skips non-local URLs. Directories go to folders and every other path to files, including paths
// that no longer exist, and drop order is kept within each list.
Dropped sortDropped(const QList<QUrl>& urls)
{
    Dropped dropped;
    for (const auto& url : urls) {
        if (!url.isLocalFile()) continue;
        const auto path = url.toLocalFile();
        (QFileInfo(path).isDir() ? dropped.folders : dropped.files) << path;
    }
    return dropped;
}

namespace {

// Folders are watched, not added: the drop asks whether to watch them.
void offerToWatch(AppModel& model, const QStringList& folders, QWidget* parent)
{
    // For one folder, its last path part ("/home/u/Shows" gives "Shows"); for three, "3 folders".
    const auto named = folders.size() == 1 ? QFileInfo(folders.front()).fileName()
                                           : QString::number(folders.size()) + " folders";
    // Made on the heap, deleted when closed, and opened with open() rather than exec(), so the
    // drop handler returns at once.
    auto* question =
        new QMessageBox(QMessageBox::Question, "Watch this folder?",
                        "Subtitle the new videos that arrive in " + named + " while Orvanta runs?",
                        QMessageBox::Cancel, parent);
    question->setAttribute(Qt::WA_DeleteOnClose);
    question->setObjectName("watch-dropped");
    auto* watch =
        question->addButton(folders.size() == 1 ? "Watch Folder" : "Watch Folders", QMessageBox::AcceptRole);
    question->setDefaultButton(watch);
    // The folders are captured by value because the dialog outlives this call. Cancel carries no
    // connection, so it only closes.
    QObject::connect(watch, &QAbstractButton::clicked, &model,
                     [&model, folders] { addFolders(model, folders); });
    question->open();
}

} // namespace

// One line of text cut in the middle when it does not fit.
class MiddleElidedLabel : public QLabel
{
  public:
    using QLabel::QLabel;
    // Keeps the full text apart from QLabel's own text, which stays empty. updateGeometry is
    // needed because sizeHint is measured from full_.
    void setFullText(const QString& text)
    {
        full_ = text;
        setToolTip(text);
        updateGeometry();
        update();
    }
    // A floor of 40 px lets layouts squeeze the label until paintEvent elides it.
    QSize minimumSizeHint() const override { return {40, fontMetrics().height()}; }
    QSize sizeHint() const override
    {
        return {fontMetrics().horizontalAdvance(full_), fontMetrics().height()};
    }

  protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        // Elides to the current width each time it paints, so a resize changes where the middle is
        // cut.
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter,
                         fontMetrics().elidedText(full_, Qt::ElideMiddle, width()));
    }

  private:
    QString full_;
};

// ---------------------------------------------------------------- banner

namespace {

// Neither jobs nor subtitles: the empty state shows.
bool listsNothing(const AppModel& model)
{
    // The same test picks the stack page in MainView::showContent and hides the banner on a first
    // run.
    return model.jobs().empty() && model.subtitles().empty();
}

} // namespace

SetupBanner::SetupBanner(AppModel& model, MainView& view) : QWidget(&view), model_(model)
{
    setObjectName("setup-banner");
    auto* strip = new Strip(Theme::surface, Qt::BottomEdge, this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(strip);
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(16, 12, 16, 14);
    row->setSpacing(12);
    row->addWidget(new PixelArt(Glyph::key, Theme::warn, 3, {}, strip));
    message_ = label({}, Theme::system(12), Theme::text, strip);
    message_->setWordWrap(true);
    message_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    row->addWidget(message_, 1);
    row->addSpacing(8);
    signup_ = new LinkButton("Get an account", 13, strip);
    signup_->setToolTip(
        "Opens the sign-up page. Orvanta earns a commission if you sign up through this link.");
    // The link is looked up again at click time; when there is none, nothing opens.
    connect(signup_, &QAbstractButton::clicked, this, [this] {
        if (const auto link = signupLink(model_.readiness(), model_.providers()))
            QDesktopServices::openUrl(QUrl(qstr(*link)));
    });
    row->addWidget(signup_);
    auto* addKey = new PixelButton("Add key", {.prominent = true, .compact = true}, strip);
    connect(addKey, &QAbstractButton::clicked, &view,
            [this, &view] { emit view.keyWanted(qstr(model_.readiness().key_needed.value_or(""))); });
    row->addWidget(addKey);
    // Each of these five inputs feeds the text, the link or the visibility below.
    connect(&model_, &AppModel::readinessChanged, this, &SetupBanner::refresh);
    connect(&model_, &AppModel::providersChanged, this, &SetupBanner::refresh);
    connect(&model_, &AppModel::firstRunChanged, this, &SetupBanner::refresh);
    connect(&model_, &AppModel::jobsChanged, this, &SetupBanner::refresh);
    connect(&model_, &AppModel::subtitlesChanged, this, &SetupBanner::refresh);
    refresh();
}

void SetupBanner::refresh()
{
    const auto text = qstr(bannerText(model_.readiness(), model_.providers()));
    message_->setText(text);
    setAccessibleName(text);
    // The sign-up button shows only when some link exists for the current readiness and providers.
    signup_->setVisible(signupLink(model_.readiness(), model_.providers()).has_value());
    // A first run's view says what is needed, with the way to the keys.
    setVisible(!model_.readiness().ready && !(model_.firstRun() && listsNothing(model_)));
}

// ---------------------------------------------------------------- empty state

EmptyState::EmptyState(AppModel& model, MainView& view) : QWidget(&view), model_(model)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(10);
    column->addStretch(1);
    title_ = label({}, Theme::pixel(28, QFont::Bold), Theme::text, this);
    title_->setWordWrap(true);
    column->addWidget(title_);
    // As many lines as the longest text has; a shorter one hides the rest.
    for (std::size_t i = 0; i < firstView(true).lines.size(); ++i) {
        auto* line = label({}, Theme::system(12), Theme::muted, this);
        line->setWordWrap(true);
        column->addWidget(line);
        lines_.push_back(line);
    }
    column->addSpacing(4);
    button_ = new PixelButton({}, {.prominent = true, .compact = false}, this);
    // Reads firstRun when clicked, so the button follows a change with no rewiring.
    connect(button_, &QAbstractButton::clicked, &view, [this, &view] {
        if (model_.firstRun())
            emit view.settingsWanted(SettingsTab::services);
        else
            emit view.videosWanted();
    });
    column->addWidget(button_, 0, Qt::AlignLeft);
    // Only firstRun changes the texts; whether this page is on screen is up to MainView.
    connect(&model_, &AppModel::firstRunChanged, this, &EmptyState::refresh);
    refresh();
}

void EmptyState::refresh()
{
    const auto shown = firstView(model_.firstRun());
    title_->setText(qstr(shown.title));
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        // Labels beyond the current text's line count are emptied and hidden, so no text from an
        // earlier state lingers.
        lines_[i]->setText(i < shown.lines.size() ? qstr(shown.lines[i]) : QString());
        lines_[i]->setVisible(i < shown.lines.size());
    }
    button_->setText(qstr(shown.button));
}

void EmptyState::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setClipRect(rect());
    const auto& scene = Theme::scene();
    if (!scene.isNull()) {
        // Fills the area, keeping its shape; the overflow is cut on the left
        // and evenly top and bottom. Enlarged square by square.
        const qreal scale = std::max(qreal(width()) / scene.width(), qreal(height()) / scene.height());
        const QSizeF size(scene.width() * scale, scene.height() * scale);
        const QRectF target(width() - size.width(), (height() - size.height()) / 2, size.width(),
                            size.height());
        // Nearest-neighbour scaling keeps each pixel a hard-edged square.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter.drawImage(target, scene);
    }
    // Clear over the top quarter, 85% night by 70% of the height, then opaque. The layout's top
    // stretch pushes the text to the bottom, where it reads against this dark part.
    QLinearGradient fade(0, 0, 0, height());
    QColor clear = Theme::night;
    clear.setAlphaF(0);
    QColor dim = Theme::night;
    dim.setAlphaF(0.85f);
    fade.setColorAt(0, clear);
    fade.setColorAt(0.25, clear);
    fade.setColorAt(0.70, dim);
    fade.setColorAt(1, Theme::night);
    painter.fillRect(rect(), fade);
}

// ---------------------------------------------------------------- footer

WatchFooter::WatchFooter(AppModel& model, MainView& view) : QWidget(&view), model_(model)
{
    auto* strip = new Strip(Theme::surface, Qt::TopEdge, this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(strip);
    // Fixed at 38 px; the 2 px top margin clears the strip's line.
    strip->setFixedHeight(38);
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(16, 2, 16, 0);
    row->setSpacing(10);
    glyph_ = new PixelArt(Glyph::folder, Theme::muted, 2, {}, strip);
    row->addWidget(glyph_);
    summary_ = new MiddleElidedLabel(strip);
    summary_->setFont(Theme::system(12));
    QPalette palette = summary_->palette();
    palette.setColor(QPalette::WindowText, Theme::muted);
    summary_->setPalette(palette);
    row->addWidget(summary_, 1);
    button_ = new LinkButton({}, 14, strip);
    connect(button_, &QAbstractButton::clicked, &view,
            [&view] { emit view.settingsWanted(SettingsTab::folders); });
    row->addWidget(button_);
    connect(&model_, &AppModel::foldersChanged, this, &WatchFooter::refresh);
    refresh();
}

void WatchFooter::refresh()
{
    const auto& folders = model_.folders();
    // A folder when nothing is watched, an eye otherwise.
    glyph_->setRows(folders.empty() ? Glyph::folder : Glyph::eye);
    summary_->setFullText(qstr(folderSummary(folders)));
    button_->setText(qstr(folderButtonTitle(folders)));
    // The button's text width changes with the folders, so the layout must measure it again.
    button_->updateGeometry();
}

// ---------------------------------------------------------------- the view

namespace {

// Above everything while files hover over the window; takes no clicks.
class DropOverlay : public QWidget
{
  public:
    explicit DropOverlay(QWidget* parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }

  protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        QColor wash = Theme::accent;
        wash.setAlphaF(0.12f);
        painter.fillRect(rect(), wash);
        // The sides run between the top and bottom bars, so each corner is filled once.
        const int b = 4;
        painter.fillRect(QRect(0, 0, width(), b), Theme::accent);
        painter.fillRect(QRect(0, height() - b, width(), b), Theme::accent);
        painter.fillRect(QRect(0, b, b, height() - 2 * b), Theme::accent);
        painter.fillRect(QRect(width() - b, b, b, height() - 2 * b), Theme::accent);
    }
};

bool carriesFiles(const QMimeData* data)
{
    // A null mime payload is refused, and so is one whose URLs are all remote; a single local file
    // is enough.
    return data && std::ranges::any_of(data->urls(), [](const QUrl& url) { return url.isLocalFile(); });
}

} // namespace

MainView::MainView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model)
{
    setAcceptDrops(true);
    // paintEvent fills the whole background with night itself.
    setAutoFillBackground(false);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(headerBar(*this));
    banner_ = new SetupBanner(model_, *this);
    column->addWidget(banner_);
    content_ = new QStackedWidget(this);
    // Page 0 is the empty state and page 1 the list; showContent depends on this order.
    content_->addWidget(new EmptyState(model_, *this));
    list_ = new RowView(model_, this);
    content_->addWidget(list_);
    column->addWidget(content_, 1);
    column->addWidget(noticeBar(model_, this));
    column->addWidget(new WatchFooter(model_, *this));
    // Made last, so it starts above its siblings. setDropping raises it again anyway.
    overlay_ = new DropOverlay(this);

    connect(list_, &RowView::keyWanted, this, &MainView::keyWanted);
    // Only these two signals can change what listsNothing returns.
    connect(&model_, &AppModel::jobsChanged, this, &MainView::showContent);
    connect(&model_, &AppModel::subtitlesChanged, this, &MainView::showContent);
    showContent();
}

void MainView::showContent()
{
    content_->setCurrentIndex(listsNothing(model_) ? 0 : 1);
}

void MainView::setDropping(bool dropping)
{
    dropping_ = dropping;
    // The geometry is reset on each change, so the overlay matches the view even if a resize
    // happened while it was hidden.
    overlay_->setGeometry(rect());
    overlay_->setVisible(dropping);
    overlay_->raise();
}

void MainView::dragEnterEvent(QDragEnterEvent* event)
{
    // An unaccepted enter means no further move or drop events, and no overlay.
    if (!carriesFiles(event->mimeData())) return;
    event->acceptProposedAction();
    setDropping(true);
}

void MainView::dragMoveEvent(QDragMoveEvent* event)
{
    if (carriesFiles(event->mimeData())) event->acceptProposedAction();
}

void MainView::dragLeaveEvent(QDragLeaveEvent*)
{
    setDropping(false);
}

void MainView::dropEvent(QDropEvent* event)
{
    setDropping(false);
    const auto dropped = sortDropped(event->mimeData()->urls());
    // Happens when a drag with local files also held only remote ones, or when the URLs are gone
    // by drop time.
    if (dropped.files.isEmpty() && dropped.folders.isEmpty()) {
        event->ignore();
        return;
    }
    // Files are added before folders are offered, so the question does not hold up the files.
    model_.add(dropped.files);
    if (!dropped.folders.isEmpty()) offerToWatch(model_, dropped.folders, this);
    event->acceptProposedAction();
}

void MainView::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), Theme::night);
}

void MainView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Keeps the overlay covering the view at any size.
    overlay_->setGeometry(rect());
}

// ---------------------------------------------------------------- the window

namespace {

// The window's size and place are state, not settings: they live in the
// state directory, apart from config.toml.
QSettings placesKept()
{
    // Falls back when XDG_STATE_HOME is unset or relative, giving for example
    // ~/.local/state/orvanta/window.ini. Each call makes a new QSettings, and it writes to disk
    // when destroyed.
    auto base = qEnvironmentVariable("XDG_STATE_HOME");
    if (!QDir::isAbsolutePath(base)) base = QDir::homePath() + "/.local/state";
    return QSettings(base + "/orvanta/window.ini", QSettings::IniFormat);
}

constexpr auto geometryKey = "main/geometry";

} // namespace

MainWindow::MainWindow(AppModel& model, QWidget* parent) : QMainWindow(parent), model_(model)
{
    setWindowTitle("Orvanta");
    view_ = new MainView(model_, this);
    view_->setMinimumSize(440, 360);
    setCentralWidget(view_);
    buildMenus();
    // The default height adds the menu bar so the view itself gets 520 px.
    resize(520, 520 + menuBar()->sizeHint().height());
    // On a first run there is no saved value, restoreGeometry fails, and the default size stays.
    restoreGeometry(placesKept().value(geometryKey).toByteArray());
    connect(view_, &MainView::settingsWanted, this, &MainWindow::openSettings);
    connect(view_, &MainView::keyWanted, this, &MainWindow::openKeyField);
    connect(view_, &MainView::videosWanted, this, &MainWindow::addVideos);
}

// Closed into the tray, or the app quitting with the window open.
MainWindow::~MainWindow()
{
    // A hidden window has already saved its place in hideEvent.
    if (isVisible()) keepPlace();
}

void MainWindow::hideEvent(QHideEvent* event)
{
    QMainWindow::hideEvent(event);
    // Saves only on hides the app makes, such as closing into the tray; window-system hides, such
    // as minimizing, arrive as spontaneous events and are skipped.
    if (!event->spontaneous()) keepPlace();
}

void MainWindow::keepPlace() const
{
    placesKept().setValue(geometryKey, saveGeometry());
}

void MainWindow::openSettings(SettingsTab tab)
{
    // The tab is stored in the model before the window shows, so the settings open on it and
    // Preferences can return to it.
    model_.setSettingsTab(tab);
    showSettings(model_, {}, this);
}

void MainWindow::openKeyField(const QString& provider)
{
    model_.setSettingsTab(SettingsTab::services);
    // Always on the services tab, with the provider whose key field is wanted.
    showSettings(model_, provider.toStdString(), this);
}

void MainWindow::addVideos()
{
    const auto videos = chooseVideos(this);
    // A cancelled dialog gives an empty list and adds nothing.
    if (!videos.isEmpty()) model_.add(videos);
}

// Adding videos, the settings and quitting answer their keys in every
// window of the app, the settings window included.
void MainWindow::buildMenus()
{
    auto* file = menuBar()->addMenu("&File");
    const auto everywhere = [](QAction* action) { action->setShortcutContext(Qt::ApplicationShortcut); };
    everywhere(file->addAction("Add Video…", QKeySequence::Open, this, &MainWindow::addVideos));
    everywhere(file->addAction("Preferences…", QKeySequence(Qt::CTRL | Qt::Key_Comma), this,
                               [this] { openSettings(model_.settingsTab()); }));
    file->addSeparator();
    everywhere(file->addAction("Quit Orvanta", QKeySequence::Quit, qApp, &QApplication::quit));
    auto* help = menuBar()->addMenu("&Help");
    // These two keep the default window-only context and have no shortcut.
    help->addAction("About Orvanta", this,
                    [this] { QMessageBox::about(this, "About Orvanta", aboutText()); });
    help->addAction("Check for Updates…", this, [this] { checkForUpdates(this); });
}

} // namespace orvanta
