/*
 * Builds the German texts about a local port that could not be used: a reason sentence for each
 * refusal kind, the single message-box text, and the short detail for the client panel. All three
 * read only the PortOutcome, so a box and the panel shown for the same outcome tell the same
 * story.
 */
#include "PortMessage.h"

QString PortRefusalReason(PortRefusal refusal, const QString &systemText)
{
    switch (refusal) {
    case PortRefusal::None:
        // None has no reason sentence and falls through to the empty string at the end.
        break;
    case PortRefusal::InUse:
        return QStringLiteral("Er wird schon benutzt, wohl von einem anderen Programm.");
    case PortRefusal::NeedsPrivilege:
        return QStringLiteral("Ports unter 1024 gibt das System nur mit Administratorrechten frei.");
    case PortRefusal::Other:
        return QStringLiteral("Das System meldet: %1.").arg(systemText);
    }
    return QString();
}

QString LocalPortMessage(const PortOutcome &outcome, const QString &remedy)
{
    if (outcome.refusal == PortRefusal::None)
        return QString();
    QString text = QStringLiteral("Port %1 kann nicht verwendet werden. ").arg(outcome.requested)
        + PortRefusalReason(outcome.refusal, outcome.refusalText);
    // listening 0 means no port listens at all, so the text ends with the caller's remedy instead
    // of a port number.
    if (outcome.listening == 0) {
        if (outcome.searched)
            text += QStringLiteral(" Auch sonst wurde kein freier Port gefunden (%1 Ports ab Port %2 versucht).")
                        .arg(outcome.tried)
                        .arg(outcome.requested);
        return text + QStringLiteral(" Veilpost kann keine Mails annehmen, bis ") + remedy;
    }
    // A port found by the search is not the one the mail program uses, so the user is told to
    // switch. Without a search, the port listening before keeps on listening.
    if (outcome.searched)
        return text
            + QStringLiteral(" Veilpost wartet jetzt auf Port %1; stellen Sie Ihr Mail-Programm auf diesen Port um.")
                  .arg(outcome.listening);
    return text + QStringLiteral(" Veilpost wartet weiter auf Port %1.").arg(outcome.listening);
}

QString NotListeningDetail(const PortOutcome &outcome)
{
    // After a failed search the panel names where the search began, not one single refusal.
    if (outcome.searched)
        return QStringLiteral("kein freier Port ab %1").arg(outcome.requested);
    switch (outcome.refusal) {
    case PortRefusal::InUse:
        return QStringLiteral("Port %1 wird schon benutzt").arg(outcome.requested);
    case PortRefusal::NeedsPrivilege:
        return QStringLiteral("Port %1 nur mit Administratorrechten").arg(outcome.requested);
    case PortRefusal::None:
    case PortRefusal::Other:
        break;
    }
    return QStringLiteral("Port %1: %2").arg(outcome.requested).arg(outcome.refusalText);
}
