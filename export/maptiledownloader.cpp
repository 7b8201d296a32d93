#include "export/maptiledownloader.h"

MapTileDownloader::MapTileDownloader(MapManager *, MapTileManager *, RouteManager *) { }

bool MapTileDownloader::isInProgress()
{
    return false;
}

void MapTileDownloader::abort() { }
