#include "desktop.hpp"
namespace orvanta::desktop {
void notify(const QString&, const QString&) {}
void showInFolder(const QString&) {}
} // namespace orvanta::desktop
namespace orvanta::desktop {
bool animationsDisabled()
{
    return false;
}
} // namespace orvanta::desktop
