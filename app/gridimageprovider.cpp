/*
 * Hands QML's image requests to a model's function, and reads the tile key out of an image id.
 */
#include "app/gridimageprovider.h"

#include <utility>

GridImageProvider::GridImageProvider(QObject *model, Source source)
    : QQuickImageProvider(QQuickImageProvider::Image)
    , m_model(model)
    , m_source(std::move(source))
{ }

QImage GridImageProvider::requestImage(const QString &id, QSize *size, const QSize &)
{
    if (!m_model)
        return QImage();
    return m_source(id, size);
}

uint GridImageProvider::tileKey(const QString &id)
{
    // Both "42/7" and "42" give 42.
    return id.section(QLatin1Char('/'), 0, 0).toUInt();
}
