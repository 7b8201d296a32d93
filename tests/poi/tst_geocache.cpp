/*
 * Checks the rich text made from geocache records that have been written to a database file and
 * read back, so that escaping is tried on stored text. One database is made and opened before the
 * first test and shared by the others, which only read it. The table names a record, one of its
 * texts, and the pieces that text must and must not contain; the test function looks these up and
 * adds two rules that hold for each row, on images and on length. A last test covers which records
 * count as valid.
 */
#include "poi/geocache.h"
#include "poi/geocachedatabasemanager.h"
#include "tests/poi/cachesfixture.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

// The record's rich text, of the fixture's hostile rows read back from the other program's file:
// everything of theirs is escaped or reduced to plain formatting, logs are read whole.
class tst_Geocache : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void html_data();
    void html();
    void recordsWithoutName();

private:
    // Declared before the manager and so destroyed after it: the database object is gone before
    // the temporary folder is deleted.
    QTemporaryDir m_home;
    std::unique_ptr<GeocacheDatabaseManager> m_database;
};

void tst_Geocache::initTestCase()
{
    const QString path = m_home.filePath(QStringLiteral(".agtl/caches.db"));
    // A failure in initTestCase makes Qt Test skip the test functions, so none of them runs with a
    // null m_database.
    QVERIFY(!CachesDb::makeFixture(path, 60.2, 24.9).isEmpty());
    m_database = std::make_unique<GeocacheDatabaseManager>(path, 0);
    QVERIFY(m_database->openDatabase());
}

void tst_Geocache::html_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("part"); // toHtml, logsToHtml or hints
    QTest::addColumn<QStringList>("contained");
    // An empty list makes its loop in html() check nothing; such a row relies on the other list
    // and on the two common rules.
    QTest::addColumn<QStringList>("absent");

    QTest::newRow("title escaped, ratings, no size")
        << QStringLiteral("GC'QUOTE") << QStringLiteral("toHtml")
        << QStringList { QStringLiteral(
                             "<b>  &lt;b&gt;Bold&lt;/b&gt; &amp; &quot;quoted&quot;</b>"),
                         QStringLiteral("(D 2.5 / T 1.5)\t<img src='geocache_icons/nosize.png'"),
                         QStringLiteral("<img src='geocache_icons/tradi_cache.png'>") }
        << QStringList {};
    // A whole rating is written without decimals and a half with one: 2 stays 2, 1.5 stays 1.5.
    QTest::newRow("ratings with halves, labelled")
        << QStringLiteral("GC000") << QStringLiteral("toHtml")
        << QStringList { QStringLiteral("</b><br>(D 1.5 / T 2)\t<img") } << QStringList {};
    // The absent words are sought as bare substrings of the whole text, so they may not occur as
    // visible words either. The link keeps its text and loses its address.
    QTest::newRow("description reduced")
        << QStringLiteral("GC'QUOTE") << QStringLiteral("toHtml")
        << QStringList { QStringLiteral("<p>Kept <b>bold</b> text</p>link 1 &lt; 2 &amp; 3") }
        << QStringList { QStringLiteral("document"),  QStringLiteral("color"),
                         QStringLiteral("127.0.0.1"), QStringLiteral("onclick"),
                         QStringLiteral("style"),     QStringLiteral("href") };
    // Line breaks within a log become single breaks, and two breaks end each log. The image in the
    // second log may appear only as escaped characters, which the image pattern in html() does not
    // match.
    QTest::newRow("JSON logs whole and decoded")
        << QStringLiteral("GC'QUOTE") << QStringLiteral("logsToHtml")
        << QStringList { QStringLiteral(
                             "<img src='geocache_icons/found.png'><b> 2012-05-01 "
                             "J\u00f6rg &lt;x&gt;</b><br>Found it, &quot;nice&quot; one.<br>"
                             "Thanks \u00fc \u00e9 \U0001F600<br><br>"),
                         QStringLiteral(
                             "<img src='geocache_icons/notfound.png'><b> 2011-12-24 Ann &amp; "
                             "Bo</b><br>&lt;img src='http://127.0.0.1:PORT/l.png'&gt;"
                             "Gone.<br><br>") }
        << QStringList {};
    QTest::newRow("hint escaped") << QStringLiteral("GC'QUOTE") << QStringLiteral("hints")
                                  << QStringList { QStringLiteral(
                                         "&lt;i&gt;under&lt;/i&gt; the stone &amp; moss") }
                                  << QStringList {};
    QTest::newRow("no hint") << QStringLiteral("GC000") << QStringLiteral("hints")
                             << QStringList { QStringLiteral("No hints") } << QStringList {};
    // Every element needs an opening angle bracket, so its absence shows that no markup at all was
    // made for a record without logs.
    QTest::newRow("empty log list") << QStringLiteral("GCNOLOGS") << QStringLiteral("logsToHtml")
                                    << QStringList {} << QStringList { QStringLiteral("<") };
    QTest::newRow("no logs") << QStringLiteral("GCNULLLOGS") << QStringLiteral("logsToHtml")
                             << QStringList {} << QStringList { QStringLiteral("<") };
    QTest::newRow("older text form")
        << QStringLiteral("GCCOMPACT") << QStringLiteral("logsToHtml")
        << QStringList { QStringLiteral("<img src='geocache_icons/notfound.png'><b> 2010-07-03 "
                                        "P\u00e4ivi</b><br>Ei l\u00f6ytynyt<br>sanoi hei<br><br>") }
        << QStringList {};
    // Only the beginning is looked for here; that the text was cut is shown by the length limit at
    // the end of html().
    QTest::newRow("long description cut")
        << QStringLiteral("GCLONGDESC") << QStringLiteral("toHtml")
        << QStringList { QStringLiteral("<p>xxxx") } << QStringList {};
}

void tst_Geocache::html()
{
    QFETCH(QString, name);
    QFETCH(QString, part);
    QFETCH(QStringList, contained);
    QFETCH(QStringList, absent);

    const Geocache record = m_database->getGeocache(name);
    // Guards the rows that list only absent text: a lookup that missed would give a text without
    // those pieces and pass.
    QCOMPARE(record.name(), name);
    const QString html = part == QLatin1String("toHtml") ? record.toHtml()
        : part == QLatin1String("hints")                 ? record.hints()
                                                         : record.logsToHtml();
    for (const QString &text : contained)
        QVERIFY2(html.contains(text), qPrintable(html.left(2000)));
    for (const QString &text : absent)
        QVERIFY2(!html.contains(text), qPrintable(text + QLatin1String(" in ") + html.left(2000)));
    // Our icons are the only images.
    static const QRegularExpression image(
        QStringLiteral("<\\s*img(?! src='geocache_icons/[a-z_]+\\.png')"),
        QRegularExpression::CaseInsensitiveOption);
    // An image passes only if a single-quoted src of a png directly in geocache_icons is its first
    // attribute; an icon with another attribute ahead of src would fail too.
    QVERIFY2(!image.match(html).hasMatch(), qPrintable(html.left(2000)));
    // The size counts UTF-16 units, not bytes: at most 71679 of them.
    QVERIFY(html.size() < 70 * 1024);
}

void tst_Geocache::recordsWithoutName()
{
    QVERIFY(!Geocache().isValid());
    Geocache record = m_database->getGeocache(QStringLiteral("GC001"));
    QVERIFY(record.isValid());
    // Taken before clear(), which ends the record's validity yet must leave its title readable.
    const QString title = record.title();
    record.clear();
    QVERIFY(!record.isValid());
    QCOMPARE(record.title(), title);
    // The quote in the name must be handled as part of a value: no record matches, and the next
    // lookup shows that the table still exists.
    QVERIFY(!m_database->getGeocache(QStringLiteral("GC'; DROP TABLE geocaches; --")).isValid());
    QVERIFY(m_database->getGeocache(QStringLiteral("GC001")).isValid());
}

QTEST_GUILESS_MAIN(tst_Geocache)
#include "tst_geocache.moc"
