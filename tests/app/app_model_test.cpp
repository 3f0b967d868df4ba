// The app's model over a real core in a private home: each operation, the
// core's call-backs applied in order on the main thread, and notifications
// only for changes.

#include "app_model.hpp"
#include "app_test_main.hpp"
#include "stand_ins.hpp"

#include <QDir>
#include <QGuiApplication>
#include <QObject>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QWidget>

#include <filesystem>
#include <thread>

using namespace orvanta;
namespace fs = std::filesystem;

namespace {

// A job in the Queued state, as the core would report it through the listener.
JobInfo queued(std::uint64_t id, std::string path)
{
    return {.id = id, .video_path = std::move(path), .status = {JobStatus::Queued{}}};
}

// The failure of job id as the model now shows it, or null when the job is missing or not in the
// Failed state.
const JobStatus::Failed* failure(const AppModel& model, std::uint64_t id)
{
    for (const auto& job : model.jobs())
        if (job.id == id) return std::get_if<JobStatus::Failed>(&job.status.state);
    return nullptr;
}

// Core options with both job running and folder watching off, so only what a test does by hand
// changes the model.
CoreOptions idle()
{
    return {.run_jobs = false, .watch_folders = false};
}

} // namespace

// Each test runs with ORVANTA_HOME pointing into a new temporary folder, so config, library and
// credentials files start absent and never carry over from one test to the next.
class AppModelTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::TempDir> home_;
    std::unique_ptr<test::ScopedEnv> orvantaHome_;

    // A placeholder under the temporary home's videos folder. Its contents are no video, so only
    // its name and extension decide how the model treats it.
    fs::path file(const std::string& name)
    {
        const auto path = home_->path() / "videos" / name;
        fs::create_directories(path.parent_path());
        test::write_file(path, "not really a video");
        return path;
    }

  private slots:
    void init()
    {
        home_ = std::make_unique<test::TempDir>();
        // The home folder must exist first, because the variable points inside it.
        orvantaHome_ = std::make_unique<test::ScopedEnv>("ORVANTA_HOME", (home_->path() / "orvanta").c_str());
    }

    void cleanup()
    {
        // Torn down in reverse order: the variable is restored before its folder is deleted.
        orvantaHome_.reset();
        home_.reset();
    }

    void addsOnlyReadableVideosAndTellsOfTheRest()
    {
        AppModel model(std::nullopt, idle());
        QStringList told;
        connect(&model, &AppModel::noticed, this, [&told](const QString& line) { told << line; });
        const auto video = file("Clip.MKV");
        const auto text = file("notes.txt");
        fs::create_directories(home_->path() / "folder.mp4");
        // Four paths in one call: a text file, a real file with an upper-case video extension, a
        // folder named like a video, and a path that does not exist.
        model.add({QString::fromStdString(text), QString::fromStdString(video),
                   QString::fromStdString((home_->path() / "folder.mp4").string()),
                   QString::fromStdString((home_->path() / "gone.mp4").string())});
        // One line for each rejected path, in the order given; the accepted video produces no
        // line.
        QCOMPARE(told, QStringList({"notes.txt isn't a video, so it wasn't added",
                                    "folder.mp4 is a folder, so it wasn't added: watch it from Watch Folders",
                                    "gone.mp4 can't be read, so it wasn't added"}));
        QVERIFY(model.jobs().empty()); // the call-backs come after the operation
        QTRY_COMPARE_WITH_TIMEOUT(model.jobs().size(), std::size_t(1), 5000);
        QCOMPARE(model.jobs().front().video_path, video.string());
        // Extensions match whatever their case, and a bare name equal to an extension, with no
        // dot, is not a video.
        QVERIFY(AppModel::isVideo("a/b/C.M2TS"));
        QVERIFY(!AppModel::isVideo("a/b/mp4"));
        for (const auto& extension : AppModel::videoExtensions())
            QVERIFY(AppModel::isVideo("x." + extension));
    }

    // The library read again keeps the entries whose ids match at both
    // ends and replaces the run between them.
    void aLibraryReadAgainIsOneEdit()
    {
        // Builds a library whose subtitle ids are the characters of the string, one subtitle per
        // character.
        const auto library = [](std::string_view ids) {
            std::vector<Subtitle> list;
            for (const char id : ids) list.push_back({.id = std::string(1, id)});
            return list;
        };
        // Each case gives the shown list, the new list and the expected edit. first is the length
        // of the common prefix, while removed and inserted are the sizes of what lies between that
        // prefix and the common suffix. For "abc" to "nac" the prefix is empty (a against n) and
        // the suffix is "c", so "ab" is removed and "na" inserted. Identical lists give first
        // equal to their size and nothing to replace.
        const std::tuple<std::string_view, std::string_view, ListEdit> cases[] = {
            {"abc", "abc", {.first = 3, .removed = 0, .inserted = 0}},
            {"abc", "nabc", {.first = 0, .removed = 0, .inserted = 1}}, // a new subtitle on top
            {"abc", "ac", {.first = 1, .removed = 1, .inserted = 0}},   // one forgotten
            {"abc", "nac", {.first = 0, .removed = 2, .inserted = 2}},  // both at once: the run between
            {"abc", "", {.first = 0, .removed = 3, .inserted = 0}},
            {"", "ab", {.first = 0, .removed = 0, .inserted = 2}},
            {"aba", "aa", {.first = 1, .removed = 1, .inserted = 0}},
            {"abc", "xyz", {.first = 0, .removed = 3, .inserted = 3}},
        };
        for (const auto& [shown, now, want] : cases) {
            const auto edit = listEdit(library(shown), library(now));
            QVERIFY2(edit == want, qPrintable(QString("%1 -> %2: %3 %4 %5")
                                                  .arg(shown.data())
                                                  .arg(now.data())
                                                  .arg(edit.first)
                                                  .arg(edit.removed)
                                                  .arg(edit.inserted)));
        }
    }

    void callbacksApplyInOrderOnTheMainThread()
    {
        AppModel model(std::nullopt, idle());
        // Counts every jobsChanged signal, while the lambda below records the thread each one is
        // delivered on.
        QSignalSpy changes(&model, &AppModel::jobsChanged);
        std::vector<QThread*> threads;
        connect(&model, &AppModel::jobsChanged, this, [&] { threads.push_back(QThread::currentThread()); });

        // A plain thread stands in for the core calling the listener from its own thread, and the
        // model must carry each call over to the main thread.
        std::thread core([&] {
            auto& listener = model.listener();
            listener.job_changed(queued(1, "/v/one.mp4"));
            listener.job_changed(queued(2, "/v/two.mp4"));
            listener.job_changed(queued(2, "/v/two.mp4")); // equal: nobody hears of it
            auto working = queued(1, "/v/one.mp4");
            working.status.state = JobStatus::Working{JobStage::Transcribing, 0.5};
            listener.job_changed(working); // in place, not moved to the end
            listener.job_removed(99);      // unknown: nothing
        });
        core.join();
        // Three signals are expected: job one added, job two added and job one changed. The
        // repeated equal report and the unknown removal add none.
        QTRY_COMPARE_WITH_TIMEOUT(changes.size(), 3, 5000);
        // A short wait after reaching three lets any stray fourth signal arrive, so the exact
        // count can be checked.
        QTest::qWait(50);
        QCOMPARE(changes.size(), 3);
        QCOMPARE(model.jobs().size(), std::size_t(2));
        // Job one keeps first place even though its change was reported last.
        QCOMPARE(model.jobs()[0].id, std::uint64_t(1));
        QVERIFY(std::holds_alternative<JobStatus::Working>(model.jobs()[0].status.state));
        QCOMPARE(model.jobs()[1].id, std::uint64_t(2));
        for (auto* thread : threads) QCOMPARE(thread, QThread::currentThread());

        // A known id, unlike 99, removes its job and leaves job two alone.
        model.listener().job_removed(1);
        QTRY_COMPARE_WITH_TIMEOUT(model.jobs().size(), std::size_t(1), 5000);
        QCOMPARE(model.jobs()[0].id, std::uint64_t(2));
    }

    void aLateCallbackAfterTheModelIsGoneDoesNothing()
    {
        auto model = std::make_unique<AppModel>(std::nullopt, idle());
        auto& listener = model->listener();
        // Keep the listener alive past the model, as the core may.
        listener.job_changed(queued(1, "/v/one.mp4"));
        // The listener's call has queued work for the main thread. The model is destroyed before
        // that work runs, and the test holds as long as running it afterwards does not crash.
        model.reset();
        QCoreApplication::processEvents(); // the queued task runs and finds no model
    }

    void equalValuesNotifyNobody()
    {
        AppModel model(std::nullopt, idle());
        QSignalSpy settings(&model, &AppModel::settingsChanged);
        QSignalSpy tab(&model, &AppModel::settingsTabChanged);
        // Setting the settings to themselves, and the tab to services, which is what it already
        // shows, must emit nothing. A changed language and a different tab each emit exactly one
        // signal.
        model.setSettings(model.settings());
        model.setSettingsTab(SettingsTab::services);
        QCOMPARE(settings.size(), 0);
        QCOMPARE(tab.size(), 0);
        auto changed = model.settings();
        changed.language = "de";
        model.setSettings(changed);
        model.setSettingsTab(SettingsTab::folders);
        QCOMPARE(settings.size(), 1);
        QCOMPARE(tab.size(), 1);
    }

    void aFailedSaveSetsLastErrorAndStillRefreshes()
    {
        AppModel model(std::nullopt, idle());
        QVERIFY(!model.lastError());
        const auto config = home_->path() / "orvanta" / "config" / "config.toml";
        fs::create_directories(config.parent_path());
        // A config.toml with an unclosed table header and a bare key, which the save must neither
        // accept nor overwrite.
        test::write_file(config, "[transcribe\nprovider = ");
        QSignalSpy readiness(&model, &AppModel::readinessChanged);
        model.saveSettings();
        QVERIFY(model.lastError());
        // The error names the config file that stopped the save.
        QVERIFY(model.lastError()->find("config.toml is not valid") != std::string::npos);
        QCOMPARE(readiness.size(), 1); // a broken config is now what blocks a job
        QCOMPARE(test::read_file(config), std::string("[transcribe\nprovider = ")); // kept as it was

        // With the broken file gone, the same save succeeds, clears lastError and writes a new
        // config.toml.
        fs::remove(config);
        model.saveSettings();
        QVERIFY(!model.lastError());
        QVERIFY(fs::exists(config));
    }

    void forgetRemovesTheEntryAndReportsAFailedSave()
    {
        const auto library = home_->path() / "orvanta/data/library.json";
        // Two entries, a and b, are written before the model is made, so the model starts with
        // both.
        test::write_file(
            library,
            R"([{"id":"a","video_path":"/v/a.mp4","srt_path":"/v/a.srt","created_at":1,"duration_secs":5},
{"id":"b","video_path":"/v/b.mp4","srt_path":"/v/b.srt","created_at":1,"duration_secs":5}])");
        AppModel model(std::nullopt, idle());
        QCOMPARE(model.subtitles().size(), std::size_t(2));
        // Forgetting completes later, so the test waits for the list to shrink; afterwards the
        // file on disk no longer holds "a".
        model.forget(model.subtitles().front());
        QTRY_COMPARE_WITH_TIMEOUT(model.subtitles().size(), std::size_t(1), 5000);
        QCOMPARE(model.subtitles().front().id, std::string("b"));
        QVERIFY(!model.lastError());
        QVERIFY(test::read_file(library).find("\"a\"") == std::string::npos);

        // The library file cannot be replaced where a folder stands.
        fs::remove(library);
        // A folder where library.json stood makes the next removal fail to save, and the error
        // then names that file.
        fs::create_directories(library);
        model.forget(model.subtitles().front());
        QTRY_VERIFY_WITH_TIMEOUT(model.lastError().has_value(), 5000);
        QVERIFY(model.lastError()->find("library.json") != std::string::npos);
    }

    // A removal's failure that arrives after a newer success stays unseen.
    void aLateOutcomeNeverHidesANewerOne()
    {
        const auto library = home_->path() / "orvanta/data/library.json";
        test::write_file(
            library,
            R"([{"id":"a","video_path":"/v/a.mp4","srt_path":"/v/a.srt","created_at":1,"duration_secs":5}])");
        AppModel model(std::nullopt, idle());
        fs::remove(library);
        fs::create_directories(library);
        // This removal will fail on the folder, but the settings save asked for next succeeds. No
        // error shows either at once or after half a second.
        model.forget(model.subtitles().front());
        model.saveSettings(); // asked later, recorded first
        QVERIFY(!model.lastError());
        QTest::qWait(500);
        QVERIFY(!model.lastError());
        // A second removal is now the newest operation and fails with nothing newer behind it, so
        // its error does show.
        model.forget(model.subtitles().front());
        QTRY_VERIFY_WITH_TIMEOUT(model.lastError().has_value(), 5000);
    }

    // `orvanta-cli settings set` or an editor while the app runs: the
    // window shows the new values, and a save of its own is no news.
    void settingsChangedOnDiskReplaceTheShownOnes()
    {
        AppModel model(std::nullopt, idle());
        auto typed = model.settings();
        typed.target_language = "Germ";
        model.setSettings(typed);
        model.saveSettings();
        typed.target_language = "German";
        // The shown value must end as "German". The echo of the earlier save of "Germ" must not
        // bring back the older value.
        model.setSettings(typed);
        model.saveSettings();
        model.listener().settings_changed(); // the echoes of both saves
        model.listener().settings_changed();
        QTest::qWait(50);
        QCOMPARE(model.settings().target_language, std::string("German"));

        const auto config = home_->path() / "orvanta" / "config" / "config.toml";
        // A change written straight to config.toml, as another program would, then announced.
        // Exactly one settingsChanged follows, and both new values are shown.
        test::write_file(config,
                         "[translate]\ntarget_language = \"French\"\n[output]\nformats = [\"vtt\"]\n");
        QSignalSpy changed(&model, &AppModel::settingsChanged);
        model.listener().settings_changed();
        QTRY_COMPARE(changed.size(), 1);
        QCOMPARE(model.settings().target_language, std::string("French"));
        QCOMPARE(model.settings().formats, std::vector<std::string>{"vtt"});
    }

    void setFoldersReadsTheListBack()
    {
        AppModel model(std::nullopt, idle());
        const auto folder = home_->path() / "Movies";
        fs::create_directories(folder);
        QSignalSpy folders(&model, &AppModel::foldersChanged);
        // Setting one folder emits foldersChanged once, before the call returns, and the list read
        // back holds that folder by its path.
        model.setFolders({{.path = folder.string(), .include_existing = false, .jav_only = false}});
        QCOMPARE(folders.size(), 1);
        QCOMPARE(model.folders().size(), std::size_t(1));
        QCOMPARE(model.folders().front().path, folder.string());
    }

    void announcesFinishedSubtitlesOnlyInTheBackground()
    {
        // A fake notification server records each notification the model sends.
        test::NotificationServer server;
        QVERIFY(server.isServing());
        AppModel model(std::nullopt, idle());
        const Subtitle subtitle{.id = "s1", .video_path = "/v/Holiday in Kyoto.mkv", .srt_path = "/v/x.srt"};

        model.listener().finished(subtitle); // no window: the app is in the background
        QTRY_COMPARE_WITH_TIMEOUT(server.received().size(), 1, 5000);
        // The summary is fixed text, and the body is the video's file name without its folder.
        QCOMPARE(server.received().front().summary, QString("Subtitles ready"));
        QCOMPARE(server.received().front().body, QString("Holiday in Kyoto.mkv"));

        // Once a window of this process is active, the app counts as in the foreground, so a
        // second finish sends nothing. The wait gives a late notification time to arrive.
        QWidget window;
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QCOMPARE(QGuiApplication::applicationState(), Qt::ApplicationActive);
        model.listener().finished(subtitle);
        QTest::qWait(300);
        QCOMPARE(server.received().size(), 1);
    }

    // Jobs one and two wait for an xAI key, three for an ElevenLabs key and
    // four for both. Storing runs on the model's thread: the call returns
    // before the key is kept, and a refusal moves no job. Once the xAI key is
    // stored, every job short of it is tried again, and four then names only
    // the key it still lacks.
    void storingAKeyRetriesTheJobsWaitingForIt()
    {
        AppModel model(std::nullopt, {.run_jobs = true, .watch_folders = false});
        // Adds one placeholder video and waits until it is the newest job and has failed, then
        // checks which keys its failure names.
        const auto failsFor = [&](const char* name, const std::vector<std::string>& keys) {
            const auto before = model.jobs().size();
            model.add({QString::fromStdString(file(name))});
            QTRY_VERIFY_WITH_TIMEOUT(
                model.jobs().size() == before + 1 && failure(model, model.jobs().back().id), 10000);
            QCOMPARE(failure(model, model.jobs().back().id)->keys_needed, keys);
        };
        // The keys in the environment decide each failure. emplace swaps the ElevenLabs variable
        // for the xAI one, and reset leaves neither set.
        std::optional<test::ScopedEnv> key(std::in_place, "ELEVENLABS_API_KEY", "from-the-environment");
        failsFor("one.mp4", {"xai"});
        failsFor("two.mp4", {"xai"});
        key.emplace("XAI_API_KEY", "from-the-environment");
        failsFor("three.mp4", {"elevenlabs"});
        key.reset();
        failsFor("four.mp4", {"elevenlabs", "xai"});
        QCOMPARE(model.jobs().size(), std::size_t(4));
        const auto one = model.jobs()[0].id, two = model.jobs()[1].id, three = model.jobs()[2].id,
                   four = model.jobs()[3].id;

        // Every state each job passes through from here on.
        std::map<std::uint64_t, int> leftFailure;
        // Counts, for each job, every jobsChanged in which that job is not Failed, so a retry
        // leaves a trace even if it fails again quickly.
        connect(&model, &AppModel::jobsChanged, this, [&] {
            for (const auto& job : model.jobs())
                if (!std::holds_alternative<JobStatus::Failed>(job.status.state)) ++leftFailure[job.id];
        });
        QSignalSpy stored(&model, &AppModel::keyStored);
        QSignalSpy refused(&model, &AppModel::keyRefused);

        // The credentials file cannot be written where a folder stands.
        const auto credentials = home_->path() / "orvanta" / "config" / "credentials.toml";
        // A folder at the credentials path makes the file store refuse the key.
        fs::create_directories(credentials);
        model.setKey("new-key", "xai");
        // No refusal yet right after the call. It arrives later as a signal carrying the provider,
        // a message naming credentials.toml, and false.
        QCOMPARE(refused.size(), 0);
        QVERIFY(refused.wait(10000));
        QCOMPARE(refused.first().value(0).toString(), "xai");
        QVERIFY2(refused.first().value(1).toString().contains("credentials.toml"),
                 qPrintable(refused.first().value(1).toString()));
        QCOMPARE(refused.first().value(2).toBool(), false); // the file store itself refused
        QVERIFY(!model.lastError());                        // the key row says it
        // The wait gives any wrong retry time to show, and none of the four jobs left failure.
        QTest::qWait(300);
        QVERIFY(leftFailure.empty());

        // With the folder gone, the same key is stored and the provider reports a key. Jobs one,
        // two and four each leave failure and then fail again.
        fs::remove(credentials);
        model.setKey("new-key", "xai");
        QVERIFY(stored.wait(10000));
        QCOMPARE(stored.first().value(0).toString(), "xai");
        QVERIFY(model.provider("xai")->has_key);
        QTRY_VERIFY_WITH_TIMEOUT(leftFailure[one] > 0 && leftFailure[two] > 0 && leftFailure[four] > 0,
                                 10000);
        QTRY_VERIFY_WITH_TIMEOUT(failure(model, one) && failure(model, two) && failure(model, four), 10000);
        // Job three lacked only the ElevenLabs key, so storing an xAI key never retries it. Job
        // four, once retried, lacks only that key.
        QCOMPARE(leftFailure[three], 0);
        QCOMPARE(failure(model, four)->keys_needed, std::vector<std::string>{"elevenlabs"});
    }
};

ORVANTA_APP_TEST_MAIN(AppModelTest)
#include "app_model_test.moc"
