/*
 * Maps each tile identity to a number, reusing the one given before or drawing the next from a
 * counter. Identities are compared and hashed as raw bytes, so equal fields must mean equal bytes.
 */
#include "geo/tilekeyregistry.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>

#include <cstring>

static_assert(sizeof(TileKeyRegistry::TileIdentity) == 32, "TileIdentity must have no padding");

static bool operator==(const TileKeyRegistry::TileIdentity &a,
                       const TileKeyRegistry::TileIdentity &b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

static uint qHash(const TileKeyRegistry::TileIdentity &identity, uint seed)
{
    return qHashBits(&identity, sizeof identity, seed);
}

uint TileKeyRegistry::keyOf(const TileIdentity &identity)
{
    static QMutex mutex;
    static QHash<TileIdentity, uint> keys;
    static uint nextKey = 1;

    // Held over both lookup and insertion, or two threads asking for the same new tile could give
    // it two keys.
    QMutexLocker locker(&mutex);
    auto found = keys.constFind(identity);
    if (found != keys.constEnd())
        return found.value();
    const uint key = nextKey++;
    if (nextKey == 0) // after 2^32 - 1 tiles; keeps 0 free for "no tile"
        nextKey = 1;
    keys.insert(identity, key);
    return key;
}
