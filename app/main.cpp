/*
 * Sets up and runs the program; a failed set-up returns 1 without entering the event loop.
 */
#include "app/zorvi.h"

int main(int argc, char *argv[])
{
    Zorvi app(argc, argv);
    if (!app.setup())
        return 1;
    const int loopCode = app.exec();
    return app.exitCode(loopCode);
}
