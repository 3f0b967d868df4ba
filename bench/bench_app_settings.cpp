// Typing in the settings window, on the offscreen platform, in a temporary
// home and on a private session bus: each keystroke in a text field saves
// config.toml at once (one atomic write), restarts the folder watcher over
// three watched folders and re-reads what the window shows. Reported: the
// median and the longest keystroke of 200, from the key press to the
// window updated (target under 16 ms, one frame).
// A missed target is printed as MISSED; the exit status says only whether
// the program could run.

#include "app/app_test_main.hpp"
#include "app_model.hpp"
#include "bench_main.hpp"
#include "settings_window.hpp"
#include "theme.hpp"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvanta {
namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

constexpr int keystrokes = 200;
constexpr double targetMs = 16;

void run()
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    test::AppTestEnvironment environment;
    environment.providers.set("ELEVENLABS_API_KEY", "bench-key");
    environment.providers.set("XAI_API_KEY", "bench-key");
    const auto home = environment.root.path() / "orvanta";
    std::string config = "[translate]\nprovider = \"xai\"\n";
    for (const char* name : {"Anime", "Downloads", "Recordings"}) {
        const auto folder = environment.root.path() / "Videos" / name;
        for (int n = 0; n < 50; ++n) test::write_file(folder / ("clip-" + std::to_string(n) + ".mkv"), "x");
        config += "[[watch]]\npath = \"" + folder.string() + "\"\n";
    }
    test::write_file(home / "config" / "config.toml", config);

    int argc = 1;
    char name[] = "bench_app_settings";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    Theme::applyDarkLook(app);
    Theme::registerFonts();
    AppModel model(std::nullopt, CoreOptions{.run_jobs = false, .watch_folders = true});
    auto* window = showSettings(model);
    if (!QTest::qWaitForWindowExposed(window)) throw std::runtime_error("the settings window did not show");
    auto* field = window->findChild<QLineEdit*>("target");
    if (!field) throw std::runtime_error("no target language field");
    field->setFocus();

    std::vector<Millis> times;
    for (int n = 0; n < keystrokes; ++n) {
        const auto start = Clock::now();
        QTest::keyClick(field, n % 2 ? Qt::Key_Backspace : Qt::Key_S);
        QCoreApplication::processEvents();
        times.push_back(Clock::now() - start);
    }
    if (model.lastError()) throw std::runtime_error("saving failed: " + *model.lastError());
    std::ranges::sort(times);
    const auto median = times[times.size() / 2].count();
    const auto longest = times.back().count();
    std::printf("  %-46s %9.2f ms\n", "keystroke saved, median", median);
    std::printf("  %-46s %9.2f ms  (target < %.0f ms: %s)\n", "keystroke saved, longest", longest, targetMs,
                longest < targetMs ? "met" : "MISSED");
    delete window;
}

} // namespace
} // namespace orvanta

int main()
{
    return orvanta::bench::run_main("bench_app_settings", orvanta::run);
}
