// The main window as a desktop app's: its menu entries and their keys, which
// answer in the settings window too, and its size and place kept between
// runs.

#include "app_model.hpp"
#include "app_test_main.hpp"
#include "main_window.hpp"
#include "settings_window.hpp"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QTest>

using namespace orvanta;

namespace {

CoreOptions idle()
{
    return {.run_jobs = false, .watch_folders = false};
}

QAction* action(MainWindow& window, const QString& text)
{
    for (auto* menu : window.menuBar()->findChildren<QMenu*>())
        for (auto* entry : menu->actions())
            if (entry->text() == text) return entry;
    return nullptr;
}

} // namespace

class MainWindowTest : public QObject
{
    Q_OBJECT

  private slots:
    void menuEntriesAnswerTheirKeysInEveryWindow()
    {
        AppModel model(std::nullopt, idle());
        MainWindow window(model);
        const std::pair<QString, QKeySequence> entries[] = {
            {"Add Video…", QKeySequence::Open},
            {"Preferences…", QKeySequence(Qt::CTRL | Qt::Key_Comma)},
            {"Quit Orvanta", QKeySequence::Quit},
        };
        for (const auto& [text, key] : entries) {
            auto* entry = action(window, text);
            QVERIFY2(entry, qPrintable(text));
            QCOMPARE(entry->shortcut(), key);
            QCOMPARE(entry->shortcutContext(), Qt::ApplicationShortcut);
        }

        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        model.setSettingsTab(SettingsTab::folders);
        QTest::keyClick(&window, Qt::Key_Comma, Qt::ControlModifier);
        QPointer<QWidget> settings;
        for (auto* shown : QApplication::topLevelWidgets())
            if (shown->isVisible() && shown->windowTitle() == "Orvanta Settings") settings = shown;
        QVERIFY(settings);
        QCOMPARE(model.settingsTab(), SettingsTab::folders); // the tab last shown

        // Closed as a dialog is, by either key.
        for (const auto& key : {QKeySequence(Qt::Key_Escape), QKeySequence(QKeySequence::Close)}) {
            settings = showSettings(model);
            QVERIFY(QTest::qWaitForWindowExposed(settings));
            QTest::keySequence(settings, key);
            QTRY_VERIFY(!settings);
        }
    }

    // A dropped folder is offered for watching; files that are not videos
    // are told, not dropped without a word.
    void aDroppedFolderIsOfferedForWatching()
    {
        const auto folder = QDir::home().filePath("Drop/Series");
        QVERIFY(QDir().mkpath(folder));
        AppModel model(std::nullopt, idle());
        MainWindow window(model);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QStringList told;
        connect(&model, &AppModel::noticed, this, [&told](const QString& line) { told << line; });

        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(folder), QUrl::fromLocalFile(QDir::home().filePath("notes.txt"))});
        // A drop goes to the widget that took the drag's entry.
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&window.view(), &enter);
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&window.view(), &drop);
        QCOMPARE(told, QStringList{"notes.txt isn't a video, so it wasn't added"});
        auto* question = window.findChild<QMessageBox*>("watch-dropped");
        QVERIFY(question);
        QTRY_VERIFY(question->isVisible());
        QCOMPARE(question->defaultButton()->text(), "Watch Folder");
        question->defaultButton()->click();
        QCOMPARE(model.folders().size(), std::size_t(1));
        QCOMPARE(model.folders().front().path, folder.toStdString());
    }

    void theWindowKeepsItsSizeBetweenRuns()
    {
        AppModel model(std::nullopt, idle());
        {
            MainWindow window(model);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            window.resize(700, 610);
            window.close(); // into the tray, or the last window of a run
        }
        MainWindow again(model);
        again.show();
        QVERIFY(QTest::qWaitForWindowExposed(&again));
        QCOMPARE(again.size(), QSize(700, 610));
    }
};

ORVANTA_APP_TEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
