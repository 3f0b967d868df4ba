/*
 * Passes the process arguments unchanged to run_application and returns its exit status.
 */
#include "application.hpp"

int main(int argc, char** argv)
{
    return orvanta::run_application(argc, argv);
}
