#ifndef OLDLAYERENTRY_H
#define OLDLAYERENTRY_H

class Layer;

// What became of a layer of the old indexed settings format: the imported layer that serves it
// now (not owned) and the scale that belongs to the old layer's tile width. The tile database
// migration files the old layer's tiles under it.
struct OldLayerEntry
{
    Layer *layer = nullptr;
    double scale = 0.0;
};

#endif // OLDLAYERENTRY_H
