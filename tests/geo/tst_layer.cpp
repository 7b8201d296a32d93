/*
 * Exercises Layer, which ties together ids, projected bounds, scale hints, zoom steps and the tile
 * grid, along with the rounding helpers used with it. Two helper functions build layers in a known
 * state; the tests change them through setters and check what the getters then report. Scale and
 * tile width are two forms of one quantity: width = scale * Cos45 * 256, so scale 1 gives
 * 181.019336 and a width of 200 gives scale 1.1048543456. Larger scales mean wider tiles, so
 * zooming in moves to a smaller scale.
 */
#include "geo/coordinatesystem.h"
#include "geo/layer.h"
#include "geo/scales.h"

#include <QtTest>

#include <cmath>
#include <limits>

namespace {

constexpr int TileSize = 256;
// Being -1, it lies below any positive scale. An unset minimum therefore lets a scale such as 5
// through the lower check, while an unset maximum turns the same scale away. The setScale rows pin
// both effects.
constexpr double Unset = Layer::UnsetHint;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// A layer in the Finnish grid over most of Finland, with the given hints and no scale yet.
Layer makeLayer(double hintMin = Unset, double hintMax = Unset)
{
    Layer layer(TileSize);
    layer.setName(QStringLiteral("peruskartta"));
    layer.setTitle(QStringLiteral("Peruskartta"));
    layer.setEpsg(Epsg::EtrsTm35Fin);
    layer.setBounds(50000, 6600000, 760000, 7800000);
    // Hints are stored without choosing a scale, so scale and tile width are still 0 on return.
    // The zero tile width rows of tileCount and pixelOffset depend on that.
    layer.setScaleHintRange(hintMin, hintMax);
    return layer;
}

// A layer whose grid starts at (easting 100, northing 600) with tiles 50 units wide.
Layer smallGridLayer()
{
    Layer layer(TileSize);
    layer.setEpsg(Epsg::EtrsTm35Fin);
    layer.setBounds(100, 600, 1100, 1600);
    // Grid lines follow from the lower bounds and this width: eastings 100, 150, 200 and so on,
    // northings 600, 650, 700. The call also records the matching scale as a zoom step and fills
    // both unset hints.
    layer.setTileWidth(50);
    return layer;
}

} // namespace

// Qt Test runs the private slots in order of declaration. A slot named X_data fills a table, and X
// then runs once per row of it. The class has no fields: each test builds its own layers, so the
// running layer id is the state that carries over from one test to the next.
class TestLayer : public QObject
{
    Q_OBJECT

private slots:
    void scaleConstants();
    void roundings_data();
    void roundings();

    void defaultLayerTakesNoId();
    void copyTakesNewIdAndNoSteps();
    void assignmentKeepsOwnSteps();
    void selfAssignmentKeepsId();
    void setEpsg_data();
    void setEpsg();
    void containsIsStrict_data();
    void containsIsStrict();

    void hintRange();
    void scaleHintInRange_data();
    void scaleHintInRange();
    void tileWidths_data();
    void tileWidths();

    void setScale_data();
    void setScale();
    void setScales_data();
    void setScales();
    void addTileWidth();
    void setTileWidth();
    void setLargestScale_data();
    void setLargestScale();
    void initScaleFromHints();
    void initScaleFromBounds_data();
    void initScaleFromBounds();
    void initScaleKeepsChosenScale();

    void zoom_data();
    void zoom();
    void zoomWalksThroughSteps();

    void snapAndTileBox_data();
    void snapAndTileBox();
    void tileCount_data();
    void tileCount();
    void pixelOffset_data();
    void pixelOffset();
};

void TestLayer::scaleConstants()
{
    // The literal, not the exact quarter of pi: stored widths and scales depend on it.
    QVERIFY(Cos45 == std::cos(0.7853981634));
    // The literal is about 2.6e-12 above a quarter of pi, which moves the cosine by about 1.8e-12.
    // That is thousands of times the spacing of doubles here, so the exact comparison tells the
    // two apart.
    QVERIFY(Cos45 != std::cos(M_PI / 4));
}

void TestLayer::roundings_data()
{
    // Values streamed into a row must have exactly the type of their column, or the run fails.
    // Hence 8.0 and not 8 for a double column.
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("rounded6");
    QTest::addColumn<double>("rounded10");

    QTest::newRow("tile width of scale 1") << 181.01933598329427 << 181.019336 << 181.0193359833;
    QTest::newRow("third") << 1.0 / 3.0 << 0.333333 << 0.3333333333;
    // The excess of 4.9e-7 is under half of the sixth decimal, so six decimals give -2. It ends at
    // the eighth decimal, so ten decimals keep it.
    QTest::newRow("negative") << -2.00000049 << -2.0 << -2.00000049;
    QTest::newRow("noise above a whole number") << 8.00000000004 << 8.0 << 8.0;
    QTest::newRow("below the last decimal") << 4e-7 << 0.0 << 4e-7;
    // Doubles of this size are about 9.3e-10 apart, coarser than the tenth decimal, so round10 has
    // nothing to remove and must give the value back.
    QTest::newRow("large easting") << 7234567.12345678 << 7234567.123457 << 7234567.12345678;
}

void TestLayer::roundings()
{
    // QFETCH looks a column up by the variable's name, so the name and type here must match
    // addColumn in the data slot.
    QFETCH(double, value);
    QFETCH(double, rounded6);
    QFETCH(double, rounded10);

    // QCOMPARE allows a relative difference of about 1e-12 between doubles. Tests that need the
    // exact bits use QVERIFY with == instead.
    QCOMPARE(round6(value), rounded6);
    QCOMPARE(round10(value), rounded10);
}

void TestLayer::defaultLayerTakesNoId()
{
    const Layer before(TileSize);
    // Built between two numbered layers on purpose: if the default constructor used up an id, the
    // ids around it would differ by 2.
    const Layer invalid;
    const Layer after(TileSize);

    QCOMPARE(invalid.id(), 0);
    // Holds only while no other numbered layer is created between the two, since ids come from one
    // running count.
    QCOMPARE(after.id(), before.id() + 1);
    QCOMPARE(invalid.epsg(), 0);
    QVERIFY(!invalid.isValid());
    QCOMPARE(invalid.scaleHintMin(), Unset);
    QCOMPARE(invalid.scaleHintMax(), Unset);
    QCOMPARE(invalid.scale(), 0.0);
    QVERIFY(invalid.scales().isEmpty());
}

void TestLayer::copyTakesNewIdAndNoSteps()
{
    Layer source = makeLayer(1, 8);
    source.setScales({ 1, 2, 4 });
    // Must come after the hints are set, because setScale refuses a scale outside them. The step
    // list plays no part in that check.
    QVERIFY(source.setScale(2));
    source.setTransparent(true);
    source.setImageFormat(QStringLiteral("image/png"));

    const Layer copy(source);

    QVERIFY(copy.id() > source.id());
    // The copy has a chosen scale of 2 but no steps to zoom through; whoever needs zooming on a
    // copy has to call setScales on it again.
    QVERIFY(copy.scales().isEmpty());
    QCOMPARE(copy.name(), source.name());
    QCOMPARE(copy.title(), source.title());
    QCOMPARE(copy.imageFormat(), source.imageFormat());
    QCOMPARE(copy.epsg(), source.epsg());
    QCOMPARE(copy.tileSize(), TileSize);
    QCOMPARE(copy.minx(), source.minx());
    QCOMPARE(copy.miny(), source.miny());
    QCOMPARE(copy.maxx(), source.maxx());
    QCOMPARE(copy.maxy(), source.maxy());
    QCOMPARE(copy.boundingBox(), source.boundingBox());
    QCOMPARE(copy.scaleHintMin(), 1.0);
    QCOMPARE(copy.scaleHintMax(), 8.0);
    QCOMPARE(copy.scale(), 2.0);
    QCOMPARE(copy.tileWidth(), source.tileWidth());
    QVERIFY(copy.transparent());
    // Guards against the copy taking the list away from its source.
    QCOMPARE(source.scales(), QList<double>({ 1, 2, 4 }));
}

void TestLayer::assignmentKeepsOwnSteps()
{
    Layer source = makeLayer(1, 8);
    source.setName(QStringLiteral("taustakartta"));
    source.setScales({ 8 });
    QVERIFY(source.setScale(8));
    Layer target = makeLayer(1, 4);
    target.setScales({ 1, 2, 4 });
    const int oldTargetId = target.id();

    // Everything but the id and the steps comes from the source. The target gets a fresh id, equal
    // neither to its old one nor to the source's, so anything keyed by the old id no longer
    // matches it.
    target = source;

    QVERIFY(target.id() != oldTargetId);
    QVERIFY(target.id() != source.id());
    // The kept steps need not fit the values taken over: the scale is now 8, which is not among 1,
    // 2 and 4.
    QCOMPARE(target.scales(), QList<double>({ 1, 2, 4 }));
    QCOMPARE(target.name(), QStringLiteral("taustakartta"));
    QCOMPARE(target.scaleHintMax(), 8.0);
    QCOMPARE(target.scale(), 8.0);
    QCOMPARE(target.tileWidth(), source.tileWidth());
}

void TestLayer::selfAssignmentKeepsId()
{
    Layer layer = makeLayer(1, 4);
    layer.setScales({ 1, 2, 4 });
    const int id = layer.id();
    // Assigning through a reference avoids the compiler warning for a plain layer = layer while
    // still reaching the operator with the object itself.
    const Layer &alias = layer;

    layer = alias;

    // An ordinary assignment hands out a new id, so an unchanged one shows that self-assignment
    // returns before doing any work.
    QCOMPARE(layer.id(), id);
    QCOMPARE(layer.scales(), QList<double>({ 1, 2, 4 }));
}

void TestLayer::setEpsg_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("Swedish grid") << Epsg::Sweref99Tm << true;
    QTest::newRow("German grid") << Epsg::Dhdn << true;
    QTest::newRow("UTM 35N") << Epsg::Utm35N << true;
    QTest::newRow("spherical mercator") << Epsg::SphericalMercator << true;
    QTest::newRow("degrees") << Epsg::Degrees << false;
    QTest::newRow("display name only") << Epsg::EtrsTm35FinText << false;
    QTest::newRow("text form only") << Epsg::OziExplorer << false;
    QTest::newRow("web mercator name") << Epsg::WebMercator << false;
    // A plain number with no named constant; it must be turned down like the named codes that
    // cannot serve as a layer's grid.
    QTest::newRow("unknown code") << 4326 << false;
}

void TestLayer::setEpsg()
{
    QFETCH(int, code);
    QFETCH(bool, accepted);

    Layer layer = makeLayer();
    QCOMPARE(layer.setEpsg(code), accepted);
    // A refused code must leave the one from makeLayer in place, so the layer stays valid instead
    // of ending up without a grid.
    QCOMPARE(layer.epsg(), accepted ? code : Epsg::EtrsTm35Fin);
    QVERIFY(layer.isValid());
}

void TestLayer::containsIsStrict_data()
{
    QTest::addColumn<double>("west");
    QTest::addColumn<double>("south");
    QTest::addColumn<bool>("inside");

    // Offsets of the layer's west and south bounds from the point, in metres.
    QTest::newRow("inside") << -500.0 << -500.0 << true;
    QTest::newRow("on the west bound") << 0.0 << -500.0 << false;
    // The west bound lies 1000 m west of the point and the box is 1000 m wide, so the east bound
    // falls on the point's own easting.
    QTest::newRow("on the east bound") << -1000.0 << -500.0 << false;
    QTest::newRow("on the south bound") << -500.0 << 0.0 << false;
    QTest::newRow("on the north bound") << -500.0 << -1000.0 << false;
    // Positive offsets put the bound beyond the point: the west bound is 1 m east of it.
    QTest::newRow("west of the bounds") << 1.0 << -500.0 << false;
}

void TestLayer::containsIsStrict()
{
    QFETCH(double, west);
    QFETCH(double, south);
    QFETCH(bool, inside);

    const GeoCoordinate point(61.5, 23.75);
    const ProjectedPoint p = point.toProjected(Epsg::EtrsTm35Fin);
    Layer layer(TileSize);
    // Has to match the grid used for p above, since contains compares the projected point with
    // bounds given in the layer's own grid.
    layer.setEpsg(Epsg::EtrsTm35Fin);
    // Bounds 1000 units wide built from the point's own projection, so "on a bound" is exact.
    layer.setBounds(p.easting + west, p.northing + south, p.easting + west + 1000,
                    p.northing + south + 1000);

    QCOMPARE(layer.contains(point), inside);
}

void TestLayer::hintRange()
{
    Layer layer = makeLayer();
    // Hints are rounded to ten decimals on the way in: the excess of 4e-11 is below half of the
    // last one, so exactly 1 is stored.
    layer.setScaleHintRange(1.00000000004, 8);
    QCOMPARE(layer.scaleHintMin(), 1.0);

    // Extending only widens the range: 3 is above the minimum of 1 and is ignored, while 0.5 below
    // replaces it. The maximum works the other way round.
    layer.extendScaleHintMin(3);
    QCOMPARE(layer.scaleHintMin(), 1.0);
    layer.extendScaleHintMin(0.5);
    QCOMPARE(layer.scaleHintMin(), 0.5);
    layer.extendScaleHintMax(4);
    QCOMPARE(layer.scaleHintMax(), 8.0);
    layer.extendScaleHintMax(16.00000000004);
    QCOMPARE(layer.scaleHintMax(), 16.0);

    // Unset stays unset for a minimum (nothing is below -1) but not for a maximum.
    Layer unset = makeLayer();
    unset.extendScaleHintMin(2);
    QCOMPARE(unset.scaleHintMin(), Unset);
    unset.extendScaleHintMax(2);
    QCOMPARE(unset.scaleHintMax(), 2.0);
}

void TestLayer::scaleHintInRange_data()
{
    QTest::addColumn<double>("scale");
    QTest::addColumn<bool>("inRange");

    // Hints 1 and 8.
    QTest::newRow("between") << 5.0 << true;
    QTest::newRow("less than 1 below the minimum") << 0.5 << true;
    QTest::newRow("just above the maximum") << 8.00005 << true;
    QTest::newRow("less than 1 above the maximum") << 8.9 << true;
    // The tolerance of 1 is exclusive at both ends: 1 - 1 = 0 and 8 + 1 = 9 are already out. This
    // is looser than setScale, which refuses 8.001 for the same hints.
    QTest::newRow("1 below the minimum") << 0.0 << false;
    QTest::newRow("1 above the maximum") << 9.0 << false;
    // Comparisons with NaN are false, so a check written as "not below and not above" would let it
    // in.
    QTest::newRow("not a number") << NaN << false;
}

void TestLayer::scaleHintInRange()
{
    QFETCH(double, scale);
    QFETCH(bool, inRange);

    QCOMPARE(makeLayer(1, 8).scaleHintInRange(scale), inRange);
}

void TestLayer::tileWidths_data()
{
    QTest::addColumn<double>("hintMin");
    QTest::addColumn<double>("hintMax");
    QTest::addColumn<QList<double>>("widths");

    // Scale 1 is 181.019336 wide, cut to 181 and then doubled. The next doubling, 1448, is left
    // out although scale 8 is 1448.154688 wide, so the upper end is compared as a whole number and
    // is exclusive.
    QTest::newRow("hints 1 and 8") << 1.0 << 8.0 << QList<double> { 181, 362, 724 };
    QTest::newRow("maximum width just above a doubling")
        << 1.0 << 8.01 << QList<double> { 181, 362, 724, 1448 };
    // A single width has no doubling to do, so 2 * 181.019336 comes back with its decimals instead
    // of as 362.
    QTest::newRow("equal hints keep the fraction") << 2.0 << 2.0 << QList<double> { 362.038672 };
    QTest::newRow("unset minimum") << Unset << 8.0 << QList<double>();
    QTest::newRow("unset maximum") << 1.0 << Unset << QList<double>();
    QTest::newRow("inverted hints") << 8.0 << 1.0 << QList<double>();
    // Doubling 0 would never get anywhere, so the start is raised to 1. The list stops at 128, as
    // 256 exceeds the 181 of scale 1.
    QTest::newRow("minimum 0 starts at 1")
        << 0.0 << 1.0 << QList<double> { 1, 2, 4, 8, 16, 32, 64, 128 };
    QTest::newRow("tiny minimum starts at 1")
        << 0.001 << 1.0 << QList<double> { 1, 2, 4, 8, 16, 32, 64, 128 };
    QTest::newRow("negative minimum starts at 1")
        << -0.5 << 1.0 << QList<double> { 1, 2, 4, 8, 16, 32, 64, 128 };
    // The powers 2^0 to 2^63. Scale 1e30 would allow more doublings, so this row pins the cap on
    // the length of the list.
    QList<double> doublings;
    for (int i = 0; i < 64; ++i)
        doublings.append(std::ldexp(1.0, i));
    QTest::newRow("huge range ends after 64 widths") << 0.0 << 1e30 << doublings;
}

void TestLayer::tileWidths()
{
    QFETCH(double, hintMin);
    QFETCH(double, hintMax);
    QFETCH(QList<double>, widths);

    QCOMPARE(makeLayer(hintMin, hintMax).tileWidths(), widths);
}

void TestLayer::setScale_data()
{
    QTest::addColumn<double>("hintMin");
    QTest::addColumn<double>("hintMax");
    QTest::addColumn<double>("scale");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<double>("tileWidth");

    QTest::newRow("minimum") << 1.0 << 8.0 << 1.0 << true << 181.019336;
    QTest::newRow("maximum") << 1.0 << 8.0 << 8.0 << true << 1448.154688;
    QTest::newRow("not a step") << 1.0 << 8.0 << 2.5 << true << 452.54834;
    // Rounding to ten decimals comes before the range check; otherwise this value would be refused
    // for being 4e-11 too large.
    QTest::newRow("rounds onto the maximum") << 1.0 << 8.0 << 8.00000000004 << true << 1448.154688;
    QTest::newRow("above the maximum") << 1.0 << 8.0 << 8.001 << false << 0.0;
    QTest::newRow("below the minimum") << 1.0 << 8.0 << 0.999 << false << 0.0;
    QTest::newRow("unset maximum") << 1.0 << Unset << 5.0 << false << 0.0;
    QTest::newRow("unset minimum") << Unset << 8.0 << 5.0 << true << 905.09668;
    QTest::newRow("zero") << Unset << 8.0 << 0.0 << false << 0.0;
    // -0.5 is above the unset minimum of -1 and below 8, so the hints alone would admit it. A
    // separate check for positive scales has to refuse it, as a negative scale would give a
    // negative tile width.
    QTest::newRow("negative within an unset minimum") << Unset << 8.0 << -0.5 << false << 0.0;
    QTest::newRow("not a number") << Unset << 8.0 << NaN << false << 0.0;
    QTest::newRow("minus infinity") << Unset << 8.0 << -Inf << false << 0.0;
}

void TestLayer::setScale()
{
    QFETCH(double, hintMin);
    QFETCH(double, hintMax);
    QFETCH(double, scale);
    QFETCH(bool, accepted);
    QFETCH(double, tileWidth);

    Layer layer = makeLayer(hintMin, hintMax);
    QCOMPARE(layer.setScale(scale), accepted);
    // A refused scale leaves the layer as it was, here at the initial 0.
    QCOMPARE(layer.scale(), accepted ? round10(scale) : 0.0);
    QCOMPARE(layer.tileWidth(), tileWidth);
    // Choosing a scale does not add it to the steps, unlike setTileWidth.
    QVERIFY(layer.scales().isEmpty());
}

void TestLayer::setScales_data()
{
    QTest::addColumn<QList<double>>("ownSteps");
    QTest::addColumn<double>("scale");
    QTest::addColumn<QList<double>>("list");
    QTest::addColumn<QList<double>>("steps");

    using L = QList<double>;
    QTest::newRow("list is sorted") << L() << 2.0 << L { 4, 1, 2 } << L { 1, 2, 4 };
    QTest::newRow("list replaces own steps") << L { 1, 2 } << 2.0 << L { 3 } << L { 3 };
    QTest::newRow("empty list gives the current scale") << L() << 2.0 << L() << L { 2 };
    // A list holding just 0 counts as empty, but only while the layer has no steps of its own; the
    // last row shows a 0 being stored once it has.
    QTest::newRow("list of 0 gives the current scale") << L() << 2.0 << L { 0 } << L { 2 };
    QTest::newRow("empty list without a scale") << L() << 0.0 << L() << L();
    // The fallback to the current scale needs a layer without steps. Here the old list 1, 2 is
    // dropped and nothing takes its place, although a scale is chosen.
    QTest::newRow("empty list drops own steps") << L { 1, 2 } << 2.0 << L() << L();
    QTest::newRow("leading 0 kept with own steps") << L { 1, 2 } << 2.0 << L { 0, 3 } << L { 0, 3 };
}

void TestLayer::setScales()
{
    QFETCH(QList<double>, ownSteps);
    QFETCH(double, scale);
    QFETCH(QList<double>, list);
    QFETCH(QList<double>, steps);

    Layer layer = makeLayer(1, 4);
    if (!ownSteps.isEmpty())
        layer.setScales(ownSteps);
    // 0 stands for "no scale chosen". setScale would refuse it, so the call is skipped.
    if (scale != 0.0)
        QVERIFY(layer.setScale(scale));

    QVERIFY(layer.setScales(list));
    QCOMPARE(layer.scales(), steps);
    // Replacing the steps leaves the current scale alone, even when it is not in the new list, as
    // with scale 2 and the list { 3 }.
    QCOMPARE(layer.scale(), scale);
}

void TestLayer::addTileWidth()
{
    const double scaleOf200 = 1.1048543456;

    // With both hints unset only the maximum takes the scale.
    Layer layer = makeLayer();
    layer.addTileWidth(200);
    // Adding the same width twice gives the same rounded scale, which must appear only once.
    layer.addTileWidth(200);
    QCOMPARE(layer.scales(), QList<double>({ scaleOf200 }));
    QCOMPARE(layer.scaleHintMin(), Unset);
    QCOMPARE(layer.scaleHintMax(), scaleOf200);
    QCOMPARE(layer.scale(), 0.0);
    QCOMPARE(layer.tileWidth(), 0.0);

    Layer hinted = makeLayer(1, 2);
    QVERIFY(hinted.setScale(2));
    // Added out of order on purpose: the list must come out sorted, and scales 0.55 and 2.21 must
    // push the hints out from 1 and 2.
    hinted.addTileWidth(400);
    hinted.addTileWidth(100);
    hinted.addTileWidth(200);
    QCOMPARE(hinted.scales(), QList<double>({ 0.5524271728, scaleOf200, 2.2097086912 }));
    QCOMPARE(hinted.scaleHintMin(), 0.5524271728);
    QCOMPARE(hinted.scaleHintMax(), 2.2097086912);
    // addTileWidth only offers a further step; the current scale and width stay as chosen.
    QCOMPARE(hinted.scale(), 2.0);
    QCOMPARE(hinted.tileWidth(), 362.038672);
}

void TestLayer::setTileWidth()
{
    const double scaleOf200 = 1.1048543456;

    // Unset hints take the scale; the width itself stays unrounded.
    Layer layer = makeLayer();
    QVERIFY(layer.setTileWidth(200));
    // The second call finds its scale already in the list and must not add it again.
    QVERIFY(layer.setTileWidth(200));
    QCOMPARE(layer.scale(), scaleOf200);
    QVERIFY(layer.tileWidth() == 200.0);
    QCOMPARE(layer.scales(), QList<double>({ scaleOf200 }));
    QCOMPARE(layer.scaleHintMin(), scaleOf200);
    QCOMPARE(layer.scaleHintMax(), scaleOf200);

    // Set hints stay, even when the width lies outside them.
    Layer hinted = makeLayer(2, 4);
    QVERIFY(hinted.setTileWidth(200));
    QVERIFY(hinted.tileWidth() == 200.0);
    QCOMPARE(hinted.scaleHintMin(), 2.0);
    QCOMPARE(hinted.scaleHintMax(), 4.0);
    QCOMPARE(hinted.scales(), QList<double>({ scaleOf200 }));
}

void TestLayer::setLargestScale_data()
{
    QTest::addColumn<double>("hintMax");
    QTest::addColumn<QList<double>>("steps");
    QTest::addColumn<double>("scale");
    QTest::addColumn<double>("tileWidth");

    // Hint minimum 1; the layer starts at scale 2.
    QTest::newRow("largest step within the hints")
        << 8.0 << QList<double> { 1, 2, 8 } << 8.0 << 1448.154688;
    QTest::newRow("largest step above the hints")
        << 4.0 << QList<double> { 1, 2, 8 } << 2.0 << 362.038672;
    QTest::newRow("no steps") << 8.0 << QList<double>() << 2.0 << 362.038672;
}

void TestLayer::setLargestScale()
{
    QFETCH(double, hintMax);
    QFETCH(QList<double>, steps);
    QFETCH(double, scale);
    QFETCH(double, tileWidth);

    Layer layer = makeLayer(1, hintMax);
    // Steps go in before the scale. With the scale already at 2, an empty list would be filled
    // with 2 and the "no steps" row would no longer test an empty list.
    layer.setScales(steps);
    QVERIFY(layer.setScale(2));

    layer.setLargestScale();
    QCOMPARE(layer.scale(), scale);
    QCOMPARE(layer.tileWidth(), tileWidth);
}

void TestLayer::initScaleFromHints()
{
    Layer layer = makeLayer(1, 4);
    layer.initScale();

    // With both hints set, the middle of the range is taken: (1 + 4) / 2 = 2.5, and 2.5 *
    // 181.019336 gives a width of 452.54834.
    QCOMPARE(layer.scale(), 2.5);
    QCOMPARE(layer.tileWidth(), 452.54834);
    QVERIFY(layer.scales().isEmpty());
    QCOMPARE(layer.scaleHintMin(), 1.0);
    QCOMPARE(layer.scaleHintMax(), 4.0);
}

void TestLayer::initScaleFromBounds_data()
{
    QTest::addColumn<double>("hintMin");
    QTest::addColumn<double>("hintMax");
    QTest::addColumn<double>("width");
    QTest::addColumn<bool>("chosen");
    QTest::addColumn<double>("newHintMax");

    const double scaleOf200 = 1.1048543456;
    // The bounds span `width` metres east-west; a quarter of that is the first tile width.
    QTest::newRow("no hints") << Unset << Unset << 800.0 << true << scaleOf200;
    QTest::newRow("set maximum stays") << Unset << 10.0 << 800.0 << true << 10.0;
    // One missing hint is enough to fall back to the bounds. The minimum is then reset to 0 even
    // though 5 was set, since the first scale of about 1.1 would lie below it.
    QTest::newRow("set minimum becomes 0") << 5.0 << Unset << 800.0 << true << scaleOf200;
    QTest::newRow("bounds without width") << Unset << Unset << 0.0 << false << Unset;
    QTest::newRow("inverted bounds") << Unset << Unset << -800.0 << false << Unset;
    // 400000 + 1e-9 still differs from 400000 as a double, so the bounds do have a width. A
    // quarter of it gives a scale near 1.4e-12, which rounds to 0 and cannot be used.
    QTest::newRow("width rounding to scale 0") << Unset << Unset << 1e-9 << false << Unset;
}

void TestLayer::initScaleFromBounds()
{
    QFETCH(double, hintMin);
    QFETCH(double, hintMax);
    QFETCH(double, width);
    QFETCH(bool, chosen);
    QFETCH(double, newHintMax);

    Layer layer = makeLayer(hintMin, hintMax);
    layer.setBounds(400000, 7000000, 400000 + width, 7001000);
    layer.initScale();

    if (chosen) {
        QCOMPARE(layer.scale(), 1.1048543456);
        // 800 / 4 = 200 is kept as the width itself, not worked out again from the rounded scale.
        QVERIFY(layer.tileWidth() == 200.0);
        QCOMPARE(layer.scales(), QList<double>({ 1.1048543456 }));
        QCOMPARE(layer.scaleHintMin(), 0.0);
    } else {
        QCOMPARE(layer.scale(), 0.0);
        QCOMPARE(layer.tileWidth(), 0.0);
        QVERIFY(layer.scales().isEmpty());
        QCOMPARE(layer.scaleHintMin(), hintMin);
    }
    QCOMPARE(layer.scaleHintMax(), newHintMax);
}

void TestLayer::initScaleKeepsChosenScale()
{
    Layer layer = makeLayer(1, 4);
    // 3 differs from the midpoint 2.5 that initScale would pick, so an overwrite would show.
    QVERIFY(layer.setScale(3));
    layer.initScale();
    QCOMPARE(layer.scale(), 3.0);

    Layer unhinted = makeLayer();
    // Fills both hints as well. Without the check for a chosen scale, initScale could move the
    // width; a quarter of the 710000 m wide bounds would be 177500.
    QVERIFY(unhinted.setTileWidth(500));
    unhinted.initScale();
    QVERIFY(unhinted.tileWidth() == 500.0);
    QCOMPARE(unhinted.scales().size(), 1);
}

void TestLayer::zoom_data()
{
    QTest::addColumn<double>("hintMin");
    QTest::addColumn<double>("hintMax");
    QTest::addColumn<QList<double>>("steps");
    QTest::addColumn<double>("start");
    QTest::addColumn<bool>("canIn");
    QTest::addColumn<bool>("canOut");
    QTest::addColumn<bool>("in");
    QTest::addColumn<double>("ratio");
    QTest::addColumn<double>("scale");

    using L = QList<double>;
    QTest::newRow("in from the middle step")
        << 1.0 << 4.0 << L { 1, 2, 4 } << 2.0 << true << true << true << 2.0 << 1.0;
    QTest::newRow("out from the middle step")
        << 1.0 << 4.0 << L { 1, 2, 4 } << 2.0 << true << true << false << 0.5 << 4.0;
    QTest::newRow("out from the largest step")
        << 1.0 << 4.0 << L { 1, 2, 4 } << 4.0 << true << false << false << 1.0 << 4.0;
    QTest::newRow("in from the smallest step")
        << 1.0 << 4.0 << L { 1, 2, 4 } << 1.0 << false << true << true << 1.0 << 1.0;
    // Zooming starts from the step that equals the current scale. 3 matches none of them, so both
    // directions are refused and the scale stays put.
    QTest::newRow("in from a scale between steps")
        << 1.0 << 4.0 << L { 1, 2, 4 } << 3.0 << false << false << true << 1.0 << 3.0;
    QTest::newRow("out from a scale between steps")
        << 1.0 << 4.0 << L { 1, 2, 4 } << 3.0 << false << false << false << 1.0 << 3.0;
    QTest::newRow("unset minimum cannot zoom in")
        << Unset << 4.0 << L { 1, 2, 4 } << 2.0 << false << true << false << 0.5 << 4.0;
    // canZoomOut looks for a next step and still says true, but 8 is above the maximum of 4, so
    // the move is refused and the ratio is 1. A true answer does not promise a change.
    QTest::newRow("out to a step above the hints")
        << 1.0 << 4.0 << L { 1, 2, 4, 8 } << 4.0 << true << true << false << 1.0 << 4.0;
    QTest::newRow("in to a step below the hints")
        << 2.0 << 4.0 << L { 1, 2, 4 } << 2.0 << true << true << true << 1.0 << 2.0;
    QTest::newRow("in by a third")
        << 1.0 << 9.0 << L { 1, 3, 9 } << 3.0 << true << true << true << 3.0 << 1.0;
    QTest::newRow("out by a third")
        << 1.0 << 9.0 << L { 1, 3, 9 } << 3.0 << true << true << false << 1.0 / 3.0 << 9.0;
    // 2 is found at the step 2.0005 because they differ by less than 0.001, so zooming out goes on
    // to 4 instead of failing as between steps.
    QTest::newRow("step within a thousandth")
        << 1.0 << 4.0 << L { 1, 2.0005, 4 } << 2.0 << true << true << false << 0.5 << 4.0;
}

void TestLayer::zoom()
{
    QFETCH(double, hintMin);
    QFETCH(double, hintMax);
    QFETCH(QList<double>, steps);
    QFETCH(double, start);
    QFETCH(bool, canIn);
    QFETCH(bool, canOut);
    QFETCH(bool, in);
    QFETCH(double, ratio);
    QFETCH(double, scale);

    Layer layer = makeLayer(hintMin, hintMax);
    layer.setScales(steps);
    QVERIFY(layer.setScale(start));
    QCOMPARE(layer.canZoomIn(), canIn);
    QCOMPARE(layer.canZoomOut(), canOut);

    // The predicted ratio has to be read before zooming, because the call changes the scale it is
    // computed from.
    const double predicted = in ? layer.zoomInRatio() : layer.zoomOutRatio();
    const double widthBefore = layer.tileWidth();
    const double result = in ? layer.zoomIn() : layer.zoomOut();

    QVERIFY2(result == predicted,
             qPrintable(QStringLiteral("zoomed %1, predicted %2")
                            .arg(result, 0, 'g', 17)
                            .arg(predicted, 0, 'g', 17)));
    // The ratio is taken from widths rounded to six decimals, so it can differ slightly from the
    // ratio of the scales. Against the widths themselves it must match exactly.
    QVERIFY(std::abs(result - ratio) < 1e-9);
    QCOMPARE(layer.scale(), scale);
    QCOMPARE(layer.tileWidth(), round6(scale * Cos45 * TileSize));
    QVERIFY(result == widthBefore / layer.tileWidth());
    QCOMPARE(layer.scales(), steps);
}

void TestLayer::zoomWalksThroughSteps()
{
    Layer layer = makeLayer(1, 8);
    layer.setScales({ 8, 1, 4, 2 });
    layer.setLargestScale();

    QList<double> ratios;
    // Ends only because canZoomIn turns false at the smallest step. The sorted list gives 8, 4, 2,
    // 1, which is three moves of ratio 2.
    while (layer.canZoomIn())
        ratios.append(layer.zoomIn());
    QCOMPARE(ratios, QList<double>({ 2, 2, 2 }));
    QCOMPARE(layer.scale(), 1.0);
    // At the end of the list zoomIn changes nothing and reports 1, so a caller multiplying by the
    // ratio stays correct.
    QCOMPARE(layer.zoomIn(), 1.0);

    ratios.clear();
    while (layer.canZoomOut())
        ratios.append(layer.zoomOut());
    QCOMPARE(ratios, QList<double>({ 0.5, 0.5, 0.5 }));
    QCOMPARE(layer.scale(), 8.0);
}

void TestLayer::snapAndTileBox_data()
{
    QTest::addColumn<double>("northing");
    QTest::addColumn<double>("easting");
    QTest::addColumn<double>("south");
    QTest::addColumn<double>("west");

    // The grid starts at easting 100, northing 600 and has a mesh of 50.
    QTest::newRow("inside the first tile") << 625.0 << 149.9 << 600.0 << 100.0;
    QTest::newRow("on the grid origin") << 600.0 << 100.0 << 600.0 << 100.0;
    QTest::newRow("on a grid line goes east and north") << 650.0 << 150.0 << 650.0 << 150.0;
    QTest::newRow("just below a grid line") << 649.999 << 149.999 << 600.0 << 100.0;
    QTest::newRow("further tile") << 1010.0 << 333.0 << 1000.0 << 300.0;
    // Needs rounding down, not towards zero: (599 - 600) / 50 = -0.02 must become -1, giving 550,
    // and (51 - 100) / 50 = -0.98 also becomes -1, giving 50.
    QTest::newRow("south-west of the bounds") << 599.0 << 51.0 << 550.0 << 50.0;
}

void TestLayer::snapAndTileBox()
{
    QFETCH(double, northing);
    QFETCH(double, easting);
    QFETCH(double, south);
    QFETCH(double, west);

    const Layer layer = smallGridLayer();
    ProjectedPoint point { northing, easting };
    // Changes the point in place to the south-west corner of its tile.
    layer.snapToTileGrid(point);
    QCOMPARE(point.northing, south);
    QCOMPARE(point.easting, west);

    // The box's corners pass through the projection, so compare them to a millimetre.
    const BoundingBox box = layer.tileBoxAt(northing, easting);
    const ProjectedPoint lowerLeft = box.lowerLeft().toProjected(Epsg::EtrsTm35Fin);
    const ProjectedPoint upperRight = box.upperRight().toProjected(Epsg::EtrsTm35Fin);
    QVERIFY(std::abs(lowerLeft.northing - south) < 1e-3);
    QVERIFY(std::abs(lowerLeft.easting - west) < 1e-3);
    // The far corner is one mesh width on. A point on a grid line belongs to the tile north and
    // east of it, so neighbouring tiles share an edge but never a point's ownership.
    QVERIFY(std::abs(upperRight.northing - (south + 50)) < 1e-3);
    QVERIFY(std::abs(upperRight.easting - (west + 50)) < 1e-3);
}

void TestLayer::tileCount_data()
{
    QTest::addColumn<double>("tileWidth");
    QTest::addColumn<double>("east");
    QTest::addColumn<double>("north");
    QTest::addColumn<int>("count");

    // Half a tile of margin per axis.
    QTest::newRow("area of 2 by 3 tiles") << 1000.0 << 2000.0 << 3000.0 << 12;
    // 2.4 + 0.5 = 2.9 rounds up to 3 and 0.6 + 0.5 = 1.1 rounds up to 2, giving 6 tiles. In the
    // row above, 2.5 and 3.5 become 3 and 4.
    QTest::newRow("area of 2.4 by 0.6 tiles") << 1000.0 << 2400.0 << 600.0 << 6;
    QTest::newRow("one point") << 1000.0 << 0.0 << 0.0 << 1;
    QTest::newRow("zero tile width") << 0.0 << 2000.0 << 3000.0 << 0;
    // Without a tile width this would be 0 / 0, so the count has to be settled before dividing.
    QTest::newRow("zero tile width and one point") << 0.0 << 0.0 << 0.0 << 0;
}

void TestLayer::tileCount()
{
    QFETCH(double, tileWidth);
    QFETCH(double, east);
    QFETCH(double, north);
    QFETCH(int, count);

    Layer layer = makeLayer();
    if (tileWidth > 0)
        layer.setTileWidth(tileWidth);
    // This constructor takes the easting first, while ProjectedPoint lists the northing first.
    const GeoCoordinate lowerLeft(400000, 7000000, Epsg::EtrsTm35Fin);
    const GeoCoordinate upperRight(400000 + east, 7000000 + north, Epsg::EtrsTm35Fin);

    QCOMPARE(layer.tileCount(lowerLeft, upperRight), count);
}

void TestLayer::pixelOffset_data()
{
    QTest::addColumn<double>("tileWidth");
    QTest::addColumn<double>("east");
    QTest::addColumn<double>("north");
    QTest::addColumn<QPoint>("offset");

    // With a tile width of 256 a pixel is one unit; `east` and `north` move `to` from `from`.
    QTest::newRow("half a pixel east") << 256.0 << 0.5 << 0.0 << QPoint(1, 0);
    // Halves round away from zero on both sides. Adding 0.5 and rounding down would give 0 here
    // and make panning west differ from panning east.
    QTest::newRow("half a pixel west") << 256.0 << -0.5 << 0.0 << QPoint(-1, 0);
    QTest::newRow("less than half a pixel") << 256.0 << 0.49 << -0.49 << QPoint(0, 0);
    QTest::newRow("north gives negative y") << 256.0 << 0.0 << 10.0 << QPoint(0, -10);
    QTest::newRow("half a pixel south") << 256.0 << 0.0 << -0.5 << QPoint(0, 1);
    QTest::newRow("half a pixel north") << 256.0 << 0.0 << 0.5 << QPoint(0, -1);
    // 256 pixels over 128 units is 2 pixels a unit, so 1.25 becomes 2.5 and rounds to 3. y is 3
    // too, because screen y grows southwards and the northing falls.
    QTest::newRow("two pixels a unit") << 128.0 << 1.25 << -1.25 << QPoint(3, 3);
    QTest::newRow("zero tile width") << 0.0 << 10.0 << 10.0 << QPoint(0, 0);
}

void TestLayer::pixelOffset()
{
    QFETCH(double, tileWidth);
    QFETCH(double, east);
    QFETCH(double, north);
    QFETCH(QPoint, offset);

    Layer layer = makeLayer();
    // Skipped for 0 so that the layer keeps its initial width of 0, for which the offset must be
    // (0, 0) rather than the result of a division by zero.
    if (tileWidth > 0)
        layer.setTileWidth(tileWidth);
    const ProjectedPoint from { 7000000, 400000 };
    const ProjectedPoint to { from.northing + north, from.easting + east };

    QCOMPARE(layer.pixelOffset(from, to), offset);
}

// Starts a QCoreApplication without GUI support, so the tests run on machines with no display. The
// moc include below is needed because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestLayer)
#include "tst_layer.moc"
