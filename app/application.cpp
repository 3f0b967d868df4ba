#include "application.hpp"

#include "app_model.hpp"
#include "desktop.hpp"
#include "theme.hpp"
#include "tray.hpp"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QMessageBox>

#include <iostream>

namespace orvanta {

namespace {

// The videos named on the command line, as absolute paths; --help and
// --version answer and end the program there.
QStringList givenFiles(const QApplication& app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Makes subtitles for videos with the speech-to-text service you choose.");
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument("videos", "Videos to subtitle, added as if dropped on the window.",
                                 "[VIDEO…]");
    parser.process(app);
    QStringList files;
    for (const auto& argument : parser.positionalArguments())
        files << QDir::current().absoluteFilePath(argument);
    return files;
}

} // namespace

int run_application(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName("orvanta");
    QApplication::setApplicationDisplayName("Orvanta");
    QApplication::setApplicationVersion(ORVANTA_VERSION);
    QApplication::setDesktopFileName("app.orvanta.Orvanta");
    Theme::applyDarkLook(app);
    Theme::registerFonts();

    const auto files = givenFiles(app);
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
    presence.windows().open();
    model.add(files);
    return app.exec();
}

} // namespace orvanta
