#include "tray.hpp"

#include "main_window.hpp"
#include "theme.hpp"

#include <QApplication>
#include <QPainter>
#include <QPixmap>

#include <algorithm>

namespace orvanta {

std::string trayStatus(const std::vector<JobInfo>& jobs, std::size_t folders)
{
    const auto pending = std::ranges::count_if(jobs, [](const JobInfo& job) {
        return !std::holds_alternative<JobStatus::Failed>(job.status.state);
    });
    if (pending == 1) return "Subtitling 1 video";
    if (pending > 1) return "Subtitling " + std::to_string(pending) + " videos";
    if (folders == 0) return "Idle";
    if (folders == 1) return "Watching 1 folder";
    return "Watching " + std::to_string(folders) + " folders";
}

QIcon trayIcon()
{
    QIcon icon;
    const auto glyph = pixelArtSize(Glyph::bubble, 1).toSize();
    for (int size : {16, 22, 24, 32, 48, 64}) {
        // Whole squares only: a fractional one would be smoothed at its edges.
        const int square = size / glyph.width();
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        const QPoint topLeft((size - glyph.width() * square) / 2, (size - glyph.height() * square) / 2);
        paintPixelArt(painter, topLeft, Glyph::bubble, Theme::text, square);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

WindowKeeper::WindowKeeper(AppModel& model, bool disposable) : model_(model), disposable_(disposable) {}

WindowKeeper::~WindowKeeper()
{
    delete window_;
}

MainWindow* WindowKeeper::window() const
{
    return window_;
}

MainWindow& WindowKeeper::open()
{
    if (!window_) {
        window_ = new MainWindow(model_);
        window_->setAttribute(Qt::WA_DeleteOnClose, disposable_);
    }
    window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
    window_->show();
    window_->raise();
    window_->activateWindow();
    return *window_;
}

Tray::Tray(AppModel& model, WindowKeeper& windows) : model_(model), windows_(windows)
{
    icon_.setIcon(trayIcon());
    icon_.setToolTip("Orvanta");
    status_ = menu_.addAction(QString());
    status_->setEnabled(false);
    menu_.addSeparator();
    menu_.addAction("Open Orvanta", &menu_, [this] { windows_.open(); });
    menu_.addAction("Add Video…", &menu_, [this] { model_.add(chooseVideos(windows_.window())); });
    menu_.addSeparator();
    menu_.addAction("Quit Orvanta", QKeySequence::Quit, qApp, &QApplication::quit);
    icon_.setContextMenu(&menu_);

    refreshStatus();
    QObject::connect(&model_, &AppModel::jobsChanged, &menu_, [this] { refreshStatus(); });
    QObject::connect(&model_, &AppModel::foldersChanged, &menu_, [this] { refreshStatus(); });
    QObject::connect(&icon_, &QSystemTrayIcon::activated, &icon_,
                     [this](QSystemTrayIcon::ActivationReason why) {
                         if (why == QSystemTrayIcon::Trigger) windows_.open();
                     });
}

void Tray::refreshStatus()
{
    status_->setText(QString::fromStdString(trayStatus(model_.jobs(), model_.folders().size())));
}

Presence::Presence(AppModel& model, bool withTray) : windows_(model, withTray)
{
    QApplication::setQuitOnLastWindowClosed(!withTray);
    if (!withTray) return;
    tray_ = std::make_unique<Tray>(model, windows_);
    tray_->icon().show();
}

} // namespace orvanta
