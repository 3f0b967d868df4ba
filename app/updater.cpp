#include "updater.hpp"

#include <QMessageBox>

namespace orvanta {

void checkForUpdates(QWidget* parent)
{
    auto* box =
        new QMessageBox(QMessageBox::Information, "Check for Updates",
                        "This version of Orvanta can't check for updates yet.", QMessageBox::Close, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

} // namespace orvanta
