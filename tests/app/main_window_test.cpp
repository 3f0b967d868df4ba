// The main window as a desktop app's: its menu entries and their keys, which
// answer in the settings window too, and its size and place kept between
// runs.

#include "app_model.hpp"
#include "app_test_main.hpp"
#include "main_window.hpp"
#include "settings_window.hpp"

#include <QAction>
#include <QApplication>
#include <QMenuBar>
#include <QObject>
#include <QPointer>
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
