#ifndef BARETILEGRID_H
#define BARETILEGRID_H

// The bare baseline of the map's grids in QML: for each image provider rows × cols Image cells
// of 256 pixels, the grids one over the other, whose sources name each cell's column and row
// ("image://<provider>/<column>_<row>", rows counted southwards). A pan by a tile moves the
// origin; the cells' bindings move every cell by a tile and give the cells that leave on one
// side the sources of the other: the QML work of the map's pan, without its models.

#include <QByteArray>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QStringList>

#include <memory>

class BareTileGrid
{
public:
    // Asynchronous Images have their providers called on Qt's image reader thread.
    BareTileGrid(QQuickView *view, int rows, int cols, const QStringList &providers,
                 bool asynchronous = false)
        : m_component(view->engine())
    {
        m_component.setData(qml(rows, cols, providers, asynchronous), QUrl());
        m_root.reset(qobject_cast<QQuickItem *>(m_component.create()));
        if (!m_root)
            return;
        m_root->setParentItem(view->contentItem());
        m_root->setX((view->width() - cols * CellPixels) / 2);
        m_root->setY((view->height() - rows * CellPixels) / 2);
    }

    bool isReady() const { return m_root != nullptr; }

    // Moves the grids by columns east and rows south.
    void pan(int columns, int rows)
    {
        m_root->setProperty("originColumn", m_root->property("originColumn").toInt() + columns);
        m_root->setProperty("originRow", m_root->property("originRow").toInt() + rows);
    }

    // Every cell shows its image.
    bool cellsFilled() const
    {
        int cells = 0;
        for (const QQuickItem *cell : m_root->childItems()) {
            if (cell->objectName() != QLatin1String(CellName))
                continue;
            if (cell->property("status").toInt() != ImageReady)
                return false;
            ++cells;
        }
        return cells > 0;
    }

    static QString cellId(int column, int row)
    {
        return QString::number(column) + QLatin1Char('_') + QString::number(row);
    }

private:
    static constexpr int CellPixels = 256;
    // Image.Ready.
    static constexpr int ImageReady = 1;
    static constexpr const char *CellName = "bareCell";

    // A cell keeps its place in a ring of rows × cols: a pan gives new sources to the column or
    // row that leaves, and moves every cell to its new place.
    static QByteArray qml(int rows, int cols, const QStringList &providers, bool asynchronous)
    {
        const QByteArray r = QByteArray::number(rows);
        const QByteArray c = QByteArray::number(cols);
        QByteArray text = "import QtQuick 2.0\nItem {\n    id: root\n"
                          "    property int originColumn: 0\n    property int originRow: 0\n";
        for (const QString &provider : providers) {
            text += "    Repeater {\n        model: " + QByteArray::number(rows * cols)
                + "\n        Image {\n            objectName: \"" + CellName
                + "\"\n            property int column: root.originColumn + ((index % " + c
                + " - root.originColumn) % " + c + " + " + c + ") % " + c
                + "\n            property int row: root.originRow + ((Math.floor(index / " + c
                + ") - root.originRow) % " + r + " + " + r + ") % " + r
                + "\n            x: (column - root.originColumn) * 256\n"
                  "            y: (row - root.originRow) * 256\n"
                  "            width: 256\n            height: 256\n            smooth: false\n"
                  "            asynchronous: "
                + (asynchronous ? "true" : "false") + "\n            source: \"image://"
                + provider.toUtf8() + "/\" + column + \"_\" + row\n        }\n    }\n";
        }
        return text + "}\n";
    }

    QQmlComponent m_component;
    std::unique_ptr<QQuickItem> m_root;
};

#endif // BARETILEGRID_H
