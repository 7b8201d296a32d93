#include "export/mapmaker.h"

MapMaker::MapMaker(MapManager *, MapTileManager *, const QDir &, RouteManager *) { }

bool MapMaker::isInProgress()
{
    return false;
}

void MapMaker::abort() { }
