// The list behind the main window: rows keep their identity by id and a
// report touches only its row, the rows answer keys and a screen reader, a
// bar moves only forward and only while something moves, a subtitle drags
// out as its file, dropped files are sorted, and a copy never costs the user
// the file it was meant to copy.

#include "app_model.hpp"
#include "app_test_main.hpp"
#include "main_window.hpp"
#include "rows.hpp"
#include "stand_ins.hpp"

#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QApplication>
#include <QDesktopServices>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QObject>
#include <QSignalSpy>
#include <QStyledItemDelegate>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <filesystem>
#include <functional>

using namespace orvanta;
namespace fs = std::filesystem;

namespace {

JobInfo job(std::uint64_t id, JobStatus::State state = JobStatus::Queued{})
{
    return {.id = id, .video_path = "/v/" + std::to_string(id) + ".mp4", .status = {state}};
}

JobInfo job(std::uint64_t id, std::string name, JobStatus::State state)
{
    return {.id = id, .video_path = "/v/" + name, .status = {state}};
}

JobStatus::Failed failed(std::optional<std::string> key = std::nullopt, bool already = false)
{
    return {.message = "It broke", .key_needed = std::move(key), .already_subtitled = already};
}

QStringList titles(const QMenu& menu)
{
    QStringList texts;
    for (const auto* action : menu.actions()) texts << action->text();
    return texts;
}

// Runs `open`, which shows a menu and waits in it, and gives the entries of
// the menu it showed (none when it showed none), closing it.
QStringList menuShownBy(const std::function<void()>& open)
{
    QStringList shown;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            shown = titles(*menu);
            menu->close();
        }
    });
    look.start(10);
    QTimer::singleShot(5000, [] {
        if (auto* popup = QApplication::activePopupWidget()) popup->close();
    });
    open();
    return shown;
}

// Passes painting and sizes to the view's own delegate and counts the rows
// the view measures: a measure of every row is a layout of the whole list.
class CountingDelegate : public QStyledItemDelegate
{
  public:
    explicit CountingDelegate(QAbstractItemDelegate& inner) : inner_(inner) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        inner_.paint(painter, option, index);
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        ++measured;
        return inner_.sizeHint(option, index);
    }
    mutable int measured = 0;

  private:
    QAbstractItemDelegate& inner_;
};

QString viewName(QAccessibleInterface* row)
{
    return row ? row->text(QAccessible::Name) : QString("(none)");
}

} // namespace

class RowsTest : public QObject
{
    Q_OBJECT

    test::TempDir dir_;
    test::ScopedEnv home_{"ORVANTA_HOME", (dir_ / "orvanta").c_str()};

  private slots:
    // Each test writes the library it needs.
    void init() { fs::remove_all(dir_ / "orvanta"); }

    void aChangedJobRedrawsItsOneRow()
    {
        test::write_file(
            dir_ / "orvanta/data/library.json",
            R"([{"id":"a","video_path":"/v/a.mp4","srt_path":"/v/a.srt","created_at":1,"duration_secs":5}])");
        AppModel model(std::nullopt, {.run_jobs = false, .watch_folders = false});
        RowList rows(model);
        QAbstractItemModelTester tester(&rows, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(rows.rowCount(), 1);
        QSignalSpy inserted(&rows, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&rows, &QAbstractItemModel::rowsRemoved);
        QSignalSpy changed(&rows, &QAbstractItemModel::dataChanged);
        QSignalSpy reset(&rows, &QAbstractItemModel::modelReset);

        model.listener().job_changed(job(1));
        model.listener().job_changed(job(2));
        QTRY_COMPARE_WITH_TIMEOUT(rows.rowCount(), 3, 5000);
        QCOMPARE(inserted.size(), 2);
        QCOMPARE(rows.job(1)->id, std::uint64_t(2));
        QCOMPARE(rows.subtitle(2)->id, std::string("a")); // subtitles follow the jobs

        model.listener().job_changed(job(1, JobStatus::Working{JobStage::Transcribing, 0.5}));
        QTRY_COMPARE_WITH_TIMEOUT(changed.size(), 1, 5000);
        QCOMPARE(changed.front().at(0).toModelIndex().row(), 0);
        QCOMPARE(changed.front().at(1).toModelIndex().row(), 0);

        model.listener().job_removed(1);
        QTRY_COMPARE_WITH_TIMEOUT(removed.size(), 1, 5000);
        QCOMPARE(rows.rowCount(), 2);
        QCOMPARE(rows.job(0)->id, std::uint64_t(2));
        QCOMPARE(inserted.size(), 2);
        QCOMPARE(reset.size(), 0);
    }

    // A forgotten entry leaves as its one row; the rows around it stay.
    void aForgottenEntryLeavesAsOneRow()
    {
        std::string library = "[";
        for (const char* id : {"a", "b", "c"})
            library += std::string(library.size() > 1 ? "," : "") + "{\"id\":\"" + id +
                       "\",\"video_path\":\"/v/" + id + ".mp4\",\"srt_path\":\"/v/" + id +
                       ".srt\",\"created_at\":1,\"duration_secs\":5}";
        test::write_file(dir_ / "orvanta/data/library.json", library + "]");
        AppModel model(std::nullopt, {.run_jobs = false, .watch_folders = false});
        RowList rows(model);
        QAbstractItemModelTester tester(&rows, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.listener().job_changed(job(1));
        QTRY_COMPARE_WITH_TIMEOUT(rows.rowCount(), 4, 5000);
        QSignalSpy inserted(&rows, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&rows, &QAbstractItemModel::rowsRemoved);
        QSignalSpy changed(&rows, &QAbstractItemModel::dataChanged);

        model.forget(*rows.subtitle(2));
        QTRY_COMPARE_WITH_TIMEOUT(removed.size(), 1, 5000);
        QCOMPARE(removed.front().at(1).toInt(), 2); // row 0 is the job
        QCOMPARE(removed.front().at(2).toInt(), 2);
        QCOMPARE(rows.subtitle(2)->id, std::string("c"));
        model.listener().library_changed(); // read again, unchanged: nothing
        QTest::qWait(50);
        QCOMPARE(inserted.size() + changed.size(), 0);
        QCOMPARE(removed.size(), 1);
    }

    // One job's report among thousands of rows changes that one record in
    // place and redraws that one row; the list is not laid out again.
    void aReportAmongThousandsTouchesOneRow()
    {
        AppModel model(std::nullopt, {.run_jobs = false, .watch_folders = false});
        RowView view(model);
        CountingDelegate counting(*view.itemDelegate());
        view.setItemDelegate(&counting);
        view.resize(520, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        constexpr int count = 3000;
        for (std::uint64_t id = 1; id <= count; ++id) model.listener().job_changed(job(id));
        QTRY_COMPARE_WITH_TIMEOUT(view.rows().rowCount(), count, 10000);
        // Working, the row grows a bar: that change lays the list out.
        const auto working = [](double fraction) {
            return job(1500, JobStatus::Working{JobStage::Transcribing, fraction});
        };
        model.listener().job_changed(working(0.4));
        QTRY_VERIFY_WITH_TIMEOUT(std::holds_alternative<JobStatus::Working>(model.jobs()[1499].status.state),
                                 5000);
        QTest::qWait(50);

        const auto* records = model.jobs().data();
        QSignalSpy changed(&view.rows(), &QAbstractItemModel::dataChanged);
        QSignalSpy inserted(&view.rows(), &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&view.rows(), &QAbstractItemModel::rowsRemoved);
        QSignalSpy layout(&view.rows(), &QAbstractItemModel::layoutChanged);
        counting.measured = 0;
        model.listener().job_changed(working(0.5));
        QTRY_COMPARE_WITH_TIMEOUT(changed.size(), 1, 5000);
        QTest::qWait(50);
        QCOMPARE(changed.front().at(0).toModelIndex().row(), 1499);
        QCOMPARE(changed.front().at(1).toModelIndex().row(), 1499);
        QCOMPARE(inserted.size() + removed.size() + layout.size(), 0);
        QCOMPARE(model.jobs().data(), records); // the same records, changed in place
        // A few rows measured again as frames of the bar's ease are drawn
        // (more on a slow build), never the list: laid out again, it measured
        // every one of the 3,000.
        QVERIFY2(counting.measured < count / 10,
                 qPrintable(QString::number(counting.measured) + " rows measured"));
    }

    // A queued row has no bar; once working it has one and the row grows,
    // pushing the rows below it down rather than drawing over them.
    void aRowTakesTheHeightOfItsNewState()
    {
        AppModel model(std::nullopt, {.run_jobs = false, .watch_folders = false});
        RowView view(model);
        view.resize(520, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        model.listener().job_changed(job(1));
        model.listener().job_changed(job(2));
        QTRY_VERIFY_WITH_TIMEOUT(view.rows().job(1), 5000);
        QTest::qWait(50);
        const int queued = view.visualRect(view.rows().index(0)).height();

        model.listener().job_changed(job(1, JobStatus::Working{JobStage::Transcribing, 0.5}));
        QTRY_VERIFY_WITH_TIMEOUT(view.visualRect(view.rows().index(0)).height() > queued, 5000);
        QCOMPARE(view.visualRect(view.rows().index(1)).top(),
                 view.visualRect(view.rows().index(0)).bottom() + 1);
    }

    void aSubtitleDragsOutAsItsFile()
    {
        test::write_file(
            dir_ / "orvanta/data/library.json",
            R"([{"id":"a","video_path":"/v/a b.mp4","srt_path":"/v/a b.srt","created_at":1,"duration_secs":5}])");
        AppModel model(std::nullopt, {.run_jobs = false, .watch_folders = false});
        RowList rows(model);
        QVERIFY(rows.flags(rows.index(0)) & Qt::ItemIsDragEnabled);
        std::unique_ptr<QMimeData> data(rows.mimeData({rows.index(0)}));
        QVERIFY(data);
        QCOMPARE(data->urls(), QList<QUrl>{QUrl::fromLocalFile("/v/a b.srt")});
    }

    // The main file keeps the menu's first entries; each other file opens
    // from an entry of its own.
    void aSubtitlesMenuOpensEachOfItsFiles()
    {
        AppModel model(std::nullopt, {.run_jobs = false, .watch_folders = false});
        RowView view(model);
        const Subtitle subtitle{
            .id = "a",
            .video_path = "/v/Tom & Jerry.mkv",
            .srt_path = "/v/Tom & Jerry.en.vtt",
            .files = {"/v/Tom & Jerry.en.vtt", "/v/Tom & Jerry.en.srt", "/v/Tom & Jerry.ja.vtt"}};
        QMenu menu;
        view.fillMenu(menu, subtitle);
        // Each entry names its key.
        QCOMPARE(titles(menu), (QStringList{"Show in Folder\tF", "Open Subtitles\tReturn", "Other Files",
                                            "Save a Copy…\tS", "", "Remove from List\tDel"}));
        const auto* others = menu.actions()[2]->menu();
        QVERIFY(others);
        QCOMPARE(titles(*others), (QStringList{"Open Tom && Jerry.en.srt", "Open Tom && Jerry.ja.vtt"}));

        test::Opener opener;
        QDesktopServices::setUrlHandler("file", &opener, "open");
        for (auto* action : others->actions()) action->trigger();
        menu.actions()[1]->trigger();
        QDesktopServices::unsetUrlHandler("file");
        QCOMPARE(opener.opened, (QList<QUrl>{QUrl::fromLocalFile("/v/Tom & Jerry.en.srt"),
                                             QUrl::fromLocalFile("/v/Tom & Jerry.ja.vtt"),
                                             QUrl::fromLocalFile("/v/Tom & Jerry.en.vtt")}));

        test::FileManager manager;
        QVERIFY(manager.isServing());
        menu.actions()[0]->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(manager.received().size(), 1, 5000);
        QCOMPARE(QUrl(manager.received().first().uris.value(0)).toLocalFile(), "/v/Tom & Jerry.en.vtt");

        // An entry from before several files were kept has only its one.
        QMenu old;
        view.fillMenu(old, {.id = "b", .video_path = "/v/b.mkv", .srt_path = "/v/b.srt"});
        QVERIFY(!titles(old).contains("Other Files"));
    }

    void aDropKeepsItsFoldersApart()
    {
        fs::create_directories(dir_ / "drop/folder.mkv");
        test::write_file(dir_ / "drop/one.MP4", "v");
        test::write_file(dir_ / "drop/manual.pdf", "p");
        test::write_file(dir_ / "drop/two.webm", "v");
        const auto url = [&](const char* name) {
            return QUrl::fromLocalFile(QString::fromStdString((dir_ / "drop" / name).string()));
        };
        const auto dropped =
            sortDropped({url("one.MP4"), url("manual.pdf"), url("folder.mkv"), url("gone.mkv"),
                         QUrl("https://example.invalid/x.mp4"), url("two.webm")});
        QCOMPARE(dropped.files, QStringList({url("one.MP4").toLocalFile(), url("manual.pdf").toLocalFile(),
                                             url("gone.mkv").toLocalFile(), url("two.webm").toLocalFile()}));
        QCOMPARE(dropped.folders, QStringList{url("folder.mkv").toLocalFile()});
    }

    void savingACopyNeverLosesAFile()
    {
        const auto srt = dir_ / "copy/film.srt";
        test::write_file(srt, "1\n00:00:01,000 --> 00:00:02,000\nHello\n");
        const auto q = [](const fs::path& path) { return QString::fromStdString(path.string()); };

        QVERIFY(copySubtitle(q(srt), q(srt))); // onto itself: kept as it is
        QCOMPARE(test::read_file(srt), std::string("1\n00:00:01,000 --> 00:00:02,000\nHello\n"));

        const auto other = dir_ / "copy/other.srt";
        test::write_file(other, "old");
        QVERIFY(copySubtitle(q(srt), q(other)));
        QCOMPARE(test::read_file(other), test::read_file(srt));

        test::write_file(other, "old");
        QVERIFY(!copySubtitle(q(dir_ / "copy/gone.srt"), q(other))); // nothing to copy: the old file stays
        QCOMPARE(test::read_file(other), std::string("old"));
    }

    void aBarKeepsStillWhenMotionIsReduced()
    {
        const StageProgress at03{1, 0.3}, at08{1, 0.8};
        RowMotion still(true);
        still.show(1, at03);
        still.show(1, at08);
        QCOMPARE(still.breath(), 1.0);
        QCOMPARE(still.fill(1, 0.8), 0.8);
        QVERIFY(!still.moving());
        still.show(2, StageProgress{0, std::nullopt});
        QVERIFY(!still.moving()); // no breathing either

        RowMotion moving(false);
        moving.show(1, at03);
        QCOMPARE(moving.fill(1, 0.3), 0.3); // the first value shows as it is
        QVERIFY(!moving.moving());
        moving.show(1, at08);
        QVERIFY(moving.fill(1, 0.8) < 0.8); // a new one eases in
        QVERIFY(moving.moving());
        QCOMPARE(moving.movingJobs(), std::set<std::uint64_t>{1});
    }

    // A report of a new stage starts that stage's segment from empty, even
    // while the last segment was still easing; within a stage the fill eases
    // on from where it stands.
    void aNewStageStartsItsSegmentFromEmpty()
    {
        const FillEase was{.step = 1, .from = 0.2, .to = 0.9, .start = 0};
        const qint64 at = 100; // the old ease is under way
        const qreal standing = fillAt(was, at);
        QVERIFY(standing > 0.2 && standing < 0.9);
        struct Case
        {
            int step;
            qreal fraction;
            qreal from;
        };
        const Case cases[] = {
            {2, 0.3, 0.0},       // on to the next stage
            {2, 0.95, 0.0},      // a next stage already further than the last
            {0, 0.1, 0.0},       // tried again: from the first stage
            {1, 0.95, standing}, // the same stage, further
        };
        for (const auto& c : cases) {
            const auto ease = easeTo(was, c.step, c.fraction, at);
            QCOMPARE(ease.step, c.step);
            QCOMPARE(ease.from, c.from);
            QCOMPARE(fillAt(ease, at + 1000), c.fraction);
            // Forward only: each frame at least where the last one was.
            for (qint64 t = at; t < at + 300; t += 10)
                QVERIFY2(fillAt(ease, t + 10) >= fillAt(ease, t), qPrintable(QString::number(c.step)));
        }
        QCOMPARE(easeTo(was, 1, 0.9, at).start, was.start); // the same report again changes nothing
    }

    // Frames run while a bar breathes (motion allowed) or a fill eases, and
    // stop once nothing moves; with motion reduced they never run.
    void framesRunOnlyWhileABarMoves()
    {
        using W = JobStatus::Working;
        for (const bool reduced : {false, true}) {
            test::ScopedEnv motion("ORVANTA_REDUCE_MOTION", reduced ? "1" : "0");
            AppModel model(std::nullopt, {.run_jobs = false, .watch_folders = false});
            RowView view(model);
            view.resize(520, 400);
            view.show();
            QVERIFY(QTest::qWaitForWindowExposed(&view));
            const auto report = [&](JobStatus::State state) {
                model.listener().job_changed(job(1, "clip.mp4", state));
                QTRY_VERIFY_WITH_TIMEOUT(!model.jobs().empty() && model.jobs()[0].status.state == state,
                                         5000);
            };
            const auto still = [&] { QTRY_VERIFY_WITH_TIMEOUT(!view.animating(), 2000); };

            report(JobStatus::Queued{});
            QVERIFY(!view.animating());
            report(W{JobStage::Extracting, std::nullopt}); // breathing
            QCOMPARE(view.animating(), !reduced);
            QTest::qWait(100);
            QCOMPARE(view.animating(), !reduced); // for as long as it breathes
            report(W{JobStage::Extracting, 0.3}); // a first fraction shows as it is
            still();
            report(W{JobStage::Extracting, 0.6}); // eases
            QCOMPARE(view.animating(), !reduced);
            still();
            report(W{JobStage::Transcribing, 0.2}); // a new stage eases from empty
            QCOMPARE(view.animating(), !reduced);
            still();
            report(failed());
            still();
        }
    }

    void keysRunTheActionsOfTheirRow()
    {
        using A = RowAction;
        const std::vector<A> failedRow{A::tryAgain, A::dismiss}, keyRow{A::addKey, A::dismiss},
            subtitledRow{A::replace, A::dismiss}, workingRow{A::stop}, queuedRow{A::removeFromQueue},
            subtitleRow{A::showInFolder, A::openSubtitles, A::saveCopy, A::removeFromList};
        struct Case
        {
            const std::vector<A>& actions;
            int key;
            Qt::KeyboardModifiers modifiers;
            std::optional<A> want;
        };
        const Case cases[] = {
            {failedRow, Qt::Key_Return, Qt::NoModifier, A::tryAgain},
            {failedRow, Qt::Key_Enter, Qt::KeypadModifier, A::tryAgain},
            {failedRow, Qt::Key_Delete, Qt::NoModifier, A::dismiss},
            {failedRow, Qt::Key_Backspace, Qt::NoModifier, A::dismiss},
            {failedRow, Qt::Key_Return, Qt::ControlModifier, std::nullopt},
            {failedRow, Qt::Key_R, Qt::NoModifier, std::nullopt},
            {keyRow, Qt::Key_K, Qt::NoModifier, A::addKey},
            {keyRow, Qt::Key_Return, Qt::NoModifier, A::addKey},
            {subtitledRow, Qt::Key_R, Qt::NoModifier, A::replace},
            {subtitledRow, Qt::Key_Return, Qt::NoModifier, std::nullopt}, // never overwrites by Return
            {workingRow, Qt::Key_Delete, Qt::NoModifier, A::stop},
            {workingRow, Qt::Key_Return, Qt::NoModifier, std::nullopt},
            {queuedRow, Qt::Key_Backspace, Qt::NoModifier, A::removeFromQueue},
            {subtitleRow, Qt::Key_Return, Qt::NoModifier, A::openSubtitles},
            {subtitleRow, Qt::Key_F, Qt::NoModifier, A::showInFolder},
            {subtitleRow, Qt::Key_S, Qt::NoModifier, A::saveCopy},
            {subtitleRow, Qt::Key_Delete, Qt::NoModifier, A::removeFromList},
            {subtitleRow, Qt::Key_F, Qt::ShiftModifier, std::nullopt},
        };
        for (const auto& c : cases)
            QVERIFY2(actionForKey(c.actions, c.key, c.modifiers) == c.want,
                     qPrintable(QKeySequence(c.key | c.modifiers).toString()));
    }

    // The list from the keyboard alone: Tab reaches it, arrows move, the
    // current row wears an outline while the list has focus, each row's keys
    // run its actions and the menu keys open its menu.
    void theListWorksFromTheKeyboard()
    {
        test::write_file(
            dir_ / "orvanta/data/library.json",
            R"([{"id":"a","video_path":"/v/a.mp4","srt_path":"/v/a.srt","created_at":1,"duration_secs":5}])");
        test::write_file(dir_ / "videos/queued.mp4", "not really a video");
        AppModel model(std::nullopt, {.run_jobs = false, .watch_folders = false});
        QWidget window;
        auto* before = new QLineEdit(&window);
        auto* view = new RowView(model, &window);
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(before);
        layout->addWidget(view);
        window.resize(520, 500);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QSignalSpy keyWanted(view, &RowView::keyWanted);
        test::Opener opener;
        QDesktopServices::setUrlHandler("file", &opener, "open");
        const auto cleanup = qScopeGuard([] { QDesktopServices::unsetUrlHandler("file"); });
        test::FileManager manager;
        QVERIFY(manager.isServing());

        // Rows: a real queued job, one waiting for a key, one failed, one whose
        // video cannot be read, the subtitle.
        model.add({QString::fromStdString((dir_ / "videos/queued.mp4").string())});
        QTRY_COMPARE_WITH_TIMEOUT(model.jobs().size(), std::size_t(1), 5000);
        model.listener().job_changed(job(100, "key.mp4", failed("elevenlabs")));
        model.listener().job_changed(job(101, "broken.mp4", failed()));
        auto unreadable = failed();
        unreadable.unreadable_video = true;
        model.listener().job_changed(job(102, "half copied.mp4", unreadable));
        QTRY_COMPARE_WITH_TIMEOUT(view->rows().rowCount(), 5, 5000);
        const auto currentRow = [&] { return view->currentIndex().row(); };

        before->setFocus();
        QTRY_VERIFY_WITH_TIMEOUT(before->hasFocus(), 5000);
        const auto firstRow = view->visualRect(view->rows().index(0));
        const auto unfocused = view->viewport()->grab(firstRow).toImage();
        QTest::keyClick(before, Qt::Key_Tab);
        QVERIFY(view->hasFocus());
        QCOMPARE(currentRow(), 0);
        QVERIFY(view->viewport()->grab(firstRow).toImage() != unfocused); // the outline

        QTest::keyClick(view, Qt::Key_Down);
        QCOMPARE(currentRow(), 1);
        QTest::keyClick(view, Qt::Key_K);
        QTest::keyClick(view, Qt::Key_Return);
        QCOMPARE(keyWanted.size(), 2);
        QCOMPARE(menuShownBy([&] { QTest::keyClick(view, Qt::Key_F10, Qt::ShiftModifier); }),
                 (QStringList{"Add key\tK", "Dismiss\tDel"}));

        QTest::keyClick(view, Qt::Key_Down);
        QTest::keyClick(view, Qt::Key_K); // not this row's: nothing, and no jump to another row
        QTest::keyClick(view, Qt::Key_R);
        QCOMPARE(currentRow(), 2);
        QCOMPARE(keyWanted.size(), 2);
        QCOMPARE(menuShownBy([&] { QTest::keyClick(view, Qt::Key_Menu); }),
                 (QStringList{"Try again\tReturn", "Dismiss\tDel"}));

        // Trying again cannot help a video that cannot be read: its folder,
        // where it can be fixed or finish copying, is offered instead.
        QTest::keyClick(view, Qt::Key_Down);
        QCOMPARE(menuShownBy([&] { QTest::keyClick(view, Qt::Key_Menu); }),
                 (QStringList{"Show in Folder\tF", "Dismiss\tDel"}));
        QTest::keyClick(view, Qt::Key_F);
        QTRY_COMPARE_WITH_TIMEOUT(manager.received().size(), 1, 5000);
        QCOMPARE(QUrl(manager.received().last().uris.value(0)).toLocalFile(), "/v/half copied.mp4");

        QTest::keyClick(view, Qt::Key_End);
        QCOMPARE(currentRow(), 4);
        QTest::keyClick(view, Qt::Key_Return);
        QCOMPARE(opener.opened, QList<QUrl>{QUrl::fromLocalFile("/v/a.srt")});
        QTest::keyClick(view, Qt::Key_F);
        QTRY_COMPARE_WITH_TIMEOUT(manager.received().size(), 2, 5000);
        QCOMPARE(menuShownBy([&] { QTest::keyClick(view, Qt::Key_Menu); }).size(), 5);

        QTest::keyClick(view, Qt::Key_Home);
        QTest::keyClick(view, Qt::Key_Delete); // the queued job leaves the queue
        QTRY_COMPARE_WITH_TIMEOUT(model.jobs().size(), std::size_t(3), 5000);
        QCOMPARE(model.jobs().front().id, std::uint64_t(100));

        const auto current = view->visualRect(view->currentIndex());
        const auto focused = view->viewport()->grab(current).toImage();
        QTest::keyClick(view, Qt::Key_Tab); // out of the list: no outline
        QVERIFY(!view->hasFocus());
        QVERIFY(view->viewport()->grab(current).toImage() != focused);
    }

    // What a screen reader finds: the list's rows as list items named by
    // video and state, described by their detail, offering their actions by
    // name with their keys, kept by identity as the rows change.
    void aScreenReaderReadsAndWorksTheRows()
    {
        test::write_file(
            dir_ / "orvanta/data/library.json",
            R"([{"id":"a","video_path":"/v/a.mp4","srt_path":"/v/a.srt","created_at":1,"duration_secs":5}])");
        AppModel model(std::nullopt, {.run_jobs = false, .watch_folders = false});
        RowView view(model);
        view.resize(520, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        model.listener().job_changed(job(1, "clip.mp4", JobStatus::Working{JobStage::Transcribing, 0.42}));
        model.listener().job_changed(job(2, "old.mp4", failed(std::nullopt, true)));
        QTRY_COMPARE_WITH_TIMEOUT(view.rows().rowCount(), 3, 5000);

        auto* list = QAccessible::queryAccessibleInterface(&view);
        QVERIFY(list);
        QCOMPARE(list->role(), QAccessible::List);
        QCOMPARE(list->childCount(), 3);
        const auto menu = QAccessibleActionInterface::showMenuAction();
        struct Row
        {
            QString name;
            QString description;
            QStringList actions;
        };
        const Row rows[] = {
            {"clip.mp4, transcribing, 42%", "Transcribing, 42%", {"Stop", menu}},
            {"old.mp4, already has subtitles",
             "This video already has subtitles.",
             {"Replace", "Dismiss", menu}},
            {"a.mp4, subtitles ready",
             "",
             {"Show in Folder", "Open Subtitles", "Save a Copy…", "Remove from List", menu}},
        };
        for (int i = 0; i < 3; ++i) {
            auto* row = list->child(i);
            QVERIFY(row);
            QCOMPARE(row->role(), QAccessible::ListItem);
            QCOMPARE(row->text(QAccessible::Name), rows[i].name);
            if (!rows[i].description.isEmpty())
                QCOMPARE(row->text(QAccessible::Description), rows[i].description);
            QVERIFY(row->actionInterface());
            QCOMPARE(row->actionInterface()->actionNames(), rows[i].actions);
            QCOMPARE(list->indexOfChild(row), i);
            QCOMPARE(row->parent(), list);
        }
        QVERIFY(list->child(2)->text(QAccessible::Description).startsWith("5s, "));
        QCOMPARE(list->child(0)->actionInterface()->keyBindingsForAction("Stop"),
                 (QStringList{"Del", "Backspace"}));
        QCOMPARE(list->child(1)->actionInterface()->keyBindingsForAction("Replace"), QStringList{"R"});

        // Focus: the current row is the focused child.
        view.setFocus();
        view.setCurrentIndex(view.rows().index(1));
        QTRY_VERIFY_WITH_TIMEOUT(view.hasFocus(), 5000);
        QCOMPARE(list->focusChild(), list->child(1));
        QVERIFY(list->child(1)->state().focused);
        QVERIFY(!list->child(0)->state().focused);

        // A report renames its row; a row that leaves takes its item along
        // and the others keep theirs.
        auto* clip = list->child(0);
        auto* old = list->child(1);
        model.listener().job_changed(job(1, "clip.mp4", JobStatus::Working{JobStage::Transcribing, 0.43}));
        QTRY_COMPARE_WITH_TIMEOUT(viewName(list->child(0)), QString("clip.mp4, transcribing, 43%"), 5000);
        QCOMPARE(list->child(0), clip);
        model.listener().job_removed(1);
        QTRY_COMPARE_WITH_TIMEOUT(list->childCount(), 2, 5000);
        QCOMPARE(list->child(0), old);
        QCOMPARE(list->indexOfChild(old), 0);

        // Actions run as the keys do, once the reader's call has returned.
        test::Opener opener;
        QDesktopServices::setUrlHandler("file", &opener, "open");
        list->child(1)->actionInterface()->doAction("Open Subtitles");
        QVERIFY(opener.opened.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(opener.opened, QList<QUrl>{QUrl::fromLocalFile("/v/a.srt")}, 5000);
        QDesktopServices::unsetUrlHandler("file");
    }
};

ORVANTA_APP_TEST_MAIN(RowsTest)
#include "rows_test.moc"
