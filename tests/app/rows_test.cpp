// The list behind the main window: rows keep their identity by id, a
// subtitle drags out as its file, dropped files are sorted, and a copy never
// costs the user the file it was meant to copy.

#include "app_model.hpp"
#include "app_test_main.hpp"
#include "main_window.hpp"
#include "rows.hpp"
#include "stand_ins.hpp"

#include <QDesktopServices>
#include <QMenu>
#include <QMimeData>
#include <QObject>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <filesystem>

using namespace orvanta;
namespace fs = std::filesystem;

namespace {

JobInfo job(std::uint64_t id, JobStatus::State state = JobStatus::Queued{})
{
    return {.id = id, .video_path = "/v/" + std::to_string(id) + ".mp4", .status = {state}};
}

QStringList titles(const QMenu& menu)
{
    QStringList texts;
    for (const auto* action : menu.actions()) texts << action->text();
    return texts;
}

} // namespace

class RowsTest : public QObject
{
    Q_OBJECT

    test::TempDir dir_;
    test::ScopedEnv home_{"ORVANTA_HOME", (dir_ / "orvanta").c_str()};

  private slots:
    void aChangedJobRedrawsItsOneRow()
    {
        test::write_file(
            dir_ / "orvanta/data/library.json",
            R"([{"id":"a","video_path":"/v/a.mp4","srt_path":"/v/a.srt","created_at":1,"duration_secs":5}])");
        AppModel model(std::nullopt, {.run_jobs = false, .watch_folders = false});
        RowList rows(model);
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
        QCOMPARE(titles(menu), (QStringList{"Show in Folder", "Open Subtitles", "Other Files", "Save a Copy…",
                                            "", "Remove from List"}));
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

    void onlyReadableVideosAreTakenFromADrop()
    {
        fs::create_directories(dir_ / "drop/folder.mkv");
        test::write_file(dir_ / "drop/one.MP4", "v");
        test::write_file(dir_ / "drop/manual.pdf", "p");
        test::write_file(dir_ / "drop/two.webm", "v");
        const auto url = [&](const char* name) {
            return QUrl::fromLocalFile(QString::fromStdString((dir_ / "drop" / name).string()));
        };
        const auto videos =
            droppedVideos({url("one.MP4"), url("manual.pdf"), url("folder.mkv"), url("gone.mkv"),
                           QUrl("https://example.invalid/x.mp4"), url("two.webm")});
        QCOMPARE(videos, QStringList({url("one.MP4").toLocalFile(), url("two.webm").toLocalFile()}));
        QVERIFY(droppedVideos({url("manual.pdf"), url("folder.mkv")}).isEmpty());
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
        RowMotion still(true);
        QCOMPARE(still.breath(), 1.0);
        QCOMPARE(still.fill(1, 0.3), 0.3);
        QCOMPARE(still.fill(1, 0.8), 0.8);
        QVERIFY(!still.moving());

        RowMotion moving(false);
        QCOMPARE(moving.fill(1, 0.3), 0.3); // the first value shows as it is
        QVERIFY(moving.fill(1, 0.8) < 0.8); // a new one eases in
        QVERIFY(moving.moving());
    }
};

ORVANTA_APP_TEST_MAIN(RowsTest)
#include "rows_test.moc"
