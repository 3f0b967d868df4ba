/*
 * Passes the command line to cli::run and exits with whatever status it returns.
 */
#include "app.hpp"

int main(int argc, char** argv)
{
    return orvanta::cli::run(argc, argv);
}
