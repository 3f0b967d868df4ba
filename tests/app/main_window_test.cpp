// The main window as a desktop app's: its menu entries and their keys, which
// answer in the settings window too, its size and place kept between runs,
// a first run's view and the ways from it and the banner into the settings.

#include "app_model.hpp"
#include "app_test_main.hpp"
#include "main_window.hpp"
#include "settings_window.hpp"
#include "stand_ins.hpp"
#include "texts.hpp"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>

#include <filesystem>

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

// The shown button of that text.
QAbstractButton* button(QWidget& window, const QString& text)
{
    for (auto* found : window.findChildren<QAbstractButton*>())
        if (found->text() == text && found->isVisible()) return found;
    return nullptr;
}

bool showsLabel(QWidget& window, const std::string& text)
{
    for (auto* label : window.findChildren<QLabel*>())
        if (label->isVisible() && label->text() == QString::fromStdString(text)) return true;
    return false;
}

QWidget* settingsWindow()
{
    for (auto* shown : QApplication::topLevelWidgets())
        if (shown->isVisible() && shown->windowTitle() == "Orvanta Settings") return shown;
    return nullptr;
}

} // namespace

class MainWindowTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::TempDir> home_;
    std::unique_ptr<test::ScopedEnv> orvantaHome_;

    std::filesystem::path config() const { return home_->path() / "config" / "config.toml"; }

  private slots:
    void init()
    {
        home_ = std::make_unique<test::TempDir>();
        orvantaHome_ = std::make_unique<test::ScopedEnv>("ORVANTA_HOME", home_->path().c_str());
    }

    void cleanup()
    {
        delete settingsWindow();
        orvantaHome_.reset();
        home_.reset();
    }

    // Nothing set up yet: the window says what Orvanta needs rather than
    // asking for a video, without the banner, and its button opens the
    // services, centred over the window. Once something is set up it is the
    // drop target, and the banner asks for the keys still missing.
    void aFirstRunSaysWhatIsNeeded()
    {
        {
            const test::ScopedEnv elevenlabs("ELEVENLABS_API_KEY", "from-the-environment");
            const test::ScopedEnv xai("XAI_API_KEY", "from-the-environment");
            QVERIFY(!AppModel(std::nullopt, idle()).firstRun()); // keys given: nothing to set up
        }
        AppModel model(std::nullopt, idle());
        QVERIFY(model.firstRun());
        MainWindow window(model);
        window.move(300, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const auto first = firstView(true);
        QCOMPARE(first.lines.size(), std::size_t(2));
        QVERIFY(showsLabel(window, first.title));
        for (const auto& line : first.lines) QVERIFY2(showsLabel(window, line), line.c_str());
        QVERIFY(!window.findChild<QWidget*>("setup-banner")->isVisible());

        model.setSettingsTab(SettingsTab::folders);
        auto* choose = button(window, QString::fromStdString(first.button));
        QVERIFY(choose);
        QVERIFY(choose->focusPolicy() & Qt::TabFocus);
        QTest::mouseClick(choose, Qt::LeftButton);
        auto* settings = settingsWindow();
        QVERIFY(settings);
        QCOMPARE(model.settingsTab(), SettingsTab::services);
        QVERIFY(settings->findChild<QWidget*>("transcription")->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(settings->size(), settings->sizeHint(), 5000);
        const auto centre = settings->frameGeometry().center() - window.frameGeometry().center();
        QVERIFY2(std::abs(centre.x()) <= 2 && std::abs(centre.y()) <= 2,
                 qPrintable(QString("%1, %2 from the centre").arg(centre.x()).arg(centre.y())));

        auto settingsChosen = model.settings();
        settingsChosen.translate_provider = "none";
        model.setSettings(settingsChosen);
        model.saveSettings();
        QVERIFY(!model.firstRun());
        const auto after = firstView(false);
        QVERIFY(showsLabel(window, after.title));
        QVERIFY(button(window, QString::fromStdString(after.button)));
        QVERIFY(window.findChild<QWidget*>("setup-banner")->isVisible());
    }

    // The banner's Add key opens the settings with the first missing key's
    // field focused: xAI's, for ElevenLabs' key comes from the environment.
    void addKeyFocusesTheMissingKeysField()
    {
        const test::ScopedEnv elevenlabs("ELEVENLABS_API_KEY", "from-the-environment");
        test::write_file(config(), "[translate]\nprovider = \"xai\"\n");
        AppModel model(std::nullopt, idle());
        QCOMPARE(model.readiness().keys_needed, std::vector<std::string>{"xai"});
        MainWindow window(model);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QVERIFY(window.findChild<QWidget*>("setup-banner")->isVisible());
        auto* addKey = button(window, "Add key");
        QVERIFY(addKey);
        addKey->setFocus(Qt::TabFocusReason);
        QTest::keyClick(addKey, Qt::Key_Space);

        auto* settings = settingsWindow();
        QVERIFY(settings);
        auto* field = settings->findChild<QWidget*>("key-xai")->findChild<QLineEdit*>();
        QVERIFY(field->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), field, 5000);
    }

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
