#include "app/zorvi.h"

int main(int argc, char *argv[])
{
    Zorvi app(argc, argv);
    app.setup();
    const int loopCode = app.exec();
    return app.exitCode(loopCode);
}
