/*
 * Clips a segment written as start + t × (dx, dy) by narrowing the range of t, at first 0 to 1,
 * edge by edge.
 */
#include "geo/segmentclip.h"

#include <algorithm>

bool SegmentClip::toRect(QPointF *a, QPointF *b, const QRectF &rect)
{
    const double dx = b->x() - a->x();
    const double dy = b->y() - a->y();
    double t0 = 0.0;
    double t1 = 1.0;
    const double p[] = { -dx, dx, -dy, dy };
    const double q[] = { a->x() - rect.left(), rect.right() - a->x(), a->y() - rect.top(),
                         rect.bottom() - a->y() };
    for (int i = 0; i < 4; ++i) {
        // Parallel to this edge: t has no crossing here, so the side the start lies on decides.
        if (p[i] == 0.0) {
            if (q[i] < 0.0)
                return false;
            continue;
        }
        const double t = q[i] / p[i];
        // A negative p enters at this edge, a positive one leaves. From x = -10 to 10 with left =
        // 0, t0 becomes -10 / -20 = 0.5.
        if (p[i] < 0.0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
        if (t0 > t1)
            return false;
    }
    const QPointF start = *a;
    *a = start + QPointF(dx, dy) * t0;
    *b = start + QPointF(dx, dy) * t1;
    return true;
}
