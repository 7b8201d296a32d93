/*
 * Checks how Map keeps an ordered stack of layers, picks the current one and zooms through their
 * steps, using hand-built layers with known scales. Helpers build a Layer, and Map::addLayer
 * stores its own copy, widest first, and makes the first one added current. Adding leaves the zoom
 * flags unset, so tests that look at them choose a layer or scale first. The tables in the _data
 * functions feed the test of the same name, row by row, and each test builds its own Map, so no
 * state passes between them.
 */
#include "geo/coordinatesystem.h"
#include "geo/map.h"
#include "geo/scales.h"
#include "tests/common/strings.h"

#include <QtTest>

#include <cmath>

namespace {

// Given to the Layer constructor and used again in widthOf(), so that expected tile widths match
// the layers built here.
constexpr int TileSize = 256;

Layer baseLayer(const QString &name, int epsg = Epsg::EtrsTm35Fin)
{
    Layer layer(TileSize);
    layer.setName(name);
    layer.setEpsg(epsg);
    layer.setBounds(50000, 6600000, 760000, 7800000);
    return layer;
}

// A layer with hints, at the scale halfway between them.
Layer hintedLayer(const QString &name, double hintMin, double hintMax)
{
    // The hints must be in place before initScale(), which takes the scale from them: hints 1 and
    // 4 give 2.5, hints 1 and 8 give 4.5.
    Layer layer = baseLayer(name);
    layer.setScaleHintRange(hintMin, hintMax);
    layer.initScale();
    return layer;
}

// A layer whose only scale is that of the tile width.
Layer layerOfWidth(const char *name, double width, int epsg = Epsg::EtrsTm35Fin)
{
    // No hints are set, so these layers suit tests of order and neighbours. They are added with an
    // empty step list, which keeps the scale they already have as their single step.
    Layer layer = baseLayer(QString::fromLatin1(name), epsg);
    layer.setTileWidth(width);
    return layer;
}

QStringList layerNames(const Map &map)
{
    // Keeps the order of layers(), so comparing the result checks the sorting as well as the
    // membership.
    QStringList names;
    for (const Layer *layer : map.layers())
        names.append(layer->name());
    return names;
}

double widthOf(double scale)
{
    // Gives the expected tile width for a scale: 4 gives 4 * 0.7071 * 256, about 724.08. The
    // result is rounded like the widths it is compared with, otherwise exact ratios between widths
    // would differ in the last digits.
    return round6(scale * Cos45 * TileSize);
}

// A coarse layer "A" (hints 8 and 16) over a fine layer "B" (hints 1 and 4).
void addTwoLayers(Map &map, const QList<double> &stepsA = { 8, 16 },
                  const QList<double> &stepsB = { 1, 2, 4 })
{
    // The hints come from the first and last step, so step lists must be passed in ascending
    // order. A goes in first and is therefore current; being wider, it is also layers().at(0),
    // with B at index 1. Both stand at their largest step, 16 and 4 by default. A failing QCOMPARE
    // returns from this helper only, and the calling test carries on with whatever was added.
    QCOMPARE(map.addLayer(hintedLayer(QStringLiteral("A"), stepsA.first(), stepsA.last()), stepsA),
             1);
    QCOMPARE(map.addLayer(hintedLayer(QStringLiteral("B"), stepsB.first(), stepsB.last()), stepsB),
             1);
}

} // namespace

class TestMap : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs these slots as tests and calls the slot with the _data suffix first to fill the
    // table. A renamed test needs its _data slot renamed with it, or its rows are lost.
    void emptyMap();
    void typeTexts_data();
    void typeTexts();
    void setBaseCoordinate();

    void addLayerOrdersByWidth();
    void addLayerRefusesOtherEpsg();
    void firstLayerBecomesCurrent();
    void addLayerStepTexts_data();
    void addLayerStepTexts();
    void addLayerOneScale_data();
    void addLayerOneScale();
    void overlayCopiesAreTransparent_data();
    void overlayCopiesAreTransparent();

    void setScale_data();
    void setScale();
    void setLayer_data();
    void setLayer();
    void setMiddleLayer_data();
    void setMiddleLayer();
    void layerWithCurrentScale();
    void layerByNameAndScale_data();
    void layerByNameAndScale();
    void layersWidthsAndScales();

    void zoomAcrossLayers();
    void zoomRatiosPredictZoom_data();
    void zoomRatiosPredictZoom();
};

void TestMap::emptyMap()
{
    Map map;
    // Without layers, lookups and choices fail and leave no current layer. Zooming reports a ratio
    // of 1, meaning that nothing moved, so callers can multiply by the result without a special
    // case.
    QCOMPARE(map.type(), int(Map::Unset));
    QCOMPARE(map.typeString(), QString());
    QCOMPARE(map.epsg(), 0);
    QVERIFY(!map.currentLayer());
    QVERIFY(!map.canZoomIn());
    QVERIFY(!map.canZoomOut());
    QVERIFY(!map.setMiddleLayer());
    QVERIFY(!map.setScale(1));
    QVERIFY(!map.setLayer(QStringLiteral("A"), -1));
    QVERIFY(!map.layer(QStringLiteral("A"), 1).isValid());
    QVERIFY(map.layersWidthsAndScales().isEmpty());
    QCOMPARE(map.zoomInRatio(), 1.0);
    QCOMPARE(map.zoomOutRatio(), 1.0);
    QCOMPARE(map.zoomIn(), 1.0);
    QCOMPARE(map.zoomOut(), 1.0);
}

void TestMap::typeTexts_data()
{
    // Column names must match the QFETCH names, and row values must have exactly the column's
    // type, in column order. That is why tables of doubles write 16.0 and not 16.
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("typeString");

    QTest::newRow("base map") << strings({ "baseMap" }) << 0 << "baseMap";
    QTest::newRow("overlay") << strings({ "layer" }) << 1 << "layer";
    QTest::newRow("case matters") << strings({ "BaseMap" }) << -1 << "";
    QTest::newRow("empty text") << strings({ "" }) << -1 << "";
    QTest::newRow("unknown text keeps the type") << strings({ "layer", "overlay" }) << 1 << "layer";
    QTest::newRow("last known text wins") << strings({ "layer", "baseMap" }) << 0 << "baseMap";
}

void TestMap::typeTexts()
{
    QFETCH(QStringList, texts);
    QFETCH(int, type);
    QFETCH(QString, typeString);

    Map map;
    // The texts are applied in turn to one map, which shows that an unknown text leaves an earlier
    // type alone: "layer" then "overlay" stays at 1.
    for (const QString &text : texts)
        map.setType(text);
    QCOMPARE(map.type(), type);
    QCOMPARE(map.typeString(), typeString);
}

void TestMap::setBaseCoordinate()
{
    Map map;
    // With no layer the map has no EPSG code to convert from, so the call leaves the coordinate at
    // 0, 0. The same call after adding a layer takes effect.
    map.setBaseCoordinate(400000, 7000000);
    QCOMPARE(map.baseCoordinate().latitude(), 0.0);
    QCOMPARE(map.baseCoordinate().longitude(), 0.0);

    QCOMPARE(map.addLayer(hintedLayer(QStringLiteral("A"), 1, 4), -1.0), 1);
    map.setBaseCoordinate(400000, 7000000);
    // Projecting back gives the input again only to within rounding, hence the tolerance of 1 mm.
    const ProjectedPoint p = map.baseCoordinate().toProjected(Epsg::EtrsTm35Fin);
    QVERIFY(std::abs(p.easting - 400000) < 1e-3);
    QVERIFY(std::abs(p.northing - 7000000) < 1e-3);
}

void TestMap::addLayerOrdersByWidth()
{
    Map map;
    QCOMPARE(map.addLayer(layerOfWidth("w100", 100), QStringList()), 1);
    QCOMPARE(map.addLayer(layerOfWidth("w400", 400), QStringList()), 1);
    QCOMPARE(map.addLayer(layerOfWidth("w200", 200), QStringList()), 1);
    QCOMPARE(layerNames(map), strings({ "w400", "w200", "w100" }));

    // A layer exactly as wide as the widest one is refused with -2 and the list stays as it was.
    // Equal width is accepted further in, as w200b shows below.
    QCOMPARE(map.addLayer(layerOfWidth("w400b", 400), QStringList()), -2);
    QCOMPARE(layerNames(map), strings({ "w400", "w200", "w100" }));

    // As wide as an inner layer: goes in front of it.
    QCOMPARE(map.addLayer(layerOfWidth("w200b", 200), QStringList()), 1);
    QCOMPARE(map.addLayer(layerOfWidth("w50", 50), QStringList()), 1);
    QCOMPARE(map.addLayer(layerOfWidth("w800", 800), QStringList()), 1);
    QCOMPARE(layerNames(map), strings({ "w800", "w400", "w200b", "w200", "w100", "w50" }));

    // The first layer added stays current.
    QCOMPARE(map.currentLayer()->name(), QStringLiteral("w100"));
}

void TestMap::addLayerRefusesOtherEpsg()
{
    Map map;
    QCOMPARE(map.addLayer(layerOfWidth("finnish", 200), QStringList()), 1);
    // The first layer fixes the map's EPSG code, and a layer with another one is refused with 0.
    // The second attempt has the same width as the existing layer, and still gives 0 and not -2.
    QCOMPARE(map.addLayer(layerOfWidth("swedish", 400, Epsg::Sweref99Tm), QStringList()), 0);
    QCOMPARE(map.addLayer(layerOfWidth("swedish", 200, Epsg::Sweref99Tm), QStringList()), 0);

    QCOMPARE(layerNames(map), strings({ "finnish" }));
    QCOMPARE(map.epsg(), int(Epsg::EtrsTm35Fin));
}

void TestMap::firstLayerBecomesCurrent()
{
    const Layer source = hintedLayer(QStringLiteral("B"), 1, 4);
    Map map;
    QCOMPARE(map.addLayer(source, { 1, 2, 4 }), 1);

    // The map works on its own copy with a new id. The copy gets the steps and moves to the
    // largest, 4, while the source keeps no steps and stays at 2.5, halfway between its hints.
    Layer *copy = map.currentLayer();
    QVERIFY(copy);
    QCOMPARE(map.layers(), QList<Layer *>({ copy }));
    QVERIFY(copy->id() != source.id());
    QCOMPARE(copy->scales(), QList<double>({ 1, 2, 4 }));
    QCOMPARE(copy->scale(), 4.0);
    QVERIFY(source.scales().isEmpty());
    QCOMPARE(source.scale(), 2.5);
    QCOMPARE(map.epsg(), int(Epsg::EtrsTm35Fin));
    // Adding does not compute the flags, choosing a layer does.
    QVERIFY(!map.canZoomIn());
    QVERIFY(!map.canZoomOut());

    // The copy stands at 4 with 2 and 1 below it, so zooming in is possible; with no coarser
    // layer, zooming out is not.
    QVERIFY(map.setMiddleLayer());
    QVERIFY(map.canZoomIn());
    QVERIFY(!map.canZoomOut());
}

void TestMap::addLayerStepTexts_data()
{
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QList<double>>("steps");
    QTest::addColumn<double>("scale");

    // The layer has hints 1 and 8 and stands at 4.5.
    QTest::newRow("steps outside the hints dropped")
        << strings({ "1", "2", "4", "16" }) << QList<double> { 1, 2, 4 } << 4.0;
    QTest::newRow("texts out of order")
        << strings({ "4", "1", "2" }) << QList<double> { 1, 2, 4 } << 4.0;
    // Unrounded, 2.00000000004 would not equal the expected step 2.
    QTest::newRow("texts are rounded")
        << strings({ "2.00000000004", "8.0000000000" }) << QList<double> { 2, 8 } << 8.0;
    QTest::newRow("empty list keeps the current scale")
        << QStringList() << QList<double> { 4.5 } << 4.5;
    QTest::newRow("0 keeps the current scale") << strings({ "0" }) << QList<double> { 4.5 } << 4.5;
    QTest::newRow("no step within the hints")
        << strings({ "16", "32" }) << QList<double> { 4.5 } << 4.5;
}

void TestMap::addLayerStepTexts()
{
    QFETCH(QStringList, texts);
    QFETCH(QList<double>, steps);
    QFETCH(double, scale);

    Map map;
    QCOMPARE(map.addLayer(hintedLayer(QStringLiteral("B"), 1, 8), texts), 1);
    // The layer must stand at the largest step kept, and its tile width must follow: "1", "2", "4"
    // and "16" leave 4 as the largest, so the width is that of scale 4 and not of 4.5.
    const Layer *copy = map.currentLayer();
    QCOMPARE(copy->scales(), steps);
    QCOMPARE(copy->scale(), scale);
    QCOMPARE(copy->tileWidth(), widthOf(scale));
}

void TestMap::addLayerOneScale_data()
{
    QTest::addColumn<double>("hintMin");
    QTest::addColumn<double>("hintMax");
    QTest::addColumn<double>("scale");
    QTest::addColumn<QList<double>>("steps");

    using L = QList<double>;
    // A scale of -1 asks for steps doubled from the minimum hint, with the maximum as the last
    // one: 1, 2, 4, 8, and then 10 because 16 would pass it. A maximum that is hit exactly appears
    // once. A minimum of 0 or less cannot be doubled upwards, so those rows start at 1.
    QTest::newRow("doubling ends at the maximum") << 1.0 << 10.0 << -1.0 << L { 1, 2, 4, 8, 10 };
    QTest::newRow("doubling reaches the maximum") << 1.0 << 8.0 << -1.0 << L { 1, 2, 4, 8 };
    QTest::newRow("doubling from minimum 0") << 0.0 << 10.0 << -1.0 << L { 1, 2, 4, 8, 10 };
    QTest::newRow("doubling from a negative minimum")
        << -0.5 << 10.0 << -1.0 << L { 1, 2, 4, 8, 10 };
    QTest::newRow("doubling from a fraction") << 0.75 << 4.0 << -1.0 << L { 0.75, 1.5, 3, 4 };
    QTest::newRow("equal hints") << 2.0 << 2.0 << -1.0 << L { 2 };
    QTest::newRow("one scale") << 1.0 << 10.0 << 3.0 << L { 3 };
    // 12 lies beyond the hints, so the layer keeps the scale it stands at, (1 + 10) / 2 = 5.5, as
    // its single step.
    QTest::newRow("one scale outside the hints") << 1.0 << 10.0 << 12.0 << L { 5.5 };
}

void TestMap::addLayerOneScale()
{
    QFETCH(double, hintMin);
    QFETCH(double, hintMax);
    QFETCH(double, scale);
    QFETCH(QList<double>, steps);

    Map map;
    QCOMPARE(map.addLayer(hintedLayer(QStringLiteral("A"), hintMin, hintMax), scale), 1);
    const Layer *copy = map.currentLayer();
    QCOMPARE(copy->scales(), steps);
    QCOMPARE(copy->scale(), steps.last());
}

void TestMap::overlayCopiesAreTransparent_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("transparent");

    QTest::newRow("overlay map") << "layer" << true;
    QTest::newRow("base map") << "baseMap" << false;
    QTest::newRow("unset type") << "" << false;
}

void TestMap::overlayCopiesAreTransparent()
{
    QFETCH(QString, type);
    QFETCH(bool, transparent);

    Map map;
    // The type is set before the layers go in, as the check is on what addLayer() makes of the
    // copies. An empty text leaves the type unset, which gives opaque copies like a base map.
    map.setType(type);
    addTwoLayers(map);
    for (const Layer *layer : map.layers())
        QCOMPARE(layer->transparent(), transparent);
}

void TestMap::setScale_data()
{
    QTest::addColumn<double>("scale");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("current");
    QTest::addColumn<double>("currentScale");
    QTest::addColumn<bool>("canZoomIn");
    QTest::addColumn<bool>("canZoomOut");

    // A (steps 8, 16) stands at 16 and is current; B (steps 1, 2, 4) stands at 4.
    QTest::newRow("step of the fine layer") << 2.0 << true << "B" << 2.0 << true << true;
    // A step must be less than 1 away: 3 is exactly 1 from both 2 and 4, so nothing is found. The
    // current layer stays, and the flags stay false because adding never computed them.
    QTest::newRow("1 away from two steps") << 3.0 << false << "A" << 16.0 << false << false;
    // 2.5 is 0.5 from step 2 and within B's hints, so it is taken as it is. Since it is not itself
    // a step, B's own steps offer no way in, and only the coarser layer A allows zooming out.
    QTest::newRow("between steps of the fine layer") << 2.5 << true << "B" << 2.5 << false << true;
    QTest::newRow("equally near two steps takes the smaller")
        << 1.5 << true << "B" << 1.5 << false << true;
    QTest::newRow("less than 1 from a step of the coarse layer")
        << 8.9 << true << "A" << 8.9 << true << false;
    // 16.5 is near enough to step 16 to choose A, but above its maximum hint, so A keeps 16. The
    // call still succeeds and computes the flags.
    QTest::newRow("near a step but beyond the hints")
        << 16.5 << true << "A" << 16.0 << true << false;
    // Comparisons with NaN are false, so no step counts as near and the map is left unchanged.
    QTest::newRow("not a number") << qQNaN() << false << "A" << 16.0 << false << false;
}

void TestMap::setScale()
{
    QFETCH(double, scale);
    QFETCH(bool, found);
    QFETCH(QString, current);
    QFETCH(double, currentScale);
    QFETCH(bool, canZoomIn);
    QFETCH(bool, canZoomOut);

    Map map;
    addTwoLayers(map);
    QCOMPARE(map.setScale(scale), found);
    QCOMPARE(map.currentLayer()->name(), current);
    QCOMPARE(map.currentLayer()->scale(), currentScale);
    QCOMPARE(map.canZoomIn(), canZoomIn);
    QCOMPARE(map.canZoomOut(), canZoomOut);
}

void TestMap::setLayer_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("scale");
    QTest::addColumn<bool>("found");
    QTest::addColumn<double>("currentScale");

    // Current: A at 16. B stands at 4.
    QTest::newRow("any scale") << "B" << -1.0 << true << 4.0;
    QTest::newRow("scale within the hints") << "B" << 1.5 << true << 1.5;
    QTest::newRow("scale outside the hints") << "B" << 5.0 << false << 16.0;
    QTest::newRow("unknown name") << "C" << -1.0 << false << 16.0;
}

void TestMap::setLayer()
{
    QFETCH(QString, name);
    QFETCH(double, scale);
    QFETCH(bool, found);
    QFETCH(double, currentScale);

    Map map;
    addTwoLayers(map);
    QCOMPARE(map.setLayer(name, scale), found);
    QCOMPARE(map.currentLayer()->name(), found ? name : QStringLiteral("A"));
    QCOMPARE(map.currentLayer()->scale(), currentScale);
    // B has the coarser A before it, so a successful choice makes zooming out possible. After a
    // failure the flag keeps its initial false.
    QCOMPARE(map.canZoomOut(), found);
    // A refused scale must not leak into B either: after asking for 5, B still stands at 4.
    QCOMPARE(map.layers().at(1)->scale(), found ? currentScale : 4.0);
}

void TestMap::setMiddleLayer_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("canZoomIn");
    QTest::addColumn<bool>("canZoomOut");

    // Layers of one step each, so only the neighbours allow zooming.
    QTest::newRow("one layer") << 1 << 0 << false << false;
    QTest::newRow("two layers") << 2 << 1 << false << true;
    QTest::newRow("three layers") << 3 << 1 << true << true;
    QTest::newRow("four layers") << 4 << 2 << true << true;
}

void TestMap::setMiddleLayer()
{
    QFETCH(int, count);
    QFETCH(int, index);
    QFETCH(bool, canZoomIn);
    QFETCH(bool, canZoomOut);

    Map map;
    // Halving gives widths 1000, 500, 250 and 125, distinct and already descending, so a layer's
    // number is also its index. The temporary QByteArray lives until the whole call ends, long
    // enough for the name to be copied into a QString.
    for (int i = 0; i < count; ++i)
        QCOMPARE(
            map.addLayer(layerOfWidth(QByteArray::number(i).constData(), 1000 >> i), QStringList()),
            1);

    QVERIFY(map.setMiddleLayer());
    QCOMPARE(map.currentLayer(), map.layers().at(index));
    QCOMPARE(map.canZoomIn(), canZoomIn);
    QCOMPARE(map.canZoomOut(), canZoomOut);
}

void TestMap::layerWithCurrentScale()
{
    Map map;
    addTwoLayers(map);
    const Layer *current = map.currentLayer();

    // The search compares the scale each layer stands at, not its steps. 4.9 is 0.9 from B's 4 and
    // 15.1 is 0.9 from A's 16, but 8 finds nothing although it is a step of A. Looking does not
    // change the current layer.
    QCOMPARE(map.layerWithCurrentScale(4.9), map.layers().at(1));
    QCOMPARE(map.layerWithCurrentScale(15.1), map.layers().at(0));
    QVERIFY(!map.layerWithCurrentScale(8));
    QCOMPARE(map.currentLayer(), current);
}

void TestMap::layerByNameAndScale_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("scale");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<double>("copyScale");

    // B has hints 1 and 4 and stands at 4.
    QTest::newRow("scale within the hints") << "B" << 1.0 << true << 1.0;
    // Beyond the hint 4 by 0.5, the request still gives a valid copy, but at the layer's own
    // scale. setLayer() above is stricter with 5.
    QTest::newRow("scale near the hints keeps the current") << "B" << 4.5 << true << 4.0;
    QTest::newRow("scale far from the hints") << "B" << 10.0 << false << 0.0;
    QTest::newRow("hints of another layer") << "A" << 1.0 << false << 0.0;
    QTest::newRow("unknown name") << "C" << 1.0 << false << 0.0;
}

void TestMap::layerByNameAndScale()
{
    QFETCH(QString, name);
    QFETCH(double, scale);
    QFETCH(bool, valid);
    QFETCH(double, copyScale);

    Map map;
    addTwoLayers(map);
    const Layer *fine = map.layers().at(1);

    // The result is a separate Layer with a newer id and no steps. Setting its scale must leave
    // the map's own layer at 4, which the last check confirms. An invalid result has scale 0.
    const Layer copy = map.layer(name, scale);
    QCOMPARE(copy.isValid(), valid);
    QCOMPARE(copy.scale(), copyScale);
    QVERIFY(copy.scales().isEmpty());
    if (valid) {
        QCOMPARE(copy.name(), name);
        QVERIFY(copy.id() > fine->id());
        QCOMPARE(copy.tileWidth(), widthOf(copyScale));
    }
    QCOMPARE(fine->scale(), 4.0);
}

void TestMap::layersWidthsAndScales()
{
    Map single;
    QCOMPARE(single.addLayer(hintedLayer(QStringLiteral("B"), 1, 2), { 1, 2 }), 1);
    // The list is flat, three texts per step: layer name, width in whole units and scale with ten
    // decimals. Layers and steps both run from coarse to fine, so the steps come out in the
    // reverse of their stored order.
    QCOMPARE(single.layersWidthsAndScales(),
             strings({ "B", "362", "2.0000000000", "B", "181", "1.0000000000" }));

    Map map;
    addTwoLayers(map);
    QCOMPARE(map.layersWidthsAndScales(),
             strings({ "A", "2896", "16.0000000000", "A", "1448", "8.0000000000", //
                       "B", "724", "4.0000000000", "B", "362", "2.0000000000", //
                       "B", "181", "1.0000000000" }));
}

void TestMap::zoomAcrossLayers()
{
    Map map;
    addTwoLayers(map);
    Layer *coarse = map.layers().at(0);
    Layer *fine = map.layers().at(1);

    QVERIFY(map.setScale(2));
    // The ratio is the tile width before divided by the width after: above 1 when zooming in,
    // below 1 when zooming out.
    QCOMPARE(map.zoomIn(), 2.0);
    QCOMPARE(map.currentLayer(), fine);
    QCOMPARE(fine->scale(), 1.0);
    QVERIFY(!map.canZoomIn());
    QVERIFY(map.canZoomOut());
    // At the finest step of the last layer, zooming in returns 1 and changes nothing.
    QCOMPARE(map.zoomIn(), 1.0);
    QCOMPARE(fine->scale(), 1.0);
    QVERIFY(!map.canZoomIn());

    QVERIFY(map.setScale(4));
    // Moving to a neighbour uses the scale it stands at, not its nearest step. A still stands at
    // 16, so zooming out from 4 skips 8 and gives a ratio of 0.25.
    QCOMPARE(map.zoomOut(), widthOf(4) / widthOf(16));
    QCOMPARE(map.currentLayer(), coarse);
    QCOMPARE(coarse->scale(), 16.0);
    QVERIFY(map.canZoomIn());
    QVERIFY(!map.canZoomOut());
    QCOMPARE(map.zoomOut(), 1.0);
    QCOMPARE(map.currentLayer(), coarse);

    // Back in: through A's steps, then on to B at the scale B was left at.
    QCOMPARE(map.zoomIn(), 2.0);
    QCOMPARE(coarse->scale(), 8.0);
    QCOMPARE(map.zoomIn(), widthOf(8) / widthOf(4));
    QCOMPARE(map.currentLayer(), fine);
    QCOMPARE(fine->scale(), 4.0);
    QVERIFY(map.canZoomIn());
    QVERIFY(map.canZoomOut());
}

void TestMap::zoomRatiosPredictZoom_data()
{
    QTest::addColumn<double>("start");
    QTest::addColumn<bool>("in");
    QTest::addColumn<double>("ratio");
    QTest::addColumn<QString>("layer");
    QTest::addColumn<double>("scale");

    // A has the steps 9 and 27, B the steps 1, 2 and 4; each starts at its largest step.
    QTest::newRow("in by a third within a layer") << 27.0 << true << 3.0 << "A" << 9.0;
    QTest::newRow("out by a third within a layer") << 9.0 << false << 1.0 / 3.0 << "A" << 27.0;
    QTest::newRow("in on to the finer layer") << 9.0 << true << 2.25 << "B" << 4.0;
    QTest::newRow("out back to the coarser layer") << 4.0 << false << 4.0 / 27.0 << "A" << 27.0;
    QTest::newRow("in by half within a layer") << 2.0 << true << 2.0 << "B" << 1.0;
    QTest::newRow("in from the finest step") << 1.0 << true << 1.0 << "B" << 1.0;
    QTest::newRow("out from the coarsest step") << 27.0 << false << 1.0 << "A" << 27.0;
    // A scale between steps has no step to move to within its layer. Zooming out from 2.5 goes
    // straight to A at 27, passing over B's 4, and zooming in stays put because no finer layer
    // follows.
    QTest::newRow("out from between steps") << 2.5 << false << 2.5 / 27.0 << "A" << 27.0;
    QTest::newRow("in from between steps of the last layer") << 2.5 << true << 1.0 << "B" << 2.5;
}

void TestMap::zoomRatiosPredictZoom()
{
    QFETCH(double, start);
    QFETCH(bool, in);
    QFETCH(double, ratio);
    QFETCH(QString, layer);
    QFETCH(double, scale);

    Map map;
    addTwoLayers(map, { 9, 27 }, { 1, 2, 4 });
    QVERIFY(map.setScale(start));

    // The ratio must be read before zooming, since the zoom changes the state it is computed from.
    const double predicted = in ? map.zoomInRatio() : map.zoomOutRatio();
    const double result = in ? map.zoomIn() : map.zoomOut();

    // Compared with == on purpose: QCOMPARE on doubles allows a small difference, while the
    // prediction must match to the last bit. The message prints 17 digits so that such a
    // difference is visible.
    QVERIFY2(result == predicted,
             qPrintable(QStringLiteral("zoomed %1, predicted %2")
                            .arg(result, 0, 'g', 17)
                            .arg(predicted, 0, 'g', 17)));
    // Widths are rounded to micrometres, so whole-number ratios are close but not exact.
    QVERIFY2(std::abs(result - ratio) < 1e-8, qPrintable(QString::number(result, 'g', 17)));
    QCOMPARE(map.currentLayer()->name(), layer);
    QCOMPARE(map.currentLayer()->scale(), scale);
}

// Starts the tests with a QCoreApplication, so no display is needed. The moc file is included
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestMap)
#include "tst_map.moc"
