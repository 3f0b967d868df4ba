#pragma once
#include <QString>
namespace orvanta::desktop {
void notify(const QString& summary, const QString& body);
void showInFolder(const QString& file);
} // namespace orvanta::desktop
namespace orvanta::desktop {
bool animationsDisabled();
}
