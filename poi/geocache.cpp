/*
 * Renders a geocache's details and its log as rich text. Plain fields are escaped, while the
 * description, which is HTML already, is rebuilt from a list of allowed tags. Logs are kept as
 * text and parsed at each rendering, first as JSON and then, if that fails, in the compact form;
 * both give the same key-to-text maps, so one function renders either.
 */
#include "poi/geocache.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

namespace {

// A description longer than this is cut: rich text lays out everything at once on the GUI thread.
constexpr int MaxDescriptionLength = 64 * 1024;

const QLatin1String IconFolder("geocache_icons/");

// Being found outranks the type, and a type not named here gets the icon of a traditional cache.
QString typeIcon(bool found, const QString &type)
{
    if (found)
        return IconFolder + QLatin1String("found.png");
    if (type == QLatin1String("multi"))
        return IconFolder + QLatin1String("multi_cache.png");
    if (type == QLatin1String("mystery"))
        return IconFolder + QLatin1String("mystery_cache.png");
    return IconFolder + QLatin1String("tradi_cache.png");
}

QString sizeIcon(int size)
{
    switch (size) {
    case 1:
        return IconFolder + QLatin1String("micro.png");
    case 2:
        return IconFolder + QLatin1String("small.png");
    case 3:
        return IconFolder + QLatin1String("regular.png");
    case 4:
        return IconFolder + QLatin1String("large.png");
    case -1:
        return IconFolder + QLatin1String("nosize.png");
    default:
        return IconFolder + QLatin1String("other.png");
    }
}

// Plain text as rich text: markup characters escaped, line breaks kept.
QString escaped(const QString &text)
{
    // Escaping comes first; the other way round, the brackets of the inserted <br> would be
    // escaped too.
    return text.toHtmlEscaped().replace(QLatin1Char('\n'), QLatin1String("<br>"));
}

// Formatting tags a description may keep, without any attribute: no image, link, style,
// script or frame gets through.
bool isAllowedTag(const QString &name)
{
    // Names are matched in lower case, so the caller lowers them first. An empty name, as a
    // comment yields, is not in the set.
    static const QSet<QString> allowed = {
        QStringLiteral("b"),     QStringLiteral("i"),          QStringLiteral("u"),
        QStringLiteral("em"),    QStringLiteral("strong"),     QStringLiteral("p"),
        QStringLiteral("br"),    QStringLiteral("div"),        QStringLiteral("span"),
        QStringLiteral("ul"),    QStringLiteral("ol"),         QStringLiteral("li"),
        QStringLiteral("h1"),    QStringLiteral("h2"),         QStringLiteral("h3"),
        QStringLiteral("h4"),    QStringLiteral("h5"),         QStringLiteral("h6"),
        QStringLiteral("table"), QStringLiteral("tr"),         QStringLiteral("td"),
        QStringLiteral("th"),    QStringLiteral("tbody"),      QStringLiteral("thead"),
        QStringLiteral("pre"),   QStringLiteral("blockquote"), QStringLiteral("hr"),
        QStringLiteral("sub"),   QStringLiteral("sup"),        QStringLiteral("center"),
    };
    return allowed.contains(name);
}

// Elements dropped with everything inside them.
bool isDroppedWithContent(const QString &name)
{
    // Other tags that are not allowed lose just the tag: of a link, the text between its tags
    // stays.
    return name == QLatin1String("script") || name == QLatin1String("style")
        || name == QLatin1String("head") || name == QLatin1String("title")
        || name == QLatin1String("iframe") || name == QLatin1String("object");
}

// Text between tags: entities stay, stray angle brackets are escaped.
QString textBetweenTags(QStringView text)
{
    // Ampersands are left alone, as escaping them would show an entity such as &auml; as typed.
    QString result = text.toString();
    result.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    result.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    return result;
}

// The description reduced to the allowed tags, stripped of their attributes.
QString sanitizedDescription(const QString &html)
{
    // Group 2 is the slash of a closing tag and group 3 the name; both are empty for a comment.
    // Comments may span lines, and one never closed takes in what follows. A tag ends at the first
    // '>', even inside a quoted attribute.
    static const QRegularExpression markup(
        QStringLiteral("<!--.*?(-->|$)|<\\s*(/?)\\s*([A-Za-z][A-Za-z0-9]*)[^>]*>"),
        QRegularExpression::DotMatchesEverythingOption);
    // Cut before matching: a tag split by the cut no longer matches, and its remains come out as
    // escaped text.
    const QString source = html.left(MaxDescriptionLength);
    QString result;
    QString droppedUntil;
    int from = 0;
    QRegularExpressionMatchIterator it = markup.globalMatch(source);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        if (droppedUntil.isEmpty())
            result += textBetweenTags(QStringView(source).mid(from, match.capturedStart() - from));
        from = match.capturedEnd();
        const QString name = match.captured(3).toLower();
        const bool closing = !match.captured(2).isEmpty();
        // While dropping, only the closing tag of the same name counts:
        // "<style>a<b>c</b></style>d" leaves "d".
        if (!droppedUntil.isEmpty()) {
            if (closing && name == droppedUntil)
                droppedUntil.clear();
        } else if (isDroppedWithContent(name) && !closing) {
            droppedUntil = name;
        } else if (isAllowedTag(name)) {
            // Built from the name alone, which is how attributes disappear: <P class="x"> becomes
            // <p>, and <br/> becomes <br>.
            result += QLatin1Char('<') + (closing ? QLatin1String("/") : QLatin1String()) + name
                + QLatin1Char('>');
        }
    }
    // The text after the last tag, or all of it when there was none. A dropped element never
    // closed takes the rest with it.
    if (droppedUntil.isEmpty())
        result += textBetweenTags(QStringView(source).mid(from));
    return result;
}

using LogEntry = QMap<QString, QString>;

QString valueText(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    // Numbers become text as well, so that a year given as 2012 or as "2012" reads the same. Other
    // kinds, such as null or nested values, become empty.
    if (value.isDouble())
        return QString::number(value.toDouble(), 'g', 15);
    return QString();
}

QList<LogEntry> entriesOfJson(const QJsonArray &array)
{
    QList<LogEntry> entries;
    for (const QJsonValue &element : array) {
        // An element that is not an object gives an empty one, and so an entry without values
        // rather than an error.
        const QJsonObject object = element.toObject();
        LogEntry entry;
        for (auto it = object.begin(); it != object.end(); ++it)
            entry.insert(it.key(), valueText(it.value()));
        entries.append(entry);
    }
    return entries;
}

// The older compact form: "[{" entries separated by "}, {" "}]", each a list of "key": "value"
// pairs separated by ", "; only the escapes of ä, ö and å and of line breaks are written.
QList<LogEntry> entriesOfCompactText(QString text)
{
    // Takes two characters off each end. At a size of 3 the length would be -1, which mid() reads
    // as "to the end", hence the check.
    if (text.size() > 3)
        text = text.mid(2, text.size() - 4);
    if (text.trimmed().isEmpty())
        return {};
    text.replace(QLatin1String("\\u00e4"), QStringLiteral("\u00e4"));
    text.replace(QLatin1String("\\u00f6"), QStringLiteral("\u00f6"));
    text.replace(QLatin1String("\\u00e5"), QStringLiteral("\u00e5"));
    text.replace(QLatin1String("\\n"), QLatin1String("\n"));
    QList<LogEntry> entries;
    for (const QString &part : text.split(QLatin1String("}, {"))) {
        LogEntry entry;
        // Splitting at the comma with its following quote leaves ordinary commas in a text whole:
        // "text": "Hi, all" stays one pair.
        for (QString pair : part.split(QLatin1String(", \""))) {
            pair.remove(QLatin1Char('"'));
            const QString key = pair.section(QLatin1Char(':'), 0, 0);
            // The key ends at the first colon, and the value starts after the colon and a space.
            // Later colons stay: text: At 10:30 gives "At 10:30".
            entry.insert(key, pair.mid(key.size() + 2));
        }
        entries.append(entry);
    }
    return entries;
}

QList<LogEntry> logEntries(const QString &logs)
{
    if (logs.trimmed().isEmpty())
        return {};
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(logs.toUtf8(), &error);
    if (error.error == QJsonParseError::NoError) {
        if (document.isArray())
            return entriesOfJson(document.array());
        // A single object is treated as a list of one.
        return entriesOfJson(QJsonArray { document.object() });
    }
    return entriesOfCompactText(logs);
}

QString entryToHtml(const LogEntry &entry)
{
    // Only "sad" marks a failed search; a missing or other type gets the found icon.
    const QString icon = entry.value(QStringLiteral("type")) == QLatin1String("sad")
        ? IconFolder + QLatin1String("notfound.png")
        : IconFolder + QLatin1String("found.png");
    // Missing keys read as empty strings, so an incomplete entry still renders. Year 2012, month 5
    // and day 3 show as 2012-5-3, without padding.
    return QLatin1String("<img src='") + icon + QLatin1String("'><b> ")
        + escaped(entry.value(QStringLiteral("year"))) + QLatin1Char('-')
        + escaped(entry.value(QStringLiteral("month"))) + QLatin1Char('-')
        + escaped(entry.value(QStringLiteral("day"))) + QLatin1Char(' ')
        + escaped(entry.value(QStringLiteral("finder"))) + QLatin1String("</b><br>")
        + escaped(entry.value(QStringLiteral("text"))) + QLatin1String("<br><br>");
}

} // namespace

Geocache::Geocache(const Full &columns)
    : m_logs(columns.logs.trimmed())
    , m_terrain(columns.terrain)
    , m_owner(columns.owner)
    , m_size(columns.size)
    , m_title(columns.title)
    , m_coordinate(columns.latitude, columns.longitude)
    , m_desc(columns.desc)
    , m_shortdesc(columns.shortdesc)
    , m_type(columns.type)
    , m_status(columns.status)
    , m_difficulty(columns.difficulty)
    , m_hints(columns.hints)
    , m_name(columns.name)
    , m_found(columns.found)
{ }

// Leaves the description, hints and logs unset: toHtml() then ends after the size icon, hints()
// says there are none and logsToHtml() is empty.
Geocache::Geocache(const QString &name, const QString &title, double latitude, double longitude,
                   const QString &type, bool found, int terrain, int size, bool status,
                   int difficulty)
    : m_terrain(terrain)
    , m_size(size)
    , m_title(title)
    , m_coordinate(latitude, longitude)
    , m_type(type)
    , m_status(status)
    , m_difficulty(difficulty)
    , m_name(name)
    , m_found(found)
{ }

QString Geocache::hints() const
{
    return m_hints.isEmpty() ? QStringLiteral("No hints") : escaped(m_hints);
}

QString Geocache::ratings() const
{
    // Both ratings are held as tenfold integers: difficulty 15 and terrain 20 give "(D 1.5 / T
    // 2)".
    return QStringLiteral("(D %1 / T %2)")
        .arg(QString::number(m_difficulty / 10.0), QString::number(m_terrain / 10.0));
}

QString Geocache::toHtml() const
{
    return QLatin1String("<img src='") + typeIcon(m_found, m_type) + QLatin1String("'><b>  ")
        + escaped(m_title) + QLatin1String("</b><br>") + ratings() + QLatin1String("\t<img src='")
        + sizeIcon(m_size) + QLatin1String("' width=50 height=16><br><br>")
        + sanitizedDescription(m_desc);
}

QString Geocache::logsToHtml() const
{
    QString html;
    for (const LogEntry &entry : logEntries(m_logs))
        html += entryToHtml(entry);
    return html;
}
