/*
 * Turns what is known about one connection into the next step toward encryption, checking the
 * latest fact first (handshake result) back to the earliest (greeting), and falling back to the
 * mode and port while nothing has been learned. Plain text is a fallback only outside
 * StartTlsRequired; a failed handshake fails in every mode.
 */
#include "TlsPolicy.h"

namespace {

// Only StartTlsRequired refuses plain text; every other mode gets GoOnPlain, with the reason kept
// for display.
TlsDecision failOrPlain(TlsMode mode, const QString &reason)
{
    if (mode == TlsMode::StartTlsRequired)
        return {TlsAction::Fail, reason};
    return {TlsAction::GoOnPlain, reason};
}

} // namespace

TlsDecision DecideTls(const TlsFacts &facts)
{
    // The order makes the latest fact win: e.g. a 220 greeting followed by a STARTTLS answer of
    // 454 is decided by the 454.
    if (facts.handshakeOk) {
        if (*facts.handshakeOk)
            return {TlsAction::GoOnEncrypted, {}};
        // Once encryption was agreed on, never fall back to plain text.
        return {TlsAction::Fail, QStringLiteral("TLS: %1").arg(facts.handshakeError)};
    }
    if (facts.startTlsAnswer) {
        if (*facts.startTlsAnswer == 220)
            return {TlsAction::StartHandshake, {}};
        return failOrPlain(facts.mode,
                           QStringLiteral("Der Server lehnt STARTTLS ab (%1)").arg(*facts.startTlsAnswer));
    }
    if (facts.startTlsOffered) {
        // STARTTLS offered but no TLS on this system is treated like no encryption to be had.
        if (*facts.startTlsOffered && facts.tlsAvailable)
            return {TlsAction::SendStartTls, {}};
        if (*facts.startTlsOffered)
            return failOrPlain(facts.mode, QStringLiteral("TLS ist auf diesem System nicht verfügbar"));
        return failOrPlain(facts.mode, QStringLiteral("Der Server bietet kein STARTTLS an"));
    }
    if (facts.greetingCode) {
        // A server that refuses us at the greeting would hear the mail program in plain text.
        if (*facts.greetingCode != 220)
            return failOrPlain(facts.mode,
                               QStringLiteral("Der Server verweigert die Verbindung (%1)").arg(*facts.greetingCode));
        return {TlsAction::AskForStartTls, {}};
    }

    // Nothing learned yet: Automatic on port 465 falls through to ConnectEncrypted, on port 587 it
    // asks for STARTTLS.
    switch (facts.mode) {
    case TlsMode::None:
        return {TlsAction::ConnectPlain, {}};
    case TlsMode::ImplicitTls:
        break;
    case TlsMode::Automatic:
        if (facts.port != ImplicitTlsPort)
            return {TlsAction::AskForStartTls, {}};
        break;
    case TlsMode::StartTlsRequired:
        return {TlsAction::AskForStartTls, {}};
    }
    if (!facts.tlsAvailable)
        return {TlsAction::Fail, QStringLiteral("TLS ist auf diesem System nicht verfügbar")};
    return {TlsAction::ConnectEncrypted, {}};
}

bool LoginAllowed(TlsMode mode, bool encrypted)
{
    // True for any encrypted connection, and for a plain one only in mode None.
    return encrypted || mode == TlsMode::None;
}
