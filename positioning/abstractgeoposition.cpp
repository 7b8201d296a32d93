#include "positioning/abstractgeoposition.h"

AbstractGeoPosition::AbstractGeoPosition(const QString &name, const QString &color, QObject *parent)
    : QObject(parent)
    , m_name(name)
    , m_color(color.isEmpty() ? QStringLiteral("red") : color)
{ }
