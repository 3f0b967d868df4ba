// The built `orvanta` as a user runs it: on an X server of its own (Xvfb),
// against a private home and the speech service faked on 127.0.0.1, given a
// spoken video on its command line. The screen is read back from Xvfb's
// frame-buffer file to see the finished row drawn in the window. Started at
// login, it meets a desktop (openbox, a panel played by the test) whose
// windows are read as a panel reads them, with xprop.

#include "app_test_main.hpp"
#include "fakes/services.hpp"
#include "stand_ins.hpp"
#include "support/media.hpp"
#include "support/process.hpp"

#include <QImage>
#include <QObject>
#include <QRegularExpression>
#include <QTest>

#include <filesystem>
#include <fstream>

using namespace orvanta;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::uint32_t bigEndian(const unsigned char* bytes)
{
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8 |
           bytes[3];
}

// The screen as Xvfb keeps it in its frame-buffer file (XWD, 32 bits a
// pixel, least significant byte first).
QImage readScreen(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 100) return {};
    const auto* header = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto field = [&](int i) { return bigEndian(header + 4 * i); };
    const auto headerSize = field(0), width = field(4), height = field(5), bitsPerPixel = field(11),
               bytesPerLine = field(12), colours = field(19);
    const std::size_t start = headerSize + 12 * std::size_t(colours);
    if (bitsPerPixel != 32 || bytes.size() < start + std::size_t(bytesPerLine) * height) return {};
    QImage image(reinterpret_cast<const uchar*>(bytes.data() + start), int(width), int(height),
                 int(bytesPerLine), QImage::Format_RGB32);
    return image.copy();
}

// How many pixels have exactly this colour: a glyph colour that nothing but
// one kind of row uses.
int pixelsOf(const QImage& image, QRgb colour)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xffffff) == (colour & 0xffffff)) ++count;
    return count;
}

// The finished-subtitle glyph's colour, as the window draws it.
const QRgb okColour = QColor::fromRgbF(0.431f, 0.906f, 0.627f).rgb();

template <class Condition>
bool waitFor(Condition condition, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        QTest::qWait(100);
    }
    return condition();
}

// The windows the window manager manages (mapped, top-level), by id.
QStringList clientWindows(const std::string& display)
{
    const auto list = test::run({"xprop", "-display", display, "-root", "_NET_CLIENT_LIST"}, {});
    QStringList ids;
    auto found = QRegularExpression("0x[0-9a-f]+").globalMatch(QString::fromStdString(list.out));
    while (found.hasNext()) ids << found.next().captured();
    return ids;
}

std::string windowProperties(const std::string& display, const QString& id)
{
    return test::run({"xprop", "-display", display, "-id", id.toStdString(), "WM_CLASS", "_NET_WM_ICON"}, {})
        .out;
}

} // namespace

// A login session: an X display with a window manager, a private home, and
// the app as an autostart entry starts it.
struct Session
{
    test::TempDir dir;
    test::Desktop desktop;
    test::Environment env;

    Session()
    {
        env.set("DISPLAY", desktop.display())
            .set("QT_QPA_PLATFORM", "xcb")
            .set("ORVANTA_HOME", (dir / "home").string())
            .set("ORVANTA_SECRET_STORE", "file");
    }

    test::Process startHidden() const { return test::Process({ORVANTA_APP, "--hidden"}, env); }
};

// An X server, the speech service, a private home and two spoken videos.
struct Desk
{
    test::TempDir dir;
    fs::path frames = dir / "frames";
    test::Process xvfb = startXvfb(frames);
    std::optional<std::string> display = xvfb.read_line(20s);
    test::FakeTranscriptionService stt;
    fs::path video = dir / "videos/first clip.mp4";
    fs::path other = dir / "videos/other.mp4";
    test::Environment env;

    Desk()
    {
        test::write_file(dir / "home/config/config.toml",
                         "[transcribe]\nprovider = \"openai\"\n[translate]\nprovider = \"none\"\n");
        fs::create_directories(video.parent_path());
        test::make_speech_video(video, "Hello there, this is the first video.");
        test::make_speech_video(other, "And this is the second one.");
        env.set("DISPLAY", ":" + display.value_or(""))
            .set("QT_QPA_PLATFORM", "xcb")
            .set("ORVANTA_HOME", (dir / "home").string())
            .set("ORVANTA_SECRET_STORE", "file")
            .set("OPENAI_API_KEY", "stt-key")
            .set("ORVANTA_OPENAI_BASE_URL", stt.base_url())
            .set("ORVANTA_REDUCE_MOTION", "1");
    }

    static test::Process startXvfb(const fs::path& frames)
    {
        fs::create_directories(frames);
        return test::Process({"Xvfb", "-displayfd", "1", "-screen", "0", "800x600x24", "-fbdir",
                              frames.string(), "-nolisten", "tcp"},
                             test::Environment());
    }

    QImage screen() const { return readScreen(frames / "Xvfb_screen0"); }
};

class AppEndToEndTest : public QObject
{
    Q_OBJECT

  private slots:
    void subtitlesVideosGivenOnTheCommandLine()
    {
        Desk desk;
        QVERIFY2(desk.display, "Xvfb did not start");
        test::Process first({ORVANTA_APP, desk.video.string()}, desk.env);

        const auto srt = desk.dir / "videos/first clip.srt";
        QVERIFY2(waitFor([&] { return fs::exists(srt); }, 120s), first.errors().c_str());
        QVERIFY(test::read_file(srt).find("-->") != std::string::npos);
        QVERIFY2(waitFor([&] { return pixelsOf(desk.screen(), okColour) > 20; }, 20s),
                 "no finished row was drawn");

        // A second start hands its video to the first and leaves; the name
        // is relative to where it was started.
        const auto before = fs::current_path();
        fs::current_path(desk.other.parent_path());
        auto second = test::run({ORVANTA_APP, "other.mp4"}, desk.env);
        fs::current_path(before);
        QCOMPARE(second.status, 0);
        QVERIFY2(waitFor([&] { return fs::exists(desk.dir / "videos/other.srt"); }, 120s),
                 first.errors().c_str());
        QVERIFY(test::alive(first.pid()));
        QDir().mkpath(ORVANTA_TEST_OUTPUT);
        desk.screen().save(QString(ORVANTA_TEST_OUTPUT) + "/app-on-xvfb.png");
    }

    // No session bus (so no notifications, file manager or hand-over) and no
    // resources (so no pixel font and no picture): the app still does its job.
    void worksWithoutASessionBusOrResources()
    {
        Desk desk;
        QVERIFY2(desk.display, "Xvfb did not start");
        desk.env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (desk.dir / "no-bus").string())
            .set("ORVANTA_RESOURCES", (desk.dir / "no-resources").string());
        test::Process app({ORVANTA_APP, desk.video.string()}, desk.env);
        QVERIFY2(waitFor([&] { return fs::exists(desk.dir / "videos/first clip.srt"); }, 120s),
                 app.errors().c_str());
        QVERIFY2(waitFor([&] { return pixelsOf(desk.screen(), okColour) > 20; }, 20s),
                 "no finished row was drawn");
        QVERIFY(test::alive(app.pid()));
    }

    // Started with the session before the panel: there is no tray yet, so the
    // window opens (with the app's icon, from the build tree too), and the
    // panel that comes up later gets the tray icon.
    void aPanelThatStartsLaterGetsTheIcon()
    {
        Session session;
        QVERIFY2(session.desktop.isRunning(), session.desktop.errors().c_str());
        auto app = session.startHidden();
        const auto display = session.desktop.display();
        QVERIFY2(waitFor([&] { return clientWindows(display).size() == 1; }, 20s), app.errors().c_str());
        const auto window = windowProperties(display, clientWindows(display).front());
        QVERIFY2(window.find("\"orvanta\"") != std::string::npos, window.c_str());
        QVERIFY2(window.find("Icon (") != std::string::npos, window.c_str());

        test::StatusNotifierWatcher panel;
        QVERIFY(panel.isServing());
        QVERIFY2(waitFor([&] { return panel.items().size() == 1; }, 20s), app.errors().c_str());
        QVERIFY(test::alive(app.pid()));
    }

    // With the panel there, --hidden leaves only the tray icon.
    void startsInThePanelsTray()
    {
        Session session;
        QVERIFY2(session.desktop.isRunning(), session.desktop.errors().c_str());
        test::StatusNotifierWatcher panel;
        QVERIFY(panel.isServing());
        auto app = session.startHidden();
        QVERIFY2(waitFor([&] { return panel.items().size() == 1; }, 20s), app.errors().c_str());
        QTest::qWait(500);
        QCOMPARE(clientWindows(session.desktop.display()), QStringList());
        QVERIFY(test::alive(app.pid()));
    }
};

ORVANTA_APP_TEST_MAIN(AppEndToEndTest)
#include "app_e2e_test.moc"
