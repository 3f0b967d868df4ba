#pragma once

#include <QIcon>

namespace orvanta {

// The app's icon: the desktop's icon theme's, when it has one by the app's
// name (an installed app, or a theme that restyles it), else the one built
// into the program.
QIcon appIcon();

// The desktop app from start to exit: hands its files to an instance already
// running, or starts the model, the core and the main window.
int run_application(int argc, char** argv);

} // namespace orvanta
