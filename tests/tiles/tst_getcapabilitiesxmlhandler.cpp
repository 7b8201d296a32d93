/*
 * Feeds WMS capabilities documents to GetCapabilitiesXMLHandler and compares the layers it hands
 * back with expected ones. The row helpers put together a document, the result parse() should give
 * and a list of ExpectedLayer; both sides then go through describe(), so a row passes when the two
 * lists of text lines are equal, order included. Boxes given only in degrees have a test of their
 * own, which takes the expected grid box from the cs2cs program and compares within a tolerance.
 * Layers taken from the handler belong to the test, which deletes them through a scope guard.
 */
#include "geo/coordinatesystem.h"
#include "geo/layer.h"
#include "geo/scales.h"
#include "tiles/getcapabilitiesxmlhandler.h"

#include <QtTest>

#include <cmath>

// What one parsed layer should look like.
struct ExpectedLayer
{
    // Text as it should come out of the reader, with entities resolved; the reader is expected to
    // trim the name but not the title.
    QString name;
    QString title;
    // The grid the layer's bounds are in. A server's EPSG:3857 is expected here as 900913, with
    // 3857 kept in requestEpsg.
    int epsg = 0;
    // Bounds are easting first, also in the rows whose document writes northing first.
    double minx = 0.0;
    double miny = 0.0;
    double maxx = 0.0;
    double maxy = 0.0;
    double hintMin = Layer::UnsetHint;
    double hintMax = Layer::UnsetHint;
    // Empty when the layer is read before any GetMap format is known.
    QString format;
    // The code GetMap names, when not the grid's own.
    int requestEpsg = 0;
};
// Lets the list travel in a QVariant, which addColumn and QFETCH need. The macro specialises a Qt
// template, so it has to stand at global scope and after the complete struct; that is why
// ExpectedLayer is outside the unnamed namespace.
Q_DECLARE_METATYPE(QList<ExpectedLayer>)

namespace {

// Used twice: to work out the expected hint of a layer without hints, and to check the tile size
// of each parsed layer.
constexpr int TileSize = 256;
// The format pngCapabilities() offers, and so the default of the expected layers below.
const QString Png = QStringLiteral("image/png");

// West, south, east, north. The values are given by position in braces, so the order of the fields
// matters to each row that writes a box.
struct Bounds
{
    double minx;
    double miny;
    double maxx;
    double maxy;
};

// Easting 100-200 km, northing 6600-6700 km in the Finnish grid.
constexpr Bounds Finland = { 100000, 6600000, 200000, 6700000 };

// Builds an expected layer with both hints given; the other builders start from it.
ExpectedLayer layer(const char *name, const char *title, int epsg, Bounds bounds, double hintMin,
                    double hintMax, const QString &format = Png)
{
    // The values fill the struct in the order its fields are declared. requestEpsg is last and
    // left out, so it stays 0, which describe() reads as the grid's own code.
    return { QString::fromUtf8(name),
             QString::fromUtf8(title),
             epsg,
             bounds.minx,
             bounds.miny,
             bounds.maxx,
             bounds.maxy,
             hintMin,
             hintMax,
             format };
}

// A layer without hints gets them from its first scale, a quarter of its width.
ExpectedLayer unhintedLayer(const char *name, const char *title, int epsg, Bounds bounds,
                            const QString &format = Png)
{
    // For the box Finland the width is 200000 - 100000 = 100000, so a tile 25000 wide at 256
    // pixels gives the upper hint; the lower one is 0. A box twice as wide gives another hint, so
    // the hints also show which box the reader used.
    const double scale = scaleForTileWidth((bounds.maxx - bounds.minx) * 0.25, TileSize);
    return layer(name, title, epsg, bounds, 0.0, scale, format);
}

// The same layer, requested with another code for its grid.
ExpectedLayer askedAs(ExpectedLayer layer, int code)
{
    // The parameter is a copy, so one expected layer can serve both with and without another
    // request code.
    layer.requestEpsg = code;
    return layer;
}

// Turns a scale denominator into a ScaleHint value: the ground length of a pixel's diagonal, for
// the pixel of 0.28 mm that WMS 1.3.0 assumes. A denominator of 1000 makes a pixel 0.28 m wide and
// the hint about 0.396; 250000 gives about 98.995.
double hintOfDenominator(double denominator)
{
    // The square root of two takes the pixel's side to its diagonal.
    return round10(denominator * 0.00028 * std::sqrt(2.0));
}

// The starts of the documents as MapServer writes them: 1.1.1 with a DOCTYPE and an internal
// subset, 1.3.0 in a default namespace. The first is in plain literals, since moc misreads it
// as a raw string.
const char *const Prolog111 = "<?xml version='1.0' encoding=\"UTF-8\" standalone=\"no\" ?>\n"
                              "<!DOCTYPE WMT_MS_Capabilities SYSTEM "
                              "\"http://schemas.opengis.net/wms/1.1.1/WMS_MS_Capabilities.dtd\"\n"
                              " [\n <!ELEMENT VendorSpecificCapabilities EMPTY>\n ]>\n"
                              "<WMT_MS_Capabilities version=\"1.1.1\">";
const char *const Prolog130 = R"(<?xml version="1.0" encoding="UTF-8"?>
<WMS_Capabilities xmlns="http://www.opengis.net/wms" version="1.3.0">)";

// A capabilities document of the version around the content of its Capability element.
QByteArray capabilities(const char *version, const char *content)
{
    // Any version other than "1.3.0" gets the 1.1.1 prolog.
    const bool v130 = qstrcmp(version, "1.3.0") == 0;
    // The closing tag has to match the root element the prolog opened, or the document would not
    // be well formed and parse() would be expected to return false.
    const QByteArray end = v130 ? "</WMS_Capabilities>" : "</WMT_MS_Capabilities>";
    return QByteArray(v130 ? Prolog130 : Prolog111) + "\n<Capability>\n" + content
        + "\n</Capability>\n" + end + "\n";
}

// The same, with a GetMap part offering PNG before the given layers.
QByteArray pngCapabilities(const char *version, const char *layers)
{
    // The Request goes before the layers because a layer gets the format known when it is read.
    // The pointer from constData() stays valid until capabilities() has returned, since the
    // temporary array lives to the end of the full expression.
    return capabilities(
        version,
        QByteArray("<Request><GetMap><Format>image/png</Format></GetMap></Request>\n")
            .append(layers)
            .constData());
}

// Both list versions below format their numbers here, so equal values give equal text whichever
// side they come from.
QString describe(int epsg, int requestEpsg, double minx, double miny, double maxx, double maxy,
                 double hintMin, double hintMax)
{
    // Twelve significant digits show grid coordinates such as 6600000 in full and hide rounding
    // differences in the last digits of computed hints.
    const auto n = [](double value) { return QString::number(value, 'g', 12); };
    // A layer in 3067 with the box Finland and hints 1 to 64 reads "EPSG 3067 asked as 3067,
    // bounds 100000 6600000 200000 6700000, hints 1..64".
    return QStringLiteral("EPSG %1 asked as %2, bounds %3 %4 %5 %6, hints %7..%8")
        .arg(epsg)
        .arg(requestEpsg)
        .arg(n(minx), n(miny), n(maxx), n(maxy), n(hintMin), n(hintMax));
}

// One line per layer, so that a failure shows the whole layer that differs.
QStringList describe(const QList<Layer *> &layers)
{
    QStringList lines;
    for (const Layer *layer : layers) {
        // The square brackets make blanks at the ends visible in a failure, as in the title " A ".
        // All four texts go into one arg() call, so a percent sign in a name is not taken for a
        // place marker.
        lines << QStringLiteral("[%1] [%2] %3 [%4]")
                     .arg(layer->name(), layer->title(),
                          describe(layer->epsg(), layer->requestEpsg(), layer->minx(),
                                   layer->miny(), layer->maxx(), layer->maxy(),
                                   layer->scaleHintMin(), layer->scaleHintMax()),
                          layer->imageFormat());
    }
    return lines;
}

// Has to write exactly the same pattern as the version for parsed layers, because parse() compares
// the two results as text.
QStringList describe(const QList<ExpectedLayer> &layers)
{
    QStringList lines;
    for (const ExpectedLayer &layer : layers) {
        // A requestEpsg of 0 is replaced by the layer's own code here, so an ordinary 3067 layer
        // reads "asked as 3067", while one made by askedAs(mercator, 3857) reads "EPSG 900913
        // asked as 3857".
        lines << QStringLiteral("[%1] [%2] %3 [%4]")
                     .arg(layer.name, layer.title,
                          describe(layer.epsg, layer.requestEpsg ? layer.requestEpsg : layer.epsg,
                                   layer.minx, layer.miny, layer.maxx, layer.maxy, layer.hintMin,
                                   layer.hintMax),
                          layer.format);
    }
    return lines;
}

// The box in the grid around the edges of a box in degrees, from PROJ's cs2cs: 64 points along
// each edge, a superset of the points the reader projects.
bool cs2csBox(int epsg, QRectF degrees, Bounds *box, QString *error)
{
    // The edges are sampled, not just the corners, because a straight edge in degrees is curved in
    // the grid and can reach outside its corners.
    constexpr int Steps = 64;
    QByteArray input;
    // Runs to Steps inclusive, so that both ends of an edge are among the points; the corners come
    // twice, which does no harm to a minimum or maximum.
    for (int i = 0; i <= Steps; ++i) {
        // The width is a double, so the division keeps its fraction: from 26 with width 2, step 32
        // gives 27.
        const double longitude = degrees.left() + degrees.width() * i / Steps;
        // In a QRectF top() is the smaller y, which is the southern latitude here, and bottom()
        // the northern one: QRectF(26, 60, 2, 1) has top 60 and bottom 61.
        const double latitude = degrees.top() + degrees.height() * i / Steps;
        for (const QPointF &point :
             { QPointF(longitude, degrees.top()), QPointF(longitude, degrees.bottom()),
               QPointF(degrees.left(), latitude), QPointF(degrees.right(), latitude) })
            input += QByteArray::number(point.x(), 'f', 12) + ' '
                + QByteArray::number(point.y(), 'f', 12) + '\n';
    }
    // Six decimals, well below the 0.01 the test allows.
    QStringList arguments { QStringLiteral("-f"), QStringLiteral("%.6f") };
    // QProcess starts the program without a shell, so each parameter of the definition has to be
    // an argument of its own. The split keeps empty parts, so the definition must have single
    // blanks between its parameters.
    arguments += QString::fromLatin1(wgs84Definition).split(QLatin1Char(' '));
    arguments += QStringLiteral("+to");
    // What follows "+to" is the target system, so the points go in as degrees, longitude first,
    // and come out in the grid of the given code.
    arguments += QString::fromLatin1(projectionDefinition(epsg)).split(QLatin1Char(' '));
    QProcess cs2cs;
    cs2cs.start(QStringLiteral("cs2cs"), arguments);
    cs2cs.write(input);
    // Tells cs2cs that its input has ended. It reads until then, so without this the wait below
    // would run into its time limit.
    cs2cs.closeWriteChannel();
    // The wait, at most two minutes, also moves the data through the pipes, so no event loop is
    // needed. It returns false too when the program could not be started.
    if (!cs2cs.waitForFinished(120000) || cs2cs.exitCode() != 0) {
        *error = QStringLiteral("cs2cs failed (scripts/install-deps.sh installs it): ")
            + cs2cs.errorString() + QString::fromLocal8Bit(cs2cs.readAllStandardError());
        // The box is left as the caller passed it, so it may be used only after a true result.
        return false;
    }
    *box = { qInf(), qInf(), -qInf(), -qInf() };
    // The box starts inside out, with its minimums at plus infinity and its maximums at minus
    // infinity, so the first point sets all four sides and later ones can only widen it.
    for (const QByteArray &line : cs2cs.readAllStandardOutput().split('\n')) {
        // simplified() turns the tab between the coordinates into a blank, so one split separates
        // x, y and the height that follows them.
        const QList<QByteArray> values = line.simplified().split(' ');
        // Skips the empty piece after the last line break, which would otherwise have no second
        // value to read.
        if (values.size() < 2)
            continue;
        box->minx = std::min(box->minx, values.at(0).toDouble());
        box->maxx = std::max(box->maxx, values.at(0).toDouble());
        box->miny = std::min(box->miny, values.at(1).toDouble());
        box->maxy = std::max(box->maxy, values.at(1).toDouble());
    }
    return true;
}

} // namespace

// Qt Test runs the private slots as tests, and for a slot with a partner named with "_data" it
// calls that one first, then the test once for each row.
class TestGetCapabilitiesXMLHandler : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void layersAreHandedOverOnce();
    void boxFromDegrees_data();
    void boxFromDegrees();

private:
    // These stand under plain "private", not "private slots", so Qt Test does not run them as
    // tests. parse_data() calls them, and they rely on the columns it has added.
    void addLayerRows();
    void addBoundingBoxRows();
    void addFormatRows();
    void addTextRows();
    void addBrokenDocumentRows();
    void addAxisOrderRows();
    void addScaleRows();
    void addInheritanceRows();
    void addSphericalMercatorRows();
};

void TestGetCapabilitiesXMLHandler::parse_data()
{
    // Columns have to exist before the first row, and each row must stream its values in this
    // order and with these types: document, wellFormed, expected.
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<bool>("wellFormed");
    QTest::addColumn<QList<ExpectedLayer>>("expected");

    // The order of these calls only sets the order in which the rows run; no group depends on
    // another.
    addLayerRows();
    addBoundingBoxRows();
    addFormatRows();
    addTextRows();
    addBrokenDocumentRows();
    addAxisOrderRows();
    addScaleRows();
    addInheritanceRows();
    addSphericalMercatorRows();
}

void TestGetCapabilitiesXMLHandler::parse()
{
    // Name and type have to match those given to addColumn in parse_data().
    QFETCH(QByteArray, document);
    QFETCH(bool, wellFormed);
    QFETCH(QList<ExpectedLayer>, expected);

    GetCapabilitiesXMLHandler handler;
    // Broken documents are compared too: parse() has to return false there, and the layers read
    // before the break are still expected below.
    QCOMPARE(handler.parse(document), wellFormed);
    const QList<Layer *> layers = handler.takeLayers();
    // QCOMPARE and QVERIFY2 leave the function when they fail, so the layers are deleted by a
    // guard and not by a last statement. It is declared after the list it refers to and so runs
    // before the list is gone.
    const auto cleanup = qScopeGuard([&layers] { qDeleteAll(layers); });
    // On a difference Qt Test reports the index and both lines, which shows the whole layer.
    QCOMPARE(describe(layers), describe(expected));
    for (const Layer *layer : layers) {
        // Tile size and first scale are not in the text from describe(), so they are checked here
        // for each layer.
        QCOMPARE(layer->tileSize(), TileSize);
        QVERIFY2(layer->scale() > 0.0, "no first scale chosen");
    }
}

// Checks that takeLayers() empties the handler. The caller deletes what it has taken, so a second
// call giving the same pointers would lead to layers being deleted twice.
void TestGetCapabilitiesXMLHandler::layersAreHandedOverOnce()
{
    GetCapabilitiesXMLHandler handler;
    QVERIFY(handler.parse(pngCapabilities("1.1.1", R"(
        <Layer><Name>a</Name>
          <BoundingBox SRS="EPSG:3067" minx="100000" miny="6600000" maxx="200000" maxy="6700000"/>
        </Layer>)")));
    const QList<Layer *> layers = handler.takeLayers();
    const auto cleanup = qScopeGuard([&layers] { qDeleteAll(layers); });
    QCOMPARE(layers.size(), 1);
    QVERIFY(handler.takeLayers().isEmpty());
}

void TestGetCapabilitiesXMLHandler::boxFromDegrees_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<int>("epsg");
    QTest::addColumn<int>("requestEpsg");
    // The box of the document once more, as west, south, width and height, for cs2csBox(). The two
    // have to be kept equal by hand: minx 26, miny 60, maxx 28, maxy 61 is QRectF(26, 60, 2, 1).
    QTest::addColumn<QRectF>("degrees");

    // West 26, east 28 straddles the Finnish grid's central meridian: the south edge bends
    // below its corners.
    QTest::newRow("1.1.1 LatLonBoundingBox, Finnish grid") << pngCapabilities("1.1.1", R"(
        <Layer><Name>a</Name><SRS>EPSG:3067</SRS>
          <LatLonBoundingBox minx="26" miny="60" maxx="28" maxy="61"/>
        </Layer>)") << 3067 << 3067 << QRectF(26, 60, 2, 1);
    // The codes and the box stand on the parent, so the row also covers inheritance. CRS:84 is
    // named as well but must not give a second layer, since the test expects exactly one.
    QTest::newRow("1.3.0 EX_GeographicBoundingBox of the parent, Swedish grid")
        << pngCapabilities("1.3.0", R"(
        <Layer><CRS>EPSG:3006</CRS><CRS>CRS:84</CRS>
          <EX_GeographicBoundingBox>
            <westBoundLongitude>14</westBoundLongitude><eastBoundLongitude>16</eastBoundLongitude>
            <southBoundLatitude>58</southBoundLatitude><northBoundLatitude>60</northBoundLatitude>
          </EX_GeographicBoundingBox>
          <Layer><Name>a</Name></Layer>
        </Layer>)")
        << 3006 << 3006 << QRectF(14, 58, 2, 2);
    // The grid and the code asked for differ here: the bounds are worked out in 900913, while
    // GetMap has to name 3857, the only one of the two the document offers. EPSG:4326 adds no
    // layer.
    QTest::newRow("1.1.1 EPSG:3857 with a box in degrees only") << pngCapabilities("1.1.1", R"(
        <Layer><Name>a</Name><SRS>EPSG:4326</SRS><SRS>EPSG:3857</SRS>
          <LatLonBoundingBox minx="20" miny="59" maxx="31" maxy="70"/>
        </Layer>)") << 900913 << 3857 << QRectF(20, 59, 11, 11);
}

void TestGetCapabilitiesXMLHandler::boxFromDegrees()
{
    QFETCH(QByteArray, document);
    QFETCH(int, epsg);
    QFETCH(int, requestEpsg);
    QFETCH(QRectF, degrees);

    Bounds expected {};
    QString error;
    // A missing cs2cs fails the test with the text from cs2csBox(); the row is not skipped.
    QVERIFY2(cs2csBox(epsg, degrees, &expected, &error), qPrintable(error));
    GetCapabilitiesXMLHandler handler;
    QVERIFY(handler.parse(document));
    const QList<Layer *> layers = handler.takeLayers();
    const auto cleanup = qScopeGuard([&layers] { qDeleteAll(layers); });
    // Has to come before first(), which requires a list that is not empty.
    QCOMPARE(layers.size(), 1);
    const Layer &layer = *layers.first();
    QCOMPARE(layer.epsg(), epsg);
    QCOMPARE(layer.requestEpsg(), requestEpsg);
    // The whole parsed layer serves as the message, since QVERIFY2 alone would not show the
    // numbers.
    const QString where = describe(layers).join(QLatin1Char('\n'));
    // The two sides project separately and with different sets of points along the edges, so they
    // are held to 0.01 of a grid unit, not to equality.
    QVERIFY2(std::abs(layer.minx() - expected.minx) < 0.01, qPrintable(where));
    QVERIFY2(std::abs(layer.miny() - expected.miny) < 0.01, qPrintable(where));
    QVERIFY2(std::abs(layer.maxx() - expected.maxx) < 0.01, qPrintable(where));
    QVERIFY2(std::abs(layer.maxy() - expected.maxy) < 0.01, qPrintable(where));
}

void TestGetCapabilitiesXMLHandler::addLayerRows()
{
    // Layer a takes only the hints 1 to 64 from the group, b takes nothing, and the layer without
    // a box takes both. The group has a name, so it is a layer too, and comes last because it ends
    // after its children.
    QTest::newRow("named group: offered after its layers, which inherit its box and hints")
        << pngCapabilities("1.1.1", R"(
        <Layer><Name>group</Name><Title>Group</Title>
          <BoundingBox SRS="EPSG:3067" minx="0" miny="6600000" maxx="800000" maxy="7800000"/>
          <ScaleHint min="1" max="64"/>
          <Layer><Name>a</Name><Title>A</Title>
            <BoundingBox SRS="EPSG:3067" minx="100000" miny="6600000" maxx="200000" maxy="6700000"/>
          </Layer>
          <Layer><Name>b</Name><Title>B</Title>
            <BoundingBox SRS="EPSG:3067" minx="300000" miny="6800000" maxx="400000" maxy="6900000"/>
            <ScaleHint min="2" max="16"/>
          </Layer>
          <Layer><Name>no box</Name><Title>No box</Title></Layer>
        </Layer>)")
        << true
        << QList<ExpectedLayer> {
               layer("a", "A", 3067, Finland, 1, 64),
               layer("b", "B", 3067, { 300000, 6800000, 400000, 6900000 }, 2, 16),
               layer("no box", "No box", 3067, { 0, 6600000, 800000, 7800000 }, 1, 64),
               layer("group", "Group", 3067, { 0, 6600000, 800000, 7800000 }, 1, 64),
           };

    // Written out in full because the shared prologs have no prefixes. The box is in 3006 under a
    // CRS attribute in 1.3.0, so minx 6500000 is a northing and the expected box starts at easting
    // 500000.
    QTest::newRow("namespace prefixes")
        << QByteArray(R"(<?xml version="1.0"?>
        <wms:WMS_Capabilities xmlns:wms="http://www.opengis.net/wms" version="1.3.0">
          <wms:Capability>
            <wms:Request><wms:GetMap><wms:Format>image/png</wms:Format></wms:GetMap></wms:Request>
            <wms:Layer><wms:Name>a</wms:Name><wms:Title>A</wms:Title>
              <wms:BoundingBox CRS="EPSG:3006" minx="6500000" miny="500000" maxx="6600000" maxy="600000"/>
              <wms:MinScaleDenominator>1000</wms:MinScaleDenominator>
              <wms:MaxScaleDenominator>100000</wms:MaxScaleDenominator>
            </wms:Layer>
          </wms:Capability>
        </wms:WMS_Capabilities>)")
        << true
        << QList<ExpectedLayer> { layer("a", "A", 3006, { 500000, 6500000, 600000, 6600000 },
                                        hintOfDenominator(1000), hintOfDenominator(100000)) };
}

void TestGetCapabilitiesXMLHandler::addBoundingBoxRows()
{
    // No layer is expected, yet parse() returns true: its result speaks of the XML, not of whether
    // something usable was found.
    QTest::newRow("only a geographic box: dropped") << pngCapabilities("1.1.1", R"(
        <Layer><Name>a</Name><BoundingBox SRS="EPSG:4326" minx="20" miny="60" maxx="30" maxy="70"/></Layer>)")
                                                    << true << QList<ExpectedLayer> {};

    QTest::newRow("geographic box, then one in 3067: the second") << pngCapabilities("1.1.1", R"(
        <Layer><Name>a</Name>
          <BoundingBox SRS="EPSG:4326" minx="20" miny="60" maxx="30" maxy="70"/>
          <BoundingBox SRS="EPSG:3067" minx="100000" miny="6600000" maxx="200000" maxy="6700000"/>
        </Layer>)") << true << QList<ExpectedLayer> { unhintedLayer("a", "", 3067, Finland) };

    // One name gives two expected layers, in the order of the boxes. Each has its own fallback
    // hint, from tiles 25000 and 50000 wide.
    QTest::newRow("boxes in two grids: the layer in each")
        << pngCapabilities("1.1.1", R"(
        <Layer><Name>a</Name>
          <BoundingBox SRS="EPSG:3067" minx="100000" miny="6600000" maxx="200000" maxy="6700000"/>
          <BoundingBox SRS="EPSG:32635" minx="300000" miny="6700000" maxx="500000" maxy="6800000"/>
        </Layer>)")
        << true
        << QList<ExpectedLayer> { unhintedLayer("a", "", 3067, Finland),
                                  unhintedLayer("a", "", 32635,
                                                { 300000, 6700000, 500000, 6800000 }) };

    // The first box is 200000 wide and the second 100000, so a mix of the two would show in the
    // bounds or in the hint.
    QTest::newRow("a later box of the same grid replaces the earlier") << pngCapabilities("1.1.1",
                                                                                          R"(
        <Layer><Name>a</Name>
          <BoundingBox SRS="EPSG:3067" minx="300000" miny="6700000" maxx="500000" maxy="6800000"/>
          <BoundingBox SRS="EPSG:3067" minx="100000" miny="6600000" maxx="200000" maxy="6700000"/>
        </Layer>)") << true << QList<ExpectedLayer> { unhintedLayer("a", "", 3067, Finland) };

    // The same two boxes as in the row with the geographic one first, now in the other order, so
    // the result must not depend on which comes last.
    QTest::newRow("later refused box changes nothing") << pngCapabilities("1.1.1", R"(
        <Layer><Name>a</Name>
          <BoundingBox SRS="EPSG:3067" minx="100000" miny="6600000" maxx="200000" maxy="6700000"/>
          <BoundingBox SRS="EPSG:4326" minx="20" miny="60" maxx="30" maxy="70"/>
        </Layer>)") << true << QList<ExpectedLayer> { unhintedLayer("a", "", 3067, Finland) };

    // The document is 1.1.1, so the reader has to accept the attribute of the other version when
    // its own is absent.
    QTest::newRow("CRS without SRS") << pngCapabilities("1.1.1", R"(
        <Layer><Name>a</Name>
          <BoundingBox CRS="EPSG:3067" minx="100000" miny="6600000" maxx="200000" maxy="6700000"/>
        </Layer>)") << true << QList<ExpectedLayer> { unhintedLayer("a", "", 3067, Finland) };

    QTest::newRow("empty SRS: CRS") << pngCapabilities("1.1.1", R"(
        <Layer><Name>a</Name>
          <BoundingBox SRS="" CRS="EPSG:3067" minx="100000" miny="6600000" maxx="200000" maxy="6700000"/>
        </Layer>)") << true << QList<ExpectedLayer> { unhintedLayer("a", "", 3067, Finland) };

    // The code must have exactly two parts; the number in the middle is not used.
    QTest::newRow("three-part code ignored") << pngCapabilities("1.1.1", R"(
        <Layer><Name>a</Name>
          <BoundingBox SRS="EPSG:3067:1" minx="100000" miny="6600000" maxx="200000" maxy="6700000"/>
        </Layer>)") << true << QList<ExpectedLayer> {};

    QTest::newRow("code not a number ignored") << pngCapabilities("1.1.1", R"(
        <Layer><Name>a</Name>
          <BoundingBox SRS="EPSG:ETRS" minx="100000" miny="6600000" maxx="200000" maxy="6700000"/>
        </Layer>)") << true << QList<ExpectedLayer> {};

    // Only the number after the colon counts, so FOO:3067 is read as grid 3067, unlike the two
    // codes refused above.
    QTest::newRow("first part other than EPSG") << pngCapabilities("1.1.1", R"(
        <Layer><Name>a</Name>
          <BoundingBox SRS="FOO:3067" minx="100000" miny="6600000" maxx="200000" maxy="6700000"/>
        </Layer>)") << true << QList<ExpectedLayer> { unhintedLayer("a", "", 3067, Finland) };

    // minx is the word "west" and miny is absent; both become 0 and the box is still taken. Its
    // width is then 200000, so the fallback hint is that of a tile 50000 wide.
    QTest::newRow("missing and unreadable bounds read as 0")
        << pngCapabilities("1.1.1", R"(
        <Layer><Name>a</Name>
          <BoundingBox SRS="EPSG:3067" minx="west" maxx="200000" maxy="6700000"/>
        </Layer>)")
        << true << QList<ExpectedLayer> { unhintedLayer("a", "", 3067, { 0, 0, 200000, 6700000 }) };
}

void TestGetCapabilitiesXMLHandler::addFormatRows()
{
    // Holds two layers, a and b, so each row shows that the chosen format reaches more than the
    // first layer after the GetMap part.
    const char *layerA = R"(
        <Layer><Name>a</Name>
          <BoundingBox SRS="EPSG:3067" minx="100000" miny="6600000" maxx="200000" maxy="6700000"/>
        </Layer>
        <Layer><Name>b</Name>
          <BoundingBox SRS="EPSG:3067" minx="100000" miny="6600000" maxx="200000" maxy="6700000"/>
        </Layer>)";
    // Puts the given Format elements in front of the two layers, where the reader meets them in
    // time.
    const auto withGetMap = [layerA](const char *formats) {
        return capabilities("1.1.1",
                            QByteArray("<Request><GetMap>")
                                .append(formats)
                                .append("</GetMap></Request>")
                                .append(layerA)
                                .constData());
    };
    // The expected pair for withGetMap(): layers a and b, alike but for the name.
    const auto both = [](const char *format) {
        const QString text = QString::fromUtf8(format);
        return QList<ExpectedLayer> { unhintedLayer("a", "", 3067, Finland, text),
                                      unhintedLayer("b", "", 3067, Finland, text) };
    };

    // The exact text image/png wins wherever it stands; jpeg before it and gif after it catch a
    // reader that just takes the first or the last.
    QTest::newRow("plain png wins from the middle of the list")
        << withGetMap("<Format>image/jpeg</Format><Format>image/png</Format>"
                      "<Format>image/gif</Format>")
        << true << both("image/png");
    QTest::newRow("without png the last format")
        << withGetMap("<Format>image/jpeg</Format><Format>image/gif</Format>") << true
        << both("image/gif");
    // The form with parameters stands last, so a reader that lets later formats replace plain png
    // would fail here.
    QTest::newRow("plain png wins over png with parameters")
        << withGetMap("<Format>image/png</Format><Format>image/png; mode=8bit</Format>") << true
        << both("image/png");
    // With parameters the text is not the exact image/png, so the rule of the last format holds
    // and jpeg is expected.
    QTest::newRow("png with parameters is an ordinary candidate")
        << withGetMap("<Format>image/png; mode=8bit</Format><Format>image/jpeg</Format>") << true
        << both("image/jpeg");

    // Formats stand before, after and outside the GetMap part, and a png one inside the layer's
    // legend. Any of them leaking in would replace image/jpeg.
    QTest::newRow("formats outside GetMap and inside layers ignored")
        << capabilities("1.1.1", R"(
        <Request>
          <GetCapabilities><Format>application/vnd.ogc.wms_xml</Format></GetCapabilities>
          <GetMap><Format>image/jpeg</Format></GetMap>
          <GetFeatureInfo><Format>text/html</Format></GetFeatureInfo>
        </Request>
        <Layer><Name>a</Name>
          <BoundingBox SRS="EPSG:3067" minx="100000" miny="6600000" maxx="200000" maxy="6700000"/>
          <Style><Name>default</Name><LegendURL><Format>image/png</Format></LegendURL></Style>
        </Layer>)")
        << true
        << QList<ExpectedLayer> { unhintedLayer("a", "", 3067, Finland,
                                                QStringLiteral("image/jpeg")) };

    // The document is read in order and a finished layer is not gone back to, so a format that
    // comes later does not reach it.
    QTest::newRow("layer before the GetMap part: no format")
        << capabilities("1.1.1", R"(
        <Layer><Name>a</Name>
          <BoundingBox SRS="EPSG:3067" minx="100000" miny="6600000" maxx="200000" maxy="6700000"/>
        </Layer>
        <Request><GetMap><Format>image/png</Format></GetMap></Request>)")
        << true << QList<ExpectedLayer> { unhintedLayer("a", "", 3067, Finland, QString()) };
}

void TestGetCapabilitiesXMLHandler::addTextRows()
{
    // The line break and blanks around the name go, while the blank inside "a b" stays. The title
    // keeps both of its outer blanks.
    QTest::newRow("name trimmed, title kept") << pngCapabilities("1.1.1", R"(
        <Layer><Name>
            a b  </Name><Title> A </Title>
          <BoundingBox SRS="EPSG:3067" minx="100000" miny="6600000" maxx="200000" maxy="6700000"/>
        </Layer>)") << true << QList<ExpectedLayer> { unhintedLayer("a b", " A ", 3067, Finland) };

    // Trimming leaves nothing, so the layer counts as unnamed, and without children it adds
    // nothing to the result.
    QTest::newRow("blank name: not offered") << pngCapabilities("1.1.1", R"(
        <Layer><Name> </Name><Title>A</Title>
          <BoundingBox SRS="EPSG:3067" minx="100000" miny="6600000" maxx="200000" maxy="6700000"/>
        </Layer>)") << true << QList<ExpectedLayer> {};

    // Only Name and Title directly under the Layer count. The Attribution title comes before the
    // real one and the Style name after it, so both a reader that keeps the first and one that
    // keeps the last would be caught.
    QTest::newRow("names and titles below the layer's children ignored")
        << pngCapabilities("1.1.1", R"(
        <Layer>
          <Attribution><Title>Survey</Title></Attribution>
          <Name>roads</Name><Title>Roads</Title>
          <KeywordList><Keyword>Name</Keyword></KeywordList>
          <BoundingBox SRS="EPSG:3067" minx="100000" miny="6600000" maxx="200000" maxy="6700000"/>
          <Style><Name>default</Name><Title>default</Title></Style>
        </Layer>)")
        << true << QList<ExpectedLayer> { unhintedLayer("roads", "Roads", 3067, Finland) };

    // The name joins the CDATA text "a<b" with "&c". In the title the comment is skipped and the
    // text ends at the i element, so "Roads " and "& rails" remain and both "x" and "y" are left
    // out.
    QTest::newRow("entities and CDATA resolved, text up to the first child")
        << pngCapabilities("1.1.1", R"(
        <Layer><Name><![CDATA[a<b]]>&amp;c</Name><Title>Roads <!-- and -->&#38; rails<i>x</i>y</Title>
          <BoundingBox SRS="EPSG:3067" minx="100000" miny="6600000" maxx="200000" maxy="6700000"/>
        </Layer>)")
        << true << QList<ExpectedLayer> { unhintedLayer("a<b&c", "Roads & rails", 3067, Finland) };

    // The second, empty Name must not wipe out the "a" already read, or the layer would be dropped
    // as unnamed.
    QTest::newRow("empty name sets nothing") << pngCapabilities("1.1.1", R"(
        <Layer><Name>a</Name><Name/>
          <BoundingBox SRS="EPSG:3067" minx="100000" miny="6600000" maxx="200000" maxy="6700000"/>
        </Layer>)") << true << QList<ExpectedLayer> { unhintedLayer("a", "", 3067, Finland) };
}

void TestGetCapabilitiesXMLHandler::addBrokenDocumentRows()
{
    // The third layer breaks off inside its Style, on purpose. The closing tags that
    // pngCapabilities() adds do not fit there, and the rows below cut them off or replace the open
    // tags.
    const QByteArray threeLayers = pngCapabilities("1.1.1", R"(
        <Layer><Name>a</Name>
          <BoundingBox SRS="EPSG:3067" minx="100000" miny="6600000" maxx="200000" maxy="6700000"/>
        </Layer>
        <Layer><Name>b</Name>
          <BoundingBox SRS="EPSG:3067" minx="100000" miny="6600000" maxx="200000" maxy="6700000"/>
        </Layer>
        <Layer><Name>c</Name>
          <BoundingBox SRS="EPSG:3067" minx="100000" miny="6600000" maxx="200000" maxy="6700000"/>
          <Style><Name>def)");
    // Layers already closed when the error comes are kept; the third, still open, is not.
    const QList<ExpectedLayer> firstTwo { unhintedLayer("a", "", 3067, Finland),
                                          unhintedLayer("b", "", 3067, Finland) };

    // Cuts right after "def", which must not occur earlier in the document, prolog included,
    // because indexOf() finds the first place.
    QTest::newRow("cut off in the third layer: the first two")
        << threeLayers.left(threeLayers.indexOf("def") + 3) << false << firstTwo;
    // Here the third layer gets an end tag for a Style that was not opened, so the error is a
    // wrong tag and not a missing end.
    QByteArray misnested = threeLayers;
    misnested.replace("<Style><Name>def", "</Style>");
    QTest::newRow("misnested tag in the third layer: the first two")
        << misnested << false << firstTwo;
    QTest::newRow("empty document") << QByteArray() << false << QList<ExpectedLayer> {};

    const QByteArray oneLayer = pngCapabilities("1.1.1", R"(
        <Layer><Name>a</Name>
          <BoundingBox SRS="EPSG:3067" minx="100000" miny="6600000" maxx="200000" maxy="6700000"/>
        </Layer>)");
    // XML allows nothing in front of the declaration, so a strict reader refuses this document.
    // The row expects true, which means the blanks have to be dropped before parsing.
    QTest::newRow("blank line before the declaration") << QByteArray("\r\n  \n\t")
            + oneLayer << true << QList<ExpectedLayer> { unhintedLayer("a", "", 3067, Finland) };
    // The three bytes of the UTF-8 mark are followed by a line break, so skipping only the mark or
    // only blanks is not enough.
    QTest::newRow("byte order mark and blanks before the declaration")
        << QByteArray("\xEF\xBB\xBF\n") + oneLayer << true
        << QList<ExpectedLayer> { unhintedLayer("a", "", 3067, Finland) };
}

void TestGetCapabilitiesXMLHandler::addAxisOrderRows()
{
    // Pairs a grid with its true bounds, easting first, whatever order a row then writes them in.
    struct Grid
    {
        int epsg;
        Bounds bounds;
    };
    // A modest area inside each grid, easting first.
    const Grid northFirstGrids[] = { { 3006, { 500000, 6500000, 600000, 6600000 } },
                                     { 3045, { 400000, 6600000, 500000, 6700000 } },
                                     { 31467, { 3400000, 5400000, 3500000, 5500000 } } };
    // Grids whose bounds are written easting first even in 1.3.0 under CRS, the one case in which
    // the grids above are swapped.
    const Grid eastFirstGrids[] = { { 3067, { 300000, 6800000, 400000, 6900000 } },
                                    { 900913, { 2000000, 8000000, 2100000, 8100000 } } };

    // Adds one row that writes the grid's bounds in the wanted order and expects them back easting
    // first. For 3006 with northFirst the document says minx 6500000, miny 500000, and the layer
    // must start at 500000, 6500000.
    const auto addRow
        = [](const char *version, const char *attribute, const Grid &grid, bool northFirst) {
              const Bounds &b = grid.bounds;
              // What the document gives as minx, miny, maxx, maxy.
              const Bounds written = northFirst ? Bounds { b.miny, b.minx, b.maxy, b.maxx } : b;
              // Format 'f' without decimals keeps the large coordinates as plain digits; the
              // default format of arg() could turn 6500000 into exponent form.
              const QString layer = QStringLiteral(R"(<Layer><Name>a</Name>
                 <BoundingBox %1="EPSG:%2" minx="%3" miny="%4" maxx="%5" maxy="%6"/></Layer>)")
                                        .arg(QString::fromUtf8(attribute))
                                        .arg(grid.epsg)
                                        .arg(written.minx, 0, 'f', 0)
                                        .arg(written.miny, 0, 'f', 0)
                                        .arg(written.maxx, 0, 'f', 0)
                                        .arg(written.maxy, 0, 'f', 0);
              // Version, attribute and code together make each row name distinct, so a failure
              // tells which combination broke.
              const QByteArray rowName = QByteArray(version) + " " + attribute + " "
                  + QByteArray::number(grid.epsg) + (northFirst ? ": north first" : ": east first");
              QTest::newRow(rowName.constData())
                  << pngCapabilities(version, layer.toUtf8().constData()) << true
                  << QList<ExpectedLayer> { unhintedLayer("a", "", grid.epsg, grid.bounds) };
          };

    // The same grid in four combinations: only version 1.3.0 together with the CRS attribute is
    // north first. An SRS attribute in 1.3.0, or CRS in 1.1.1, leaves the order as written.
    for (const Grid &grid : northFirstGrids) {
        addRow("1.3.0", "CRS", grid, true);
        addRow("1.3.0", "SRS", grid, false);
        addRow("1.1.1", "CRS", grid, false);
        addRow("1.1.1", "SRS", grid, false);
    }
    for (const Grid &grid : eastFirstGrids)
        addRow("1.3.0", "CRS", grid, false);
}

void TestGetCapabilitiesXMLHandler::addScaleRows()
{
    // Counts as a full pair of hints, 0 to 8.5, so the fallback from the layer's width is not
    // used.
    QTest::newRow("ScaleHint with only max: from 0") << pngCapabilities("1.1.1", R"(
        <Layer><Name>a</Name>
          <BoundingBox SRS="EPSG:3067" minx="100000" miny="6600000" maxx="200000" maxy="6700000"/>
          <ScaleHint max="8.5"/>
        </Layer>)") << true << QList<ExpectedLayer> { layer("a", "", 3067, Finland, 0, 8.5) };

    // The blanks around 250000 must not spoil the number. The hints expected are about 0.396 and
    // 98.995.
    QTest::newRow("1.3.0 scale denominators")
        << pngCapabilities("1.3.0", R"(
        <Layer><Name>a</Name>
          <BoundingBox CRS="EPSG:3067" minx="100000" miny="6600000" maxx="200000" maxy="6700000"/>
          <MinScaleDenominator>1000</MinScaleDenominator>
          <MaxScaleDenominator> 250000 </MaxScaleDenominator>
        </Layer>)")
        << true
        << QList<ExpectedLayer> { layer("a", "", 3067, Finland, hintOfDenominator(1000),
                                        hintOfDenominator(250000)) };

    QTest::newRow("1.3.0 only MaxScaleDenominator: from 0")
        << pngCapabilities("1.3.0", R"(
        <Layer><Name>a</Name>
          <BoundingBox CRS="EPSG:3067" minx="100000" miny="6600000" maxx="200000" maxy="6700000"/>
          <MaxScaleDenominator>250000</MaxScaleDenominator>
        </Layer>)")
        << true
        << QList<ExpectedLayer> { layer("a", "", 3067, Finland, 0, hintOfDenominator(250000)) };

    // A lower limit alone is set aside, so the layer gets 0 and the scale from its width, not a
    // hint of 0.396 with no upper end.
    QTest::newRow("1.3.0 only MinScaleDenominator: no hints") << pngCapabilities("1.3.0", R"(
        <Layer><Name>a</Name>
          <BoundingBox CRS="EPSG:3067" minx="100000" miny="6600000" maxx="200000" maxy="6700000"/>
          <MinScaleDenominator>1000</MinScaleDenominator>
        </Layer>)") << true << QList<ExpectedLayer> { unhintedLayer("a", "", 3067, Finland) };

    // Layer b gives only the maximum and keeps the parent's minimum of 1000, so its hints run from
    // about 0.396 to 19.799. Taking the pair as a whole would lose that minimum.
    QTest::newRow("1.3.0 denominators inherited one by one")
        << pngCapabilities("1.3.0", R"(
        <Layer>
          <MinScaleDenominator>1000</MinScaleDenominator>
          <MaxScaleDenominator>250000</MaxScaleDenominator>
          <Layer><Name>a</Name>
            <BoundingBox CRS="EPSG:3067" minx="100000" miny="6600000" maxx="200000" maxy="6700000"/>
          </Layer>
          <Layer><Name>b</Name>
            <BoundingBox CRS="EPSG:3067" minx="100000" miny="6600000" maxx="200000" maxy="6700000"/>
            <MaxScaleDenominator>50000</MaxScaleDenominator>
          </Layer>
        </Layer>)")
        << true
        << QList<ExpectedLayer> {
               layer("a", "", 3067, Finland, hintOfDenominator(1000), hintOfDenominator(250000)),
               layer("b", "", 3067, Finland, hintOfDenominator(1000), hintOfDenominator(50000))
           };

    // The elements belong to 1.3.0, so the version of the document decides whether they count; the
    // layer falls back to the hint from its width.
    QTest::newRow("1.1.1 scale denominators ignored") << pngCapabilities("1.1.1", R"(
        <Layer><Name>a</Name>
          <BoundingBox SRS="EPSG:3067" minx="100000" miny="6600000" maxx="200000" maxy="6700000"/>
          <MinScaleDenominator>1000</MinScaleDenominator>
          <MaxScaleDenominator>250000</MaxScaleDenominator>
        </Layer>)") << true << QList<ExpectedLayer> { unhintedLayer("a", "", 3067, Finland) };

    // Values no tile width can hold are refused: the inherited hints stay, or none.
    for (const char *value : { "1e308", "inf", "nan", "-1" }) {
        // The minimum of 0 is a good value, but the hint is refused as a whole: the expected
        // result is the parent's 1 to 64, not 0 to 64.
        const QByteArray hint = QByteArray(R"(<ScaleHint min="0" max=")") + value + R"("/>)";
        QTest::addRow("ScaleHint max %s: the inherited hints", value)
            << pngCapabilities("1.1.1",
                               QByteArray(R"(
        <Layer><ScaleHint min="1" max="64"/>
          <Layer><Name>a</Name>
            <BoundingBox SRS="EPSG:3067" minx="100000" miny="6600000" maxx="200000" maxy="6700000"/>
            )" + hint + R"(
          </Layer>
        </Layer>)")
                                   .constData())
            << true << QList<ExpectedLayer> { layer("a", "", 3067, Finland, 1, 64) };
        // The same value as a denominator, in a layer without a parent to inherit from, so
        // refusing it leaves the fallback from the layer's width.
        const QByteArray denominator
            = QByteArray("<MaxScaleDenominator>") + value + "</MaxScaleDenominator>";
        QTest::addRow("MaxScaleDenominator %s: none", value)
            << pngCapabilities("1.3.0",
                               QByteArray(R"(
        <Layer><Name>a</Name>
          <BoundingBox CRS="EPSG:3067" minx="100000" miny="6600000" maxx="200000" maxy="6700000"/>
          )" + denominator + R"(
        </Layer>)")
                                   .constData())
            << true << QList<ExpectedLayer> { unhintedLayer("a", "", 3067, Finland) };
    }
}

void TestGetCapabilitiesXMLHandler::addInheritanceRows()
{
    // Neither group has a name, so only layer a is offered. What the outer group sets has to pass
    // through the inner one, which sets nothing itself.
    QTest::newRow("unnamed group: a container; codes, box and hints pass to its layers")
        << pngCapabilities("1.1.1", R"(
        <Layer><Title>Everything</Title>
          <SRS>EPSG:3067</SRS>
          <BoundingBox SRS="EPSG:3067" minx="100000" miny="6600000" maxx="200000" maxy="6700000"/>
          <ScaleHint min="1" max="64"/>
          <Layer><Title>Themes</Title>
            <Layer><Name>a</Name><Title>A</Title></Layer>
          </Layer>
        </Layer>)")
        << true << QList<ExpectedLayer> { layer("a", "A", 3067, Finland, 1, 64) };

    // One SRS element may hold several codes with blanks between them. The layer is offered in its
    // own 32635 first and then in the inherited 3067, each with the box given for that grid; 4326
    // adds nothing.
    QTest::newRow("codes add up, the layer's own grid first")
        << pngCapabilities("1.1.1", R"(
        <Layer>
          <SRS>EPSG:3067 EPSG:4326</SRS>
          <BoundingBox SRS="EPSG:3067" minx="100000" miny="6600000" maxx="200000" maxy="6700000"/>
          <Layer><Name>a</Name>
            <SRS>EPSG:32635</SRS>
            <BoundingBox SRS="EPSG:32635" minx="300000" miny="6700000" maxx="500000" maxy="6800000"/>
          </Layer>
        </Layer>)")
        << true
        << QList<ExpectedLayer> {
               unhintedLayer("a", "", 32635, { 300000, 6700000, 500000, 6800000 }),
               unhintedLayer("a", "", 3067, Finland),
           };

    // MapServer writes an empty box, and a box in degrees holding grid numbers, for a layer whose
    // extent it does not know.
    QTest::newRow("empty box and box out of range: the inherited box")
        << pngCapabilities("1.1.1", R"(
        <Layer><Name>root</Name>
          <SRS>EPSG:3067</SRS>
          <BoundingBox SRS="EPSG:3067" minx="100000" miny="6600000" maxx="200000" maxy="6700000"/>
          <Layer><Name>a</Name>
            <SRS>EPSG:3067</SRS>
            <LatLonBoundingBox minx="300000" miny="6700000" maxx="500000" maxy="6900000"/>
            <BoundingBox SRS="EPSG:3067" minx="0" miny="0" maxx="0" maxy="0"/>
          </Layer>
        </Layer>)")
        << true
        << QList<ExpectedLayer> { unhintedLayer("a", "", 3067, Finland),
                                  unhintedLayer("root", "", 3067, Finland) };

    // The second "a" differs in title and grid, and neither may show up: it does not replace the
    // first and adds no layer in 32635 either.
    QTest::newRow("a name given again: offered once, as first read") << pngCapabilities("1.1.1", R"(
        <Layer><Title>Topics</Title>
          <Layer><Name>a</Name><Title>First</Title>
            <BoundingBox SRS="EPSG:3067" minx="100000" miny="6600000" maxx="200000" maxy="6700000"/>
          </Layer>
          <Layer><Name>a</Name><Title>Again</Title>
            <BoundingBox SRS="EPSG:32635" minx="300000" miny="6700000" maxx="500000" maxy="6800000"/>
          </Layer>
        </Layer>)") << true << QList<ExpectedLayer> { unhintedLayer("a", "First", 3067, Finland) };

    // The box is put easting first once, where it is read. Swapping it again for the child would
    // give back 6500000 as its minimum easting.
    QTest::newRow("1.3.0 north-first box of the parent")
        << pngCapabilities("1.3.0", R"(
        <Layer><CRS>EPSG:3006</CRS>
          <BoundingBox CRS="EPSG:3006" minx="6500000" miny="500000" maxx="6600000" maxy="600000"/>
          <Layer><Name>a</Name></Layer>
        </Layer>)")
        << true
        << QList<ExpectedLayer> { unhintedLayer("a", "", 3006,
                                                { 500000, 6500000, 600000, 6600000 }) };
}

void TestGetCapabilitiesXMLHandler::addSphericalMercatorRows()
{
    // Well inside the projection, and equal in the three documents below so that they can share
    // one expected layer.
    constexpr Bounds Mercator = { 2000000, 8000000, 2100000, 8100000 };
    // Without askedAs() this is a layer that is both held and asked for as 900913.
    const ExpectedLayer mercator = unhintedLayer("a", "", 900913, Mercator);

    QTest::newRow("1.1.1 EPSG:3857: spherical Mercator, asked as 3857") << pngCapabilities("1.1.1",
                                                                                           R"(
        <Layer><Name>a</Name><SRS>EPSG:3857</SRS>
          <BoundingBox SRS="EPSG:3857" minx="2000000" miny="8000000" maxx="2100000" maxy="8100000"/>
        </Layer>)") << true << QList<ExpectedLayer> { askedAs(mercator, 3857) };

    // The child has neither code nor box of its own, so the code to ask with has to be inherited
    // along with the bounds.
    QTest::newRow("1.3.0 EPSG:3857 inherited") << pngCapabilities("1.3.0", R"(
        <Layer><CRS>EPSG:3857</CRS>
          <BoundingBox CRS="EPSG:3857" minx="2000000" miny="8000000" maxx="2100000" maxy="8100000"/>
          <Layer><Name>a</Name></Layer>
        </Layer>)") << true << QList<ExpectedLayer> { askedAs(mercator, 3857) };

    // The two codes mean one grid, so they must not give two layers. The request uses 900913
    // although 3857 is named first and the box is given in it.
    QTest::newRow("3857 and 900913 both named: one layer, asked as 900913")
        << pngCapabilities("1.1.1", R"(
        <Layer><Name>a</Name><SRS>EPSG:3857</SRS><SRS>EPSG:900913</SRS>
          <BoundingBox SRS="EPSG:3857" minx="2000000" miny="8000000" maxx="2100000" maxy="8100000"/>
        </Layer>)")
        << true << QList<ExpectedLayer> { mercator };
}

// Makes a main() with a QCoreApplication, so the tests run without a display. The moc file is
// included after it because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestGetCapabilitiesXMLHandler)
#include "tst_getcapabilitiesxmlhandler.moc"
