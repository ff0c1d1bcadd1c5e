#include "HeaderRewriter.h"

#include "LineEnd.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <array>

namespace {

const std::array<const char *, 7> DayNames{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
const std::array<const char *, 12> MonthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// 1-based position of name in names (without regard to case), or 0.
template<std::size_t N>
int indexOf(const std::array<const char *, N> &names, const QString &name)
{
    for (std::size_t i = 0; i < N; ++i) {
        if (name.compare(QLatin1String(names[i]), Qt::CaseInsensitive) == 0)
            return int(i) + 1;
    }
    return 0;
}

// Minutes east of UTC for the obsolete zone names whose offset is known. The
// military letters are left out: RFC 822 had their signs backwards, so they
// say nothing reliable.
std::optional<int> namedZoneOffset(const QString &zone)
{
    static const QList<std::pair<const char *, int>> zones{
        {"UT", 0},      {"GMT", 0},     {"Z", 0},       {"EST", -300}, {"EDT", -240}, {"CST", -360},
        {"CDT", -300}, {"MST", -420}, {"MDT", -360}, {"PST", -480}, {"PDT", -420}};
    for (const auto &[name, offset] : zones) {
        if (zone.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return offset;
    }
    return std::nullopt;
}

enum class Quoted { Keep, Drop };

// The text with each comment (nested ones too) replaced by a blank, and with
// quoted strings kept or replaced by a blank; nothing when a comment or a
// quoted string does not close.
std::optional<QByteArray> withoutComments(const QByteArray &text, Quoted quoted)
{
    QByteArray out;
    out.reserve(text.size());
    int depth = 0;
    bool inQuotes = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (inQuotes) {
            if (quoted == Quoted::Keep)
                out += c;
            if (c == '\\' && i + 1 < text.size()) {
                if (quoted == Quoted::Keep)
                    out += text.at(i + 1);
                ++i;
            } else if (c == '"') {
                inQuotes = false;
                if (quoted == Quoted::Drop)
                    out += ' ';
            }
        } else if (depth > 0) {
            if (c == '\\')
                ++i; // a quoted pair: "\)" does not close
            else if (c == '(')
                ++depth;
            else if (c == ')' && --depth == 0)
                out += ' ';
        } else if (c == '(') {
            depth = 1;
        } else if (c == '"') {
            inQuotes = true;
            if (quoted == Quoted::Keep)
                out += c;
        } else {
            out += c;
        }
    }
    if (depth > 0 || inQuotes)
        return std::nullopt;
    return out;
}

struct Field
{
    QByteArray name;  ///< lower-case, without blanks before the colon; empty: no field
    QByteArray head;  ///< the first line up to and including the colon, as written
    QByteArray value; ///< everything after the colon, unfolded
    QByteArray end;   ///< the line end of the last line
};

// The field name of a line, lower-case and without the blanks an obsolete
// header may put before the colon; empty when the line begins no field.
QByteArray fieldNameOf(const QByteArray &line)
{
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0)
        return {};
    qsizetype end = colon;
    while (end > 0 && (line.at(end - 1) == ' ' || line.at(end - 1) == '\t'))
        --end;
    if (end == 0)
        return {};
    for (qsizetype i = 0; i < end; ++i) {
        const char c = line.at(i);
        if (c < 33 || c > 126)
            return {};
    }
    return line.left(end).toLower();
}

Field parseField(const QByteArray &field)
{
    Field f;
    // Unfolding removes the line ends; the blanks that begin a continuation stay.
    QByteArray unfolded;
    qsizetype start = 0;
    while (start < field.size()) {
        const qsizetype lf = field.indexOf('\n', start);
        const qsizetype end = lf < 0 ? field.size() : lf + 1;
        const QByteArray line = field.mid(start, end - start);
        f.end = LineEnd(line);
        unfolded += line.left(line.size() - f.end.size());
        start = end;
    }
    f.name = fieldNameOf(unfolded);
    if (f.name.isEmpty())
        return f;
    const qsizetype colon = unfolded.indexOf(':');
    f.head = unfolded.left(colon + 1);
    f.value = unfolded.mid(colon + 1);
    return f;
}

// A host name as a Message-ID may carry it: labels of letters, digits,
// hyphens and underscores, joined by dots.
bool isPlainDomain(const QByteArray &domain)
{
    static const QRegularExpression host(
        QStringLiteral("^[A-Za-z0-9_](?:[A-Za-z0-9_-]*[A-Za-z0-9_])?(?:\\.[A-Za-z0-9_](?:[A-Za-z0-9_-]*[A-Za-z0-9_])?)*$"));
    return domain.size() <= 255 && host.match(QString::fromLatin1(domain)).hasMatch();
}

} // namespace

HeaderRewriter::HeaderRewriter(const Options &options, const QByteArray &envelopeDomain)
    : m_options(options)
    , m_envelopeDomain(envelopeDomain)
{
}

bool HeaderRewriter::wantsWhole(const QByteArray &firstLine) const
{
    const QByteArray name = fieldNameOf(firstLine);
    return (m_options.hideZone && name == "date") || (m_options.hideMime && name == "mime-version")
        || (m_options.newMessageId && (name == "message-id" || name == "from"));
}

void HeaderRewriter::notePassing(const QByteArray &field)
{
    if (m_fromSeen)
        return;
    const Field f = parseField(field);
    if (f.name != "from")
        return;
    m_fromSeen = true;
    m_fromDomain = AddressDomain(f.value);
}

std::optional<QByteArray> HeaderRewriter::rewrite(const QByteArray &field) const
{
    const Field f = parseField(field);
    QByteArray value;
    if (m_options.hideZone && f.name == "date") {
        const std::optional<QByteArray> utc = UtcDate(f.value);
        if (!utc)
            return std::nullopt;
        value = *utc;
    } else if (m_options.hideMime && f.name == "mime-version") {
        if (!MimeVersionNeedsCleaning(f.value))
            return std::nullopt;
        value = QByteArrayLiteral("1.0");
    } else if (m_options.newMessageId && f.name == "message-id") {
        value = NewMessageId(m_fromDomain.isEmpty() ? m_envelopeDomain : m_fromDomain);
    } else {
        return std::nullopt;
    }
    const QByteArray rewritten = f.head + ' ' + value + f.end;
    if (rewritten == field)
        return std::nullopt;
    return rewritten;
}

std::optional<QByteArray> HeaderRewriter::UtcDate(const QByteArray &value)
{
    const std::optional<QByteArray> plain = withoutComments(value, Quoted::Keep);
    if (!plain)
        return std::nullopt;
    // [day ","] day month year hour ":" minute [":" second] zone, with the
    // obsolete freedoms: blanks around the colons, two- and three-digit
    // years, zone names.
    static const QRegularExpression dateTime(QStringLiteral(
        "^[ \\t]*(?:([A-Za-z]+)[ \\t]*,[ \\t]*)?([0-9]{1,2})[ \\t]+([A-Za-z]+)[ \\t]+([0-9]{2,4})[ \\t]+"
        "([0-9]{2})[ \\t]*:[ \\t]*([0-9]{2})(?:[ \\t]*:[ \\t]*([0-9]{2}))?[ \\t]*([+-][0-9]{4}|[A-Za-z]+)[ \\t]*$"));
    const QRegularExpressionMatch m = dateTime.match(QString::fromLatin1(*plain));
    if (!m.hasMatch())
        return std::nullopt;

    const bool namesDay = m.hasCaptured(1);
    if (namesDay && indexOf(DayNames, m.captured(1)) == 0)
        return std::nullopt;
    const int month = indexOf(MonthNames, m.captured(3));
    if (month == 0)
        return std::nullopt;
    int year = m.captured(4).toInt();
    if (m.capturedLength(4) == 2)
        year += year < 50 ? 2000 : 1900;
    else if (m.capturedLength(4) == 3)
        year += 1900;
    const QDate date(year, month, m.captured(2).toInt());
    const int hour = m.captured(5).toInt();
    const int minute = m.captured(6).toInt();
    const bool hasSeconds = m.hasCaptured(7);
    const int second = hasSeconds ? m.captured(7).toInt() : 0;
    if (!date.isValid() || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;

    int offsetMinutes = 0;
    const QString zone = m.captured(8);
    if (zone.startsWith(QLatin1Char('+')) || zone.startsWith(QLatin1Char('-'))) {
        const int hours = zone.mid(1, 2).toInt();
        const int minutes = zone.mid(3, 2).toInt();
        if (minutes > 59)
            return std::nullopt;
        offsetMinutes = (hours * 60 + minutes) * (zone.startsWith(QLatin1Char('-')) ? -1 : 1);
    } else if (const std::optional<int> named = namedZoneOffset(zone)) {
        offsetMinutes = *named;
    } else {
        return std::nullopt;
    }

    // Offsets are whole minutes: the seconds (a leap second too) stay as written.
    const QDateTime utc = QDateTime(date, QTime(hour, minute), Qt::UTC).addSecs(-60 * qint64(offsetMinutes));
    QByteArray out;
    if (namesDay)
        out += QByteArray(DayNames[utc.date().dayOfWeek() - 1]) + ", ";
    out += QString::asprintf("%02d %s %04d %02d:%02d:%02d +0000", utc.date().day(), MonthNames[utc.date().month() - 1],
                             utc.date().year(), utc.time().hour(), utc.time().minute(), second)
               .toLatin1();
    return out;
}

bool HeaderRewriter::MimeVersionNeedsCleaning(const QByteArray &value)
{
    const std::optional<QByteArray> plain = withoutComments(value, Quoted::Keep);
    if (!plain)
        return false;
    QByteArray version = *plain;
    version.replace(' ', QByteArray()).replace('\t', QByteArray());
    // Another version is not ours to change.
    return version == "1.0" && value.trimmed() != "1.0";
}

QByteArray HeaderRewriter::AddressDomain(const QByteArray &text)
{
    const std::optional<QByteArray> plain = withoutComments(text, Quoted::Drop);
    if (!plain)
        return {};
    QByteArray address;
    const qsizetype open = plain->indexOf('<');
    if (open >= 0) {
        const qsizetype close = plain->indexOf('>', open);
        address = plain->mid(open + 1, close < 0 ? -1 : close - open - 1);
        address = address.mid(address.lastIndexOf(':') + 1); // an obsolete route before the address
    } else {
        // A bare address, perhaps in a group ("Team: a@example.org;").
        static const QRegularExpression separators(QStringLiteral("[ \\t,;:]+"));
        const QStringList words = QString::fromLatin1(*plain).split(separators, Qt::SkipEmptyParts);
        for (const QString &word : words) {
            if (word.contains(QLatin1Char('@'))) {
                address = word.toLatin1();
                break;
            }
        }
    }
    const qsizetype at = address.lastIndexOf('@');
    if (at < 0)
        return {};
    const QByteArray domain = address.mid(at + 1).trimmed();
    return isPlainDomain(domain) ? domain : QByteArray();
}

QByteArray HeaderRewriter::NewMessageId(const QByteArray &domain)
{
    std::array<quint32, 4> random;
    QRandomGenerator::system()->fillRange(random.data(), qsizetype(random.size()));
    const QByteArray hex = QByteArray(reinterpret_cast<const char *>(random.data()), sizeof random).toHex();
    return '<' + hex + '@' + (domain.isEmpty() ? QByteArray(FallbackDomain) : domain) + '>';
}
