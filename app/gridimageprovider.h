#ifndef GRIDIMAGEPROVIDER_H
#define GRIDIMAGEPROVIDER_H

#include <QImage>
#include <QPointer>
#include <QQuickImageProvider>

#include <functional>

// The image provider of a grid model. The QML engine owns and deletes every provider it is
// given, while the model lives on its own: the provider only forwards to the model and answers
// a null image once the model is gone.
class GridImageProvider : public QQuickImageProvider
{
public:
    using Source = std::function<QImage(const QString &id, QSize *size)>;

    // The source is called only while the model exists.
    GridImageProvider(QObject *model, Source source);

    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;

    // The tile key of an image id: its first "/"-separated part as an unsigned decimal number,
    // 0 when it is not one.
    static uint tileKey(const QString &id);

private:
    QPointer<QObject> m_model;
    Source m_source;
};

#endif // GRIDIMAGEPROVIDER_H
