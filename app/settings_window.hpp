#pragma once

class QWidget;

namespace orvanta {

class AppModel;

// Opens the settings window on the model's tab, or brings it forward.
void showSettings(AppModel& model, QWidget* parent);

} // namespace orvanta
