#ifndef SEGMENTCLIP_H
#define SEGMENTCLIP_H

#include <QPointF>
#include <QRectF>

// Cuts a line segment to a rectangle (Liang-Barsky), so that painting far-off ends neither
// leaves the painter's fixed-point range nor draws chords across what lies outside.
class SegmentClip
{
public:
    // Moves a and b to the ends of the part inside rect, edges included; false when no part of
    // the segment is inside, and then a and b are unchanged.
    static bool toRect(QPointF *a, QPointF *b, const QRectF &rect);
};

#endif // SEGMENTCLIP_H
