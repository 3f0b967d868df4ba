// Renders the main window in each of its states to PNG files under the build
// tree (tests/app/output), for a person to look at, and checks what a
// picture cannot be trusted to show: the font in use and nothing cut off at
// the smallest size.

#include "app_model.hpp"
#include "app_test_main.hpp"
#include "main_window.hpp"
#include "rows.hpp"
#include "theme.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QFontInfo>
#include <QLabel>
#include <QMenuBar>
#include <QMimeData>
#include <QObject>
#include <QScrollBar>
#include <QTest>
#include <QUrl>

#include <ctime>
#include <filesystem>

using namespace orvanta;

namespace {

// Builds a JobInfo whose video path sits in a fixed Videos folder; the file is never created,
// since the path is only shown in the window, and fromWatch marks the job as coming from a watched
// folder.
JobInfo job(std::uint64_t id, std::string name, JobStatus::State state, bool fromWatch = false)
{
    return {.id = id, .video_path = "/home/me/Videos/" + name, .status = {state}, .from_watch = fromWatch};
}

// A library of finished subtitles, newest first.
void writeLibrary(const std::filesystem::path& home, int count)
{
    std::filesystem::create_directories(home / "data");
    // One clock reading serves every entry, so each entry's age is measured from the same instant.
    const auto now = static_cast<long long>(std::time(nullptr));
    const char* names[] = {"Holiday in Kyoto.mp4", "Interview with the director (uncut).mkv",
                           "lecture-03.webm", "Cooking show S02E05.mkv", "Family dinner.mov"};
    // Ages in seconds before now cycle through five values: 300 is five minutes, 7200 two hours,
    // 90000 twenty-five hours, 700000 about eight days and 40000000 about 463 days.
    const int ages[] = {300, 7200, 90000, 700000, 40000000};
    // Durations in seconds, cycled like the ages: 3725 is 1 h 2 min 5 s, 45 and 59.6 are under a
    // minute, and 1830.4 carries a fraction.
    const double lengths[] = {3725, 45, 1830.4, 59.6, 7260};
    std::string text = "[";
    // The JSON is built by hand; none of the five names holds a quote or backslash, so nothing
    // needs escaping.
    for (int i = 0; i < count; ++i) {
        const std::string name = names[i % 5];
        text += (i ? ",\n" : "\n");
        // created_at also subtracts i, so entries that share an age slot still get distinct times.
        // For example, i=0 gives now-300 and i=5 gives now-305. For the first five entries the
        // times decrease, which puts them newest first.
        text += "{\"id\":\"id-" + std::to_string(i) + "\",\"video_path\":\"/home/me/Videos/" + name +
                "\",\"srt_path\":\"/home/me/Videos/" + name +
                ".srt\",\"created_at\":" + std::to_string(now - ages[i % 5] - i) +
                ",\"duration_secs\":" + std::to_string(lengths[i % 5]) + "}";
    }
    // The closing bracket goes on its own line after the last entry, and an empty array results
    // when count is 0.
    test::write_file(home / "data" / "library.json", text + "\n]");
}

} // namespace

// Each private slot runs as one Qt Test case, and each case builds its own Scene. A failed QVERIFY
// returns only from the function it sits in.
class ScreenshotTest : public QObject
{
    Q_OBJECT

    struct Scene
    {
        // A fresh temporary directory per Scene serves as the app's home.
        test::TempDir home;
        // Declared after home, so home.path() exists when it is read here. Members are destroyed
        // in reverse order, so window and model go before the variable and the directory.
        test::ScopedEnv orvantaHome{"ORVANTA_HOME", home.path().c_str()};
        std::unique_ptr<AppModel> model;
        std::unique_ptr<MainWindow> window;

        // Library and config files are written before the model is built, so they are on disk when
        // AppModel is constructed. The options keep jobs from running and folders from being
        // watched.
        explicit Scene(int subtitles = 0, std::string_view config = {})
        {
            if (subtitles > 0) writeLibrary(home.path(), subtitles);
            if (!config.empty()) test::write_file(home.path() / "config" / "config.toml", config);
            model = std::make_unique<AppModel>(std::nullopt,
                                               CoreOptions{.run_jobs = false, .watch_folders = false});
            window = std::make_unique<MainWindow>(*model);
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        }

        // Feeds a job change to the model's listener, the path the core would take.
        void report(const JobInfo& job) { model->listener().job_changed(job); }

        // Saves the window at its content size `size` as <name>.png.
        void shoot(const QString& name, QSize size)
        {
            // Events are processed once so pending updates are handled before the resize, and
            // again after it so the new layout is in place before grab().
            QCoreApplication::processEvents();
            // The menu bar's height is added on top, so `size` is the area below it. For example,
            // {440, 360} becomes 440 by 360 plus the bar.
            window->resize(size.width(), size.height() + window->menuBar()->height());
            QCoreApplication::processEvents();
            QDir().mkpath(ORVANTA_TEST_OUTPUT);
            QVERIFY(window->grab().save(QString(ORVANTA_TEST_OUTPUT) + "/" + name + ".png"));
            // Runs after every saved picture, so each size is checked as well as shown.
            checkNothingClipped(name);
        }

        // Every visible button and label lies wholly inside the window.
        void checkNothingClipped(const QString& name)
        {
            const QRect bounds = window->rect();
            // findChildren searches recursively, so nested widgets are checked too.
            for (auto* widget : window->findChildren<QWidget*>()) {
                if (!widget->isVisible() ||
                    !(qobject_cast<QAbstractButton*>(widget) || qobject_cast<QLabel*>(widget)))
                    continue;
                // The widget's origin is mapped into window coordinates so its rectangle can be
                // compared with window->rect().
                const QRect area(widget->mapTo(window.get(), QPoint(0, 0)), widget->size());
                QVERIFY2(bounds.contains(area), qPrintable(name + ": " + widget->metaObject()->className() +
                                                           " " + widget->accessibleName() + " is cut off"));
                // A negative minimumSizeHint width means the widget gives no hint, and such
                // widgets pass.
                QVERIFY2(widget->width() >= widget->minimumSizeHint().width() ||
                             widget->minimumSizeHint().width() < 0,
                         qPrintable(name + ": " + widget->metaObject()->className() + " is squeezed"));
            }
        }
    };

    // Holds one environment guard for each key variable, replaced as a whole by setKeys.
    std::vector<std::unique_ptr<test::ScopedEnv>> keys_;

    void setKeys(bool present)
    {
        // The old guards are destroyed before new ones are made, so the two variables hold only
        // what the latest call set.
        keys_.clear();
        // nullptr is passed when keys are absent, and "test-key" when they are present.
        for (const char* name : {"ELEVENLABS_API_KEY", "XAI_API_KEY"})
            keys_.push_back(std::make_unique<test::ScopedEnv>(name, present ? "test-key" : nullptr));
    }

  private slots:
    // Runs once before all cases; the fonts and look then apply to every window shown.
    void initTestCase()
    {
        Theme::registerFonts();
        Theme::applyDarkLook(*qApp);
    }

    void thePixelFontIsInUse()
    {
        // QFontInfo reports the family actually resolved, so a font that failed to register would
        // show here as another family.
        QCOMPARE(QFontInfo(Theme::pixel(13)).family(), QString("Pixelify Sans"));
        QCOMPARE(QFontInfo(Theme::pixel(18, QFont::Bold)).family(), QString("Pixelify Sans"));
    }

    void empty()
    {
        setKeys(true);
        Scene scene;
        scene.shoot("empty", {520, 520});
        // 440 by 360 is the smallest content size the shots use.
        scene.shoot("empty-smallest", {440, 360});
    }

    // Nothing set up: what Orvanta needs, in place of the drop target.
    void firstRun()
    {
        setKeys(false);
        Scene scene;
        // No keys and no config file leave the model in its first-run state.
        QVERIFY(scene.model->firstRun());
        scene.shoot("first-run", {520, 520});
        scene.shoot("first-run-smallest", {440, 360});
    }

    // Settings chosen, keys still missing.
    void setupBanner()
    {
        setKeys(false);
        // A config that names a translation service ends first run, even though the keys are still
        // unset.
        Scene scene(0, "[translate]\nprovider = \"xai\"\n");
        QVERIFY(!scene.model->firstRun());
        scene.shoot("banner", {520, 520});
        scene.shoot("banner-smallest", {440, 360});
    }

    void queue() { fillQueue("queue"); }

    // GNOME's "Large Text" (1.25): every text grows in whole pixels, and the
    // rows, buttons and banner grow with it rather than cutting it off.
    void queueInLargeText()
    {
        // The scale is set before fillQueue builds its Scene and reset afterwards, so later cases
        // run at scale 1.
        Theme::setTextScale(1.25);
        fillQueue("queue-large-text");
        Theme::setTextScale(1);
    }

    void finishedSubtitles()
    {
        setKeys(true);
        Scene scene(5);
        // The notice carries job id 9, which matches none of the jobs reported in this test.
        scene.model->listener().notice({.job_id = 9,
                                        .message = "Also wrote the untranslated subtitles to "
                                                   "/home/me/Videos/Family dinner.ja.srt"});
        scene.shoot("subtitles", {520, 520});
    }

  private:
    // Builds a queue that covers every working stage, three kinds of failure and a queued job from
    // a watched folder, over three library entries. It then shoots the queue at full and smallest
    // size, plus once with keyboard focus.
    void fillQueue(const QString& name)
    {
        setKeys(true);
        Scene scene(3);
        using W = JobStatus::Working;
        using F = JobStatus::Failed;
        // The Extracting job has no progress value (nullopt), while the other stages carry
        // fractions such as 0.42.
        scene.report(job(1, "Holiday in Kyoto.mp4", W{JobStage::Extracting, std::nullopt}));
        scene.report(job(2, "Interview with the director (uncut).mkv", W{JobStage::Transcribing, 0.42}));
        scene.report(job(3, "lecture-03.webm", W{JobStage::Translating, 0.8}));
        scene.report(job(4, "Cooking show S02E05.mkv", W{JobStage::Saving, 0.5}));
        // Both positional Failed values show the message first; the second job names no service
        // and sets the third field to true.
        scene.report(job(5, "Family dinner.mov", F{"No key", "elevenlabs", false}));
        scene.report(job(6, "Concert.mkv", F{"Subtitles exist", std::nullopt, true}));
        scene.report(
            job(7, "Broken file.mp4",
                F{.message = "ffmpeg could not read the video: Invalid data found when processing input",
                  .unreadable_video = true}));
        // The last argument marks this job as coming from a watched folder.
        scene.report(job(8, "Episode 12.mkv", JobStatus::Queued{}, true));
        scene.shoot(name, {520, 900});
        scene.shoot(name + "-smallest", {440, 360});

        // Reached from the keyboard, the current row wears an outline.
        auto& list = scene.window->view().list();
        // The window is activated first, because focus set in an inactive window is not reported
        // by hasFocus.
        scene.window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(scene.window.get()));
        // TabFocusReason marks the focus as reached from the keyboard.
        list.setFocus(Qt::TabFocusReason);
        list.setCurrentIndex(list.model()->index(6, 0));
        QVERIFY(list.hasFocus());
        scene.shoot(name + "-focused", {520, 900});
    }

  private slots:

    // Sends a drag-enter event straight to the view, without a real drag, and checks that the view
    // enters its dropping state before the picture is taken.
    void dropOverlay()
    {
        setKeys(true);
        Scene scene;
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile("/home/me/Videos/clip.mkv")});
        auto& view = scene.window->view();
        // The event only points at `data`, which lives on the stack and outlives it.
        QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &enter);
        QVERIFY(view.dropping());
        scene.shoot("drop", {520, 520});
    }
};

// Expands to the test program's main, which runs this class.
ORVANTA_APP_TEST_MAIN(ScreenshotTest)
#include "screenshot_test.moc"
