#ifndef LINESOURCE_H
#define LINESOURCE_H

#include "positioning/abstractgeoposition.h"

// A source fed line by line, as the network and serial sources feed their lines.
class LineSource : public AbstractGeoPosition
{
public:
    explicit LineSource(const QString &name)
        : AbstractGeoPosition(name, QString())
    { }

    bool start() override
    {
        setRunning(true);
        return true;
    }
    bool stop() override
    {
        resetFix();
        setRunning(false);
        return true;
    }
    bool isValid() const override { return !name().isEmpty(); }
    QString typeName() const override { return QStringLiteral("Lines"); }
    QStringList argumentValues() const override { return {}; }
    QList<QPair<QString, QString>> argumentPairs() const override { return {}; }
    QString info() const override { return QString(); }
};

#endif // LINESOURCE_H
