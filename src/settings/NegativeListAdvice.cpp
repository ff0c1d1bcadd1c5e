/*
 * Builds the German texts that warn about negative-list entries which would drop header fields a
 * message needs, and supplies the recommended entries. VitalFieldsRemovedBy tests each entry as a
 * prefix of every vital field name plus its colon. HarmfulEntryQuestion words that result for one
 * entry, and HarmfulEntriesMessage gathers it for a whole stored list.
 */
#include "NegativeListAdvice.h"

namespace {

// Built once, on the first call; its order is the order in which the removed fields are named.
const QStringList &vitalFields()
{
    static const QStringList fields{
        QStringLiteral("From"),        QStringLiteral("To"),           QStringLiteral("Cc"),
        QStringLiteral("Subject"),     QStringLiteral("Date"),         QStringLiteral("Message-ID"),
        QStringLiteral("In-Reply-To"), QStringLiteral("References"),   QStringLiteral("Reply-To"),
        QStringLiteral("MIME-Version"), QStringLiteral("Content-Type"), QStringLiteral("Content-Transfer-Encoding"),
        QStringLiteral("Received"),    QStringLiteral("Return-Path"),  QStringLiteral("DKIM-Signature"),
    };
    return fields;
}

// "a", "a und b", "a, b und c"
QString listed(const QStringList &items)
{
    // items.value(0) yields an empty string for an empty list rather than failing.
    if (items.size() < 2)
        return items.value(0);
    return items.mid(0, items.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" und ") + items.last();
}

QString quoted(const QString &entry)
{
    return QStringLiteral("„") + entry + QStringLiteral("“");
}

} // namespace

QStringList RecommendedNegativeEntries()
{
    return {QStringLiteral("USER-AGENT"),       QStringLiteral("X-MAILER"),          QStringLiteral("X-NEWSREADER"),
            QStringLiteral("X-MIMEOLE"),        QStringLiteral("X-ORIGINATING-IP"),  QStringLiteral("X-ENIGMAIL"),
            QStringLiteral("X-PGP-AGENT"),      QStringLiteral("X-FACE"),            QStringLiteral("FACE"),
            QStringLiteral("X-ACCEPT-LANGUAGE"), QStringLiteral("CONTENT-LANGUAGE"), QStringLiteral("ORGANIZATION")};
}

QStringList VitalFieldsRemovedBy(const QString &entry)
{
    QStringList fields;
    // The censor ignores an empty entry.
    if (entry.isEmpty())
        return fields;
    for (const QString &field : vitalFields()) {
        // The colon lets an entry that carries it still match and keeps a longer entry from
        // matching a shorter name: "re" removes References, Reply-To, Received and Return-Path,
        // "From:" removes From, and "From:x" removes nothing.
        if ((field + QLatin1Char(':')).startsWith(entry, Qt::CaseInsensitive))
            fields.append(field);
    }
    return fields;
}

QString HarmfulEntryQuestion(const QString &entry, const QStringList &fields)
{
    return QStringLiteral("Der Eintrag %1 entfernt %2 %3 aus jeder Nachricht. Ohne sie kommen Nachrichten "
                          "beschädigt an, werden abgelehnt oder als Spam eingestuft.\n\nTrotzdem hinzufügen?")
        .arg(quoted(entry), fields.size() == 1 ? QStringLiteral("die Kopfzeile") : QStringLiteral("die Kopfzeilen"),
             listed(fields));
}

QString HarmfulEntriesMessage(const QStringList &entries)
{
    QStringList lines;
    for (const QString &entry : entries) {
        const QStringList fields = VitalFieldsRemovedBy(entry);
        // Entries that remove no vital field are left out, so a list of harmless entries gives an
        // empty message.
        if (!fields.isEmpty())
            lines.append(quoted(entry) + QStringLiteral(" entfernt ") + listed(fields));
    }
    if (lines.isEmpty())
        return QString();
    return QStringLiteral("In der Negativ-Liste stehen Einträge, die Kopfzeilen entfernen, ohne die Nachrichten "
                          "beschädigt ankommen, abgelehnt oder als Spam eingestuft werden:\n\n")
        + lines.join(QLatin1Char('\n'))
        + QStringLiteral("\n\nLöschen Sie diese Einträge, wenn das nicht Ihre Absicht ist.");
}
