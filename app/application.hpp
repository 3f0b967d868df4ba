#pragma once

namespace orvanta {

// The desktop app from start to exit: hands its files to an instance already
// running, or starts the model, the core and the main window.
int run_application(int argc, char** argv);

} // namespace orvanta
