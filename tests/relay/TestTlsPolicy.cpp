/*
 * Table-driven checks of DecideTls, which picks the next TLS step of a relay connection, and of
 * LoginAllowed. Each decides row fills TlsFacts with the mode and port, whether TLS exists on this
 * system, the greeting code, whether STARTTLS was offered, the answer to it, and the handshake
 * result. Facts not yet known stay empty optionals, so successive rows add one fact at a time.
 * Each row names the expected TlsAction and a fragment that the decision's reason must contain.
 * The second table decides whether login is allowed from the mode and whether the connection is
 * encrypted.
 */
#include "TlsPolicy.h"

#include <QTest>

// Each row is one moment of a connection: what is known so far and what
// must happen next.
class TestTlsPolicy : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void decides_data();
    void decides();
    void loginOnlyEncryptedUnlessChosen_data();
    void loginOnlyEncryptedUnlessChosen();
};

namespace {

// The members are in the order facts become known, so a braced row names only what is known so
// far; Row{M::Automatic, 25, true, 220, true} has a 220 greeting and STARTTLS offered, but no
// answer yet.
struct Row
{
    TlsMode mode;
    int port;
    bool tlsAvailable = true;
    // An empty optional means the greeting has not arrived; the same holds for the three fields
    // below.
    std::optional<int> greeting = {};
    std::optional<bool> offered = {};
    std::optional<int> answer = {};
    std::optional<bool> handshake = {};
};

} // namespace

// Needed so Row can be stored in a QTest data column.
Q_DECLARE_METATYPE(Row)

void TestTlsPolicy::decides_data()
{
    QTest::addColumn<Row>("row");
    QTest::addColumn<TlsAction>("action");
    QTest::addColumn<QString>("reason"); // part of it; empty: none

    using M = TlsMode;
    using A = TlsAction;
    // In Automatic mode the port chooses the way: 587 asks for STARTTLS and 465 connects
    // encrypted. The StartTlsRequired row shows that an explicit mode overrides the port.
    QTest::newRow("automatic, 587: ask the server") << Row{M::Automatic, 587} << A::AskForStartTls << QString();
    QTest::newRow("automatic, 465: TLS from the start") << Row{M::Automatic, 465} << A::ConnectEncrypted << QString();
    QTest::newRow("required, 465: still STARTTLS as chosen") << Row{M::StartTlsRequired, 465} << A::AskForStartTls
                                                             << QString();
    QTest::newRow("TLS from the start on any port") << Row{M::ImplicitTls, 2465} << A::ConnectEncrypted << QString();
    QTest::newRow("none: plain, never a STARTTLS of ours") << Row{M::None, 465} << A::ConnectPlain << QString();
    // The third field, false, says TLS is missing on this system, which fails an ImplicitTls
    // connection before anything is sent.
    QTest::newRow("TLS from the start without TLS on this system")
        << Row{M::ImplicitTls, 465, false} << A::Fail << QStringLiteral("nicht verfügbar");

    // A 220 greeting leads on to the relay's own request; with a 554 greeting, Automatic passes it
    // on and goes on plain, while StartTlsRequired fails.
    QTest::newRow("greeting 220: our own EHLO") << Row{M::Automatic, 25, true, 220} << A::AskForStartTls << QString();
    QTest::newRow("automatic, greeting 554: the mail program hears it")
        << Row{M::Automatic, 25, true, 554} << A::GoOnPlain << QStringLiteral("verweigert");
    QTest::newRow("required, greeting 554: 421") << Row{M::StartTlsRequired, 25, true, 554} << A::Fail
                                                 << QStringLiteral("verweigert");

    QTest::newRow("offered: send STARTTLS") << Row{M::Automatic, 25, true, 220, true} << A::SendStartTls << QString();
    QTest::newRow("required, offered: send STARTTLS") << Row{M::StartTlsRequired, 25, true, 220, true}
                                                      << A::SendStartTls << QString();
    QTest::newRow("automatic, not offered: plain") << Row{M::Automatic, 25, true, 220, false} << A::GoOnPlain
                                                   << QStringLiteral("kein STARTTLS");
    QTest::newRow("required, not offered: 421") << Row{M::StartTlsRequired, 25, true, 220, false} << A::Fail
                                                << QStringLiteral("kein STARTTLS");
    // Even when the server offers STARTTLS, required mode fails when TLS is not available locally.
    QTest::newRow("required, offered but no TLS here: 421") << Row{M::StartTlsRequired, 25, false, 220, true}
                                                            << A::Fail << QStringLiteral("nicht verfügbar");

    QTest::newRow("220 to STARTTLS: handshake") << Row{M::Automatic, 25, true, 220, true, 220} << A::StartHandshake
                                                << QString();
    // The refusal code itself, 454 here and 502 below, must appear in the reason.
    QTest::newRow("automatic, STARTTLS refused: plain") << Row{M::Automatic, 25, true, 220, true, 454} << A::GoOnPlain
                                                        << QStringLiteral("454");
    QTest::newRow("required, STARTTLS refused: 421") << Row{M::StartTlsRequired, 25, true, 220, true, 502} << A::Fail
                                                     << QStringLiteral("502");

    QTest::newRow("handshake done") << Row{M::Automatic, 25, true, 220, true, 220, true} << A::GoOnEncrypted
                                    << QString();
    // A failed handshake fails the connection even in Automatic mode; the reason is expected to
    // contain "TLS: " followed by the handshakeError set in decides.
    QTest::newRow("automatic, handshake failed: 421, no fallback")
        << Row{M::Automatic, 25, true, 220, true, 220, false} << A::Fail << QStringLiteral("TLS: bad certificate");
    QTest::newRow("TLS from the start, handshake failed: 421")
        << Row{M::ImplicitTls, 465, true, {}, {}, {}, false} << A::Fail << QStringLiteral("TLS: bad certificate");
}

void TestTlsPolicy::decides()
{
    QFETCH(Row, row);
    QFETCH(TlsAction, action);
    QFETCH(QString, reason);

    TlsFacts facts;
    facts.mode = row.mode;
    facts.port = row.port;
    facts.tlsAvailable = row.tlsAvailable;
    facts.greetingCode = row.greeting;
    facts.startTlsOffered = row.offered;
    facts.startTlsAnswer = row.answer;
    facts.handshakeOk = row.handshake;
    // Every row gets the same handshake error, so failure rows can look for it in the reason; rows
    // expecting no reason check that it stays empty.
    facts.handshakeError = QStringLiteral("bad certificate");
    const TlsDecision decision = DecideTls(facts);
    QCOMPARE(decision.action, action);
    // An empty expected reason requires an empty decision reason; otherwise a substring match is
    // enough, and the actual reason is printed on failure.
    if (reason.isEmpty())
        QVERIFY(decision.reason.isEmpty());
    else
        QVERIFY2(decision.reason.contains(reason), qPrintable(decision.reason));
}

void TestTlsPolicy::loginOnlyEncryptedUnlessChosen_data()
{
    QTest::addColumn<TlsMode>("mode");
    QTest::addColumn<bool>("encrypted");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("automatic, plain") << TlsMode::Automatic << false << false;
    QTest::newRow("automatic, encrypted") << TlsMode::Automatic << true << true;
    QTest::newRow("required, encrypted") << TlsMode::StartTlsRequired << true << true;
    // A plain login is allowed only when the user chose None; with Automatic, plain is refused.
    QTest::newRow("none, plain: the user's choice") << TlsMode::None << false << true;
}

void TestTlsPolicy::loginOnlyEncryptedUnlessChosen()
{
    QFETCH(TlsMode, mode);
    QFETCH(bool, encrypted);
    QFETCH(bool, allowed);
    QCOMPARE(LoginAllowed(mode, encrypted), allowed);
}

QTEST_GUILESS_MAIN(TestTlsPolicy)
#include "TestTlsPolicy.moc"
