#include "application.hpp"

#include "app_model.hpp"
#include "desktop.hpp"
#include "theme.hpp"
#include "tray.hpp"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QMessageBox>

#include <algorithm>
#include <iostream>
#include <string_view>

namespace orvanta {

namespace {

struct Arguments
{
    QStringList files;
    bool hidden = false;
};

// The videos named on the command line, as absolute paths, and how to
// start; --help and --version answer and end the program there.
Arguments arguments(const QCoreApplication& app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Makes subtitles for videos with the speech-to-text service you choose.");
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption hidden(
        "hidden", "Start in the tray without opening the window (the window opens when there is no tray).");
    parser.addOption(hidden);
    parser.addPositionalArgument("videos", "Videos to subtitle, added as if dropped on the window.",
                                 "[VIDEO…]");
    parser.process(app);
    Arguments given{.files = {}, .hidden = parser.isSet(hidden)};
    for (const auto& argument : parser.positionalArguments())
        given.files << QDir::current().absoluteFilePath(argument);
    return given;
}

void nameApplication()
{
    QCoreApplication::setApplicationName("orvanta");
    QCoreApplication::setApplicationVersion(ORVANTA_VERSION);
}

// --help and --version need no display: they answer over SSH, and the build
// writes the manual page from them.
bool onlyAsksForHelp(int argc, char** argv)
{
    static constexpr std::string_view asking[] = {"-h", "--help", "--help-all", "-?", "-v", "--version"};
    return std::any_of(argv + 1, argv + argc, [](const char* argument) {
        return std::ranges::find(asking, std::string_view(argument)) != std::end(asking);
    });
}

} // namespace

QIcon appIcon()
{
    QIcon built;
    for (int size : {16, 32, 48, 64, 128, 256})
        built.addFile(QStringLiteral(":/icons/%1x%1/app.orvanta.Orvanta.png").arg(size), QSize(size, size));
    return QIcon::fromTheme(QStringLiteral("app.orvanta.Orvanta"), built);
}

int run_application(int argc, char** argv)
{
    if (onlyAsksForHelp(argc, argv)) {
        const QCoreApplication answering(argc, argv);
        nameApplication();
        arguments(answering); // answers and exits
    }
    QApplication app(argc, argv);
    nameApplication();
    QApplication::setApplicationDisplayName("Orvanta");
    QApplication::setDesktopFileName("app.orvanta.Orvanta");
    QApplication::setWindowIcon(appIcon());
    Theme::applyDarkLook(app);
    Theme::registerFonts();
    // On X11 the desktop's text scale reaches Qt as the screen's DPI, by which
    // Qt scales the whole app; on Wayland only the settings portal tells it.
    if (QGuiApplication::platformName().startsWith("wayland"))
        if (const auto scale = desktop::textScalingFactor()) {
            Theme::setTextScale(*scale);
            // Menus and dialogs take the application's font, given in points.
            auto font = QApplication::font();
            if (font.pointSizeF() > 0) font.setPointSizeF(font.pointSizeF() * Theme::textScale());
            QApplication::setFont(font);
        }

    const auto [files, hidden] = arguments(app);
    desktop::SingleInstance instance;
    if (instance.start(files) == desktop::SingleInstance::Role::HandedOver) return 0;

    const auto tools = Theme::bundledResources();
    std::optional<AppModel> started;
    try {
        started.emplace(tools ? std::optional(tools->toStdString()) : std::nullopt);
    } catch (const CoreStartError& e) {
        // Nothing has started, so there is nothing to show but why.
        std::cerr << "orvanta: " << e.what() << '\n';
        QMessageBox::critical(nullptr, "Orvanta cannot start", QString::fromStdString(e.what()));
        return 1;
    }
    auto& model = *started;
    Presence presence(model);
    QObject::connect(&instance, &desktop::SingleInstance::openRequested, &model, &AppModel::add);
    // A second start brings the window back, made anew if it was closed.
    QObject::connect(&instance, &desktop::SingleInstance::activateRequested, &model,
                     [&presence] { presence.windows().open(); });
    presence.start(hidden);
    model.add(files);
    return app.exec();
}

} // namespace orvanta
