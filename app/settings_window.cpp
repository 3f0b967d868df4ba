#include "settings_window.hpp"

#include "app_model.hpp"

#include <QMessageBox>

namespace orvanta {

void showSettings(AppModel& model, QWidget* parent)
{
    const bool folders = model.settingsTab() == SettingsTab::folders;
    auto* box = new QMessageBox(QMessageBox::Information, "Settings",
                                folders ? "Watched folders can't be edited in this window yet."
                                        : "Services and keys can't be edited in this window yet.",
                                QMessageBox::Close, parent);
    box->setInformativeText(
        folders ? "Meanwhile, add them with: orvanta-cli folders add <folder>"
                : "Meanwhile, use: orvanta-cli settings set … and orvanta-cli key set <service>");
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

} // namespace orvanta
