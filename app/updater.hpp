#pragma once

class QWidget;

namespace orvanta {

// Looks for a newer version and tells the user what it found.
void checkForUpdates(QWidget* parent);

} // namespace orvanta
