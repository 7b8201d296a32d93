#include "app/zorvi.h"

int main(int argc, char *argv[])
{
    Zorvi app(argc, argv);
    app.setup();
    return app.exec();
}
