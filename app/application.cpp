#include "application.hpp"

#include <QApplication>

namespace orvanta {

int run_application(int argc, char** argv)
{
    QApplication app(argc, argv);
    return 0;
}

} // namespace orvanta
