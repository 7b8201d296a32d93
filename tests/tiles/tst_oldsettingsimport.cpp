/*
 * Runs WMSManager's conversion of an old settings file and compares the resulting registry with
 * expected text. A test writes INI contents to a file in a fresh temporary directory, builds a
 * registry on that path, calls the conversion or the format check, and inspects the return value,
 * the registry and the files on disk. The table-driven import test flattens servers, maps and old
 * layer names into string lists, so a row states its whole outcome; the other tests cover details
 * those lists can't show, such as layer identity, backups and the path argument.
 */
#include "geo/layer.h"
#include "geo/map.h"
#include "tests/tiles/settingsfiles.h"
#include "tiles/wmsclient.h"
#include "tiles/wmsmanager.h"

#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Fixed ten-decimal text keeps expected strings stable. Write the digits out when adding a width
// instead of doubling them: 256 gives 1.4142135624 and 512 gives 2.8284271248, but 1024 gives
// 5.6568542495, not ...496.
QString scaleText(double scale)
{
    return QString::number(scale, 'f', 10);
}

// "name url version referer userAgent cookie: layer(title minx scales) ..."
QStringList serverSummary(const WMSManager &registry)
{
    QStringList summary;
    // Clients are compared in the order the registry returns them, which the last import row
    // expects to be record order: maps.example.com stays ahead of b.example.
    for (const WMSClient *client : registry.clients()) {
        QStringList layers;
        for (const Layer *layer : client->layers()) {
            // Name and title go into one arg() call, so a percent marker inside the name can't be
            // replaced by the title.
            layers << QStringLiteral("%1(%2 %3 %4)")
                          .arg(layer->name(), layer->title())
                          .arg(layer->minx())
                          .arg(layer->scaleStrings().join(QLatin1Char('/')));
        }
        // Empty fields still get their separator. With only a user agent set, the text after the
        // version is two blanks, the agent, three blanks and the colon, which expected strings
        // must reproduce.
        summary << QStringList({ client->name(), client->url().toString(), client->version(),
                                 client->referer(), client->userAgent(), client->cookieName(),
                                 client->cookieValue(), client->cookieUrl() })
                       .join(QLatin1Char(' '))
                + QLatin1String(": ") + layers.join(QLatin1Char(' '));
    }
    return summary;
}

// "name type epsg [base]: layer(current scale/steps) ..."
QStringList mapSummary(const WMSManager &registry)
{
    QStringList summary;
    for (const Map *map : registry.importedMaps()) {
        QStringList layers;
        // A map's layer has its own scale, separate from the server's layer of the same name. The
        // merge row shows it: server layer a stays at 1.4142135624 while map Over shows a at
        // 5.6568542495.
        for (const Layer *layer : map->layers())
            layers << QStringLiteral("%1(%2/%3)")
                          .arg(layer->name(), scaleText(layer->scale()),
                               layer->scaleStrings().join(QLatin1Char('/')));
        // The base marker brings its own leading blank and follows the EPSG code directly, so a
        // map without a valid base coordinate leaves no gap before the colon.
        summary << QStringLiteral("%1 %2 %3%4: %5")
                       .arg(map->name(), map->typeString())
                       .arg(map->epsg())
                       .arg(map->baseCoordinate().isValid() ? QStringLiteral(" base") : QString())
                       .arg(layers.join(QLatin1Char(' ')));
    }
    return summary;
}

// "old=server/layer@scale"
QStringList oldLayerSummary(const WMSManager &registry)
{
    QStringList summary;
    const auto &oldLayers = registry.oldLayers();
    // The scale is printed from the entry, not from the layer, because several old names may point
    // to one layer: N1 and N2 both lead to a, at widths 256 and 512.
    for (auto it = oldLayers.cbegin(); it != oldLayers.cend(); ++it) {
        summary << QStringLiteral("%1=%2/%3@%4")
                       .arg(it.key(), it.value().layer->wmsClient()->name(),
                            it.value().layer->name(), scaleText(it.value().scale));
    }
    return summary;
}

const QByteArray Topo = "http://maps.example.com/wms/topo?key=1";
// Server name the import derives from Topo: the host, then the path with each slash turned into a
// dash. Query and port take no part, which is why a second address on port 8080 with another query
// merges into this server.
const QString TopoServer = QStringLiteral("maps.example.com-wms-topo");

} // namespace

class TestOldSettingsImport : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and again before each data row, so no row sees
    // files left by another.
    void init();

    // Qt Test pairs a slot with the slot of the same name plus _data, which supplies its rows.
    // Renaming one without the other disconnects them.
    void import_data();
    void import();
    void mergedRecordsShareTheFirstServersSettings();
    void firstWidthIsTheLayersScale();
    void backup_data();
    void backup();
    void recognition_data();
    void recognition();
    void emptyPathMeansOwnFile();
    void missingFile();

private:
    // A registry on the test's file.
    std::unique_ptr<WMSManager> newRegistry();

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_file;
    // Shared by the registries through a plain pointer. It outlives them, since a registry is a
    // local of one test while this belongs to the test object.
    QNetworkAccessManager m_network;
};

void TestOldSettingsImport::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Just a path: nothing creates the file here, which missingFile() relies on.
    m_file = m_dir->filePath(QStringLiteral("wms_settings.ini"));
}

std::unique_ptr<WMSManager> TestOldSettingsImport::newRegistry()
{
    return std::make_unique<WMSManager>(m_file, &m_network);
}

void TestOldSettingsImport::import_data()
{
    QTest::addColumn<QByteArray>("contents");
    // Expected return value: 1 when the counted records were all imported, 0 when a record was
    // refused. The third value, -1 for a missing file, is checked in missingFile().
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("servers");
    QTest::addColumn<QStringList>("maps");
    QTest::addColumn<QStringList>("oldLayers");

    const QString s256 = QStringLiteral("1.4142135624");
    const QString s512 = QStringLiteral("2.8284271248");
    // Start of the expected line for a record with default settings. The address has lost its
    // ?key=1 query, and the runs of blanks stand for the empty referer and the three empty cookie
    // fields.
    const QString topoServer
        = TopoServer + QStringLiteral(" http://maps.example.com/wms/topo 1.1.1  Agent   : ");

    // The count decides, not the records present: with count 0, record 1 is left unread and the
    // result is still 1.
    QTest::newRow("no records") << oldFile(0,
                                           record(1, "basemap", "Topo", Topo, "topo", "t", "256"))
                                << 1 << QStringList() << QStringList() << QStringList();
    QTest::newRow("count missing") << QByteArray("[General]\nuserAgent=x\n") << 1 << QStringList()
                                   << QStringList() << QStringList();

    QTest::newRow("one base map at 256")
        << oldFile(1, record(1, "basemap", "Topo", Topo, "topo", "old_topo", "256")) << 1
        << QStringList(
               { topoServer + QStringLiteral("topo(old_topo 350000 ") + s256 + QLatin1Char(')') })
        << QStringList({ QStringLiteral("Topo baseMap 3067: topo(") + s256 + QLatin1Char('/') + s256
                         + QLatin1Char(')') })
        << QStringList(
               { QStringLiteral("old_topo=") + TopoServer + QStringLiteral("/topo@") + s256 });

    // A layer listed twice becomes one layer with both scales, titled by its first old name, N1.
    // Its copy in the map starts at the larger scale, 2.8284271248, while both old names keep
    // their own scale.
    QTest::newRow("one layer at 256 and 512, quoted lists")
        << oldFile(1, record(1, "layer", "Over", Topo, "\"a,a\"", "\"N1,N2\"", "\"256,512\"")) << 1
        << QStringList({ topoServer + QStringLiteral("a(N1 350000 ") + s256 + QLatin1Char('/')
                         + s512 + QLatin1Char(')') })
        << QStringList({ QStringLiteral("Over layer 3067: a(") + s512 + QLatin1Char('/') + s256
                         + QLatin1Char('/') + s512 + QLatin1Char(')') })
        << QStringList({ QStringLiteral("N1=") + TopoServer + QStringLiteral("/a@") + s256,
                         QStringLiteral("N2=") + TopoServer + QStringLiteral("/a@") + s512 });

    // Server layers are expected sorted by name, a before b, while the map puts the larger scale
    // first: b at 512, then a at 256. Blanks after the commas of an unquoted list don't survive.
    QTest::newRow("two layers, unquoted lists")
        << oldFile(1, record(1, "basemap", "Topo", Topo, "b, a", "Nb, Na", "512, 256")) << 1
        << QStringList({ topoServer + QStringLiteral("a(Na 350000 ") + s256
                         + QStringLiteral(") b(Nb 350000 ") + s512 + QLatin1Char(')') })
        << QStringList({ QStringLiteral("Topo baseMap 3067: b(") + s512 + QLatin1Char('/') + s512
                         + QStringLiteral(") a(") + s256 + QLatin1Char('/') + s256
                         + QLatin1Char(')') })
        << QStringList({ QStringLiteral("Na=") + TopoServer + QStringLiteral("/a@") + s256,
                         QStringLiteral("Nb=") + TopoServer + QStringLiteral("/b@") + s512 });

    // Empty parts go before the lists are matched by position: ",a, b," leaves "a" and " b",
    // "Na,,Nb" leaves Na and Nb, and "256,512," leaves 256 and 512. So " b" pairs with Nb and 512,
    // and its leading blank stays part of the name, sorting it ahead of a.
    QTest::newRow("quoted blank kept, empty parts dropped")
        << oldFile(1,
                   record(1, "basemap", "Topo", Topo, "\",a, b,\"", "\"Na,,Nb\"", "\"256,512,\""))
        << 1
        << QStringList({ topoServer + QStringLiteral(" b(Nb 350000 ") + s512
                         + QStringLiteral(") a(Na 350000 ") + s256 + QLatin1Char(')') })
        << QStringList({ QStringLiteral("Topo baseMap 3067:  b(") + s512 + QLatin1Char('/') + s512
                         + QStringLiteral(") a(") + s256 + QLatin1Char('/') + s256
                         + QLatin1Char(')') })
        << QStringList({ QStringLiteral("Na=") + TopoServer + QStringLiteral("/a@") + s256,
                         QStringLiteral("Nb=") + TopoServer + QStringLiteral("/ b@") + s512 });

    QTest::newRow("two urls, the first names the server")
        << oldFile(1,
                   record(1, "basemap", "Topo", "\"http://one.example/w?x,http://two.example/w\"",
                          "a", "Na", "256"))
        << 1
        << QStringList(
               { QStringLiteral("one.example-w http://one.example/w 1.1.1  Agent   : a(Na 350000 ")
                 + s256 + QLatin1Char(')') })
        << QStringList({ QStringLiteral("Topo baseMap 3067: a(") + s256 + QLatin1Char('/') + s256
                         + QLatin1Char(')') })
        << QStringList({ QStringLiteral("Na=one.example-w/a@") + s256 });

    // The type is case-sensitive: files say basemap, although the imported map reports itself as
    // baseMap.
    QTest::newRow("type baseMap refused")
        << oldFile(1, record(1, "baseMap", "Topo", Topo, "a", "Na", "256")) << 0 << QStringList()
        << QStringList() << QStringList();
    // Layers, old names and widths must match in number; a single width isn't spread over two
    // layers.
    QTest::newRow("two layers, one width")
        << oldFile(1, record(1, "basemap", "Topo", Topo, "\"a,b\"", "\"Na,Nb\"", "256")) << 0
        << QStringList() << QStringList() << QStringList();
    QTest::newRow("no url") << oldFile(1, record(1, "basemap", "Topo", "", "a", "Na", "256")) << 0
                            << QStringList() << QStringList() << QStringList();
    // With neither host nor path there is nothing to build a server name from, so the record is
    // refused.
    QTest::newRow("url without host or path")
        << oldFile(1, record(1, "basemap", "Topo", "http://?key=1", "a", "Na", "256")) << 0
        << QStringList() << QStringList() << QStringList();
    QTest::newRow("no layers") << oldFile(1, record(1, "basemap", "Topo", Topo, "", "", "")) << 0
                               << QStringList() << QStringList() << QStringList();

    const QString firstOnly = topoServer + QStringLiteral("a(Na 350000 ") + s256 + QLatin1Char(')');
    const QStringList firstMap({ QStringLiteral("Topo baseMap 3067: a(") + s256 + QLatin1Char('/')
                                 + s256 + QLatin1Char(')') });
    const QStringList firstOld(
        { QStringLiteral("Na=") + TopoServer + QStringLiteral("/a@") + s256 });
    // A refused record ends the import but doesn't undo it: record 1 stays registered, record 3 is
    // never reached, and the result is 0.
    QTest::newRow("record 2 without a name stops before record 3")
        << oldFile(3,
                   record(1, "basemap", "Topo", Topo, "a", "Na", "256")
                       + record(2, "layer", "", Topo, "b", "Nb", "256")
                       + record(3, "layer", "Three", Topo, "c", "Nc", "256"))
        << 0 << QStringList({ firstOnly }) << firstMap << firstOld;
    // The count is the largest 32-bit int, yet the import must end at the absent record 2 instead
    // of working through or reserving space for that many.
    QTest::newRow("huge count with one record")
        << oldFile(2147483647, record(1, "basemap", "Topo", Topo, "a", "Na", "256")) << 0
        << QStringList({ firstOnly }) << firstMap << firstOld;

    // Layer a keeps title Na and scale 256 from record 1; record 2 adds only c to the server. Its
    // width 1024 for a survives in map Over and in old name Na2.
    QTest::newRow("records on one server merge")
        << oldFile(2,
                   record(1, "basemap", "Topo", Topo, "a", "Na", "256")
                       + record(2, "layer", "Over", "http://maps.example.com:8080/wms/topo?other",
                                "\"a,c\"", "\"Na2,Nc\"", "\"1024,512\""))
        << 1
        << QStringList({ topoServer + QStringLiteral("a(Na 350000 ") + s256
                         + QStringLiteral(") c(Nc 350000 ") + s512 + QLatin1Char(')') })
        << QStringList({ QStringLiteral("Topo baseMap 3067: a(") + s256 + QLatin1Char('/') + s256
                             + QLatin1Char(')'),
                         QStringLiteral("Over layer 3067: a(5.6568542495/5.6568542495) c(") + s512
                             + QLatin1Char('/') + s512 + QLatin1Char(')') })
        << QStringList({ QStringLiteral("Na=") + TopoServer + QStringLiteral("/a@") + s256,
                         QStringLiteral("Na2=") + TopoServer + QStringLiteral("/a@5.6568542495"),
                         QStringLiteral("Nc=") + TopoServer + QStringLiteral("/c@") + s512 });

    // 350000.5 isn't a whole number, so minx becomes 0 rather than 350000. A base coordinate of
    // 400000 and 0 counts as unset, while 400000 and 6700000 gives the map its base.
    QTest::newRow("whole numbers only, base needs both values")
        << oldFile(
               2,
               record(1, "basemap", "Decimals", Topo, "a", "Na", "256",
                      "wmsLayerMinX_1=350000.5\nbaseCoordinateX_1=400000\nbaseCoordinateY_1=0\n")
                   + record(2, "basemap", "Based", "http://b.example/", "b", "Nb", "256",
                            "baseCoordinateX_2=400000\nbaseCoordinateY_2=6700000\n"))
        << 1
        << QStringList(
               { topoServer + QStringLiteral("a(Na 0 ") + s256 + QLatin1Char(')'),
                 QStringLiteral("b.example- http://b.example/ 1.1.1  Agent   : b(Nb 350000 ") + s256
                     + QLatin1Char(')') })
        << QStringList({ QStringLiteral("Decimals baseMap 3067: a(") + s256 + QLatin1Char('/')
                             + s256 + QLatin1Char(')'),
                         QStringLiteral("Based baseMap 3067 base: b(") + s256 + QLatin1Char('/')
                             + s256 + QLatin1Char(')') })
        << QStringList({ QStringLiteral("Na=") + TopoServer + QStringLiteral("/a@") + s256,
                         QStringLiteral("Nb=b.example-/b@") + s256 });
}

void TestOldSettingsImport::import()
{
    QFETCH(QByteArray, contents);
    QFETCH(int, result);
    QFETCH(QStringList, servers);
    QFETCH(QStringList, maps);
    QFETCH(QStringList, oldLayers);

    QVERIFY(writeAll(m_file, contents));
    const auto registry = newRegistry();
    // The conversion may write to its path argument, so it needs a variable of its own rather than
    // m_file.
    QString path = m_file;
    QCOMPARE(registry->convertOldSettings(path, false), result);
    QCOMPARE(serverSummary(*registry), servers);
    QCOMPARE(mapSummary(*registry), maps);
    QCOMPARE(oldLayerSummary(*registry), oldLayers);
    // Checked for refused input too: converting must leave the source file byte for byte as it
    // was.
    QCOMPARE(readAll(m_file), contents);
}

void TestOldSettingsImport::mergedRecordsShareTheFirstServersSettings()
{
    const QByteArray first
        = "wmsVersion_1=1.3.0\nwmsReferer_1=http://ref/\nwmsCookieUrl_1=http://c/\n"
          "wmsCookieName_1=sid\nwmsCookieValue_1=42\n";
    // These values conflict with record 1 on purpose. The server already exists when record 2 is
    // read, so 1.0.0, other and 7 must not show up in the summary.
    const QByteArray second = "wmsVersion_2=1.0.0\nwmsReferer_2=other\nwmsCookieValue_2=7\n";
    QVERIFY(writeAll(m_file,
                     oldFile(2,
                             record(1, "basemap", "A", Topo, "a", "Na", "256", first)
                                 + record(2, "layer", "B", Topo, "b", "Nb", "256", second))));
    const auto registry = newRegistry();
    QString path = m_file;
    QCOMPARE(registry->convertOldSettings(path, false), 1);
    QCOMPARE(
        serverSummary(*registry),
        QStringList({ TopoServer
                      + QStringLiteral(
                          " http://maps.example.com/wms/topo 1.3.0 http://ref/ Agent sid 42 "
                          "http://c/: a(Na 350000 1.4142135624) b(Nb 350000 1.4142135624)") }));
    // A stored cookie needs no cookie request.
    QVERIFY(registry->clients().first()->headersPrepared());
    // Merging applies to the server only; each record still yields its own map.
    QCOMPARE(registry->importedMaps().size(), 2);
}

void TestOldSettingsImport::firstWidthIsTheLayersScale()
{
    QVERIFY(writeAll(
        m_file,
        oldFile(1, record(1, "basemap", "A", Topo, "\"a,a\"", "\"N1,N2\"", "\"512,256\""))));
    const auto registry = newRegistry();
    QString path = m_file;
    QCOMPARE(registry->convertOldSettings(path, false), 1);
    const Layer *layer = registry->layer(TopoServer, QStringLiteral("a"));
    QVERIFY(layer);
    // Widths are listed as 512,256 here, so the first one differs from the smallest. The current
    // scale follows the list order, while the hints below span the range from 1.4142135624 to
    // 2.8284271248.
    QCOMPARE(layer->scale(), 2.8284271248);
    QCOMPARE(layer->scaleHintMin(), 1.4142135624);
    QCOMPARE(layer->scaleHintMax(), 2.8284271248);
    // Compares pointers: the old name must lead to the registry's own layer, not to a copy.
    QCOMPARE(registry->oldLayers().value(QStringLiteral("N2")).layer, layer);
}

void TestOldSettingsImport::backup_data()
{
    QTest::addColumn<bool>("backup");
    QTest::newRow("with backup") << true;
    QTest::newRow("without backup") << false;
}

void TestOldSettingsImport::backup()
{
    QFETCH(bool, backup);
    // CRLF line ends, a comment, a key in no known form and non-ASCII bytes: nothing is rewritten.
    const QByteArray contents = "; kept\r\n[General]\r\nwmsCount=1\r\nstray=\xc3\xa4\r\n"
        + record(1, "basemap", "Topo", Topo, "a", "Na", "256").replace("\n", "\r\n") + "\r\n\r\n";
    QVERIFY(writeAll(m_file, contents));
    const QString backupFile = m_file + QStringLiteral("-old");
    // An existing backup full of filler. It must be replaced completely when a backup is asked
    // for, with no filler left behind the new contents, and stay untouched otherwise.
    const QByteArray earlier(4096, 'x');
    QVERIFY(writeAll(backupFile, earlier));

    const auto registry = newRegistry();
    QString path = m_file;
    QCOMPARE(registry->convertOldSettings(path, backup), 1);
    QCOMPARE(readAll(backupFile), backup ? contents : earlier);
    QCOMPARE(readAll(m_file), contents);
    QCOMPARE(registry->importedMaps().size(), 1);
}

void TestOldSettingsImport::recognition_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<bool>("old");

    QTest::newRow("count") << QByteArray("wmsCount=2\n") << true;
    // Zero is a valid count, so the file is recognised although it has nothing to import; -1 is
    // not.
    QTest::newRow("count 0") << QByteArray("wmsCount=0\n") << true;
    QTest::newRow("count -1") << QByteArray("wmsCount=-1\n") << false;
    // Recognition is stricter than conversion here: a file without a count isn't recognised, yet
    // convertOldSettings() returns 1 for one.
    QTest::newRow("no count") << QByteArray("userAgent=x\n") << false;
    // The count has to stand outside a named section; inside [srv] it is just another key of that
    // server.
    QTest::newRow("current form") << QByteArray("[srv]\nurl=http://h/\nwmsCount=3\n") << false;
    QTest::newRow("empty file") << QByteArray() << false;
}

void TestOldSettingsImport::recognition()
{
    QFETCH(QByteArray, contents);
    QFETCH(bool, old);

    QVERIFY(writeAll(m_file, contents));
    const auto registry = newRegistry();
    QString path = m_file;
    QCOMPARE(registry->isOldSettingsFormat(path), old);
    // Recognising a file must not import from it.
    QVERIFY(registry->clients().isEmpty());
}

void TestOldSettingsImport::emptyPathMeansOwnFile()
{
    QVERIFY(writeAll(m_file, oldFile(1, record(1, "basemap", "Topo", Topo, "a", "Na", "256"))));
    const auto registry = newRegistry();
    QString path;
    QVERIFY(registry->isOldSettingsFormat(path));
    QCOMPARE(path, m_file);
    // Cleared again because the check above filled it in; otherwise the conversion would get an
    // explicit path and its own handling of an empty one would go untested.
    path.clear();
    QCOMPARE(registry->convertOldSettings(path, true), 1);
    QCOMPARE(path, m_file);
    QVERIFY(QFile::exists(m_file + QStringLiteral("-old")));
}

void TestOldSettingsImport::missingFile()
{
    const auto registry = newRegistry();
    QString path = m_file;
    QVERIFY(!registry->isOldSettingsFormat(path));
    // A backup is requested so that the next check can prove that a failed read leaves no stray
    // -old file.
    QCOMPARE(registry->convertOldSettings(path, true), -1);
    QVERIFY(!QFile::exists(m_file + QStringLiteral("-old")));
}

// Runs the tests on a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestOldSettingsImport)
#include "tst_oldsettingsimport.moc"
