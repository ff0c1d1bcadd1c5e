/*
 * Tests IniDocument, which parses INI bytes, reads and changes values, and serializes the result.
 * Round-trip rows require parse then serialize to return the input byte for byte, including
 * comments, lines it cannot parse, line ends, a byte-order mark and bytes that are not UTF-8. Read
 * rows fix the lookup rules: names match in any case, blanks are trimmed, and the first key found
 * in a matching section wins. Write rows compare the whole output after one setValue call, where
 * nullopt removes the key. A last table writes a value, parses the output again and reads the
 * value back.
 */
#include "IniCodec.h"

#include <QTest>

namespace {

// Line end of a file that the codec creates from nothing.
QByteArray newFileLineEnd()
{
#ifdef Q_OS_WIN
    return "\r\n";
#else
    return "\n";
#endif
}

// Shared by the round-trip, write and read-back tables. The SvName line has an indent, blanks
// around '=' and two trailing blanks, which the replace-in-place row depends on.
const QByteArray HandEdited = "; Veilpost settings, edited by hand\n"
                              "\n"
                              "[Common]\n"
                              "ClPort=2525\n"
                              "  SvName = mail.example.org  \n"
                              "# keep the HELO option on\n"
                              "NoHelo=1\n"
                              "\n"
                              "[Window]\n"
                              "Left=10\n";

} // namespace

class TestIniCodec : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void roundTripKeepsFile_data();
    void roundTripKeepsFile();
    void readsValue_data();
    void readsValue();
    void writesValue_data();
    void writesValue();
    void readsBackWhatWasWritten_data();
    void readsBackWhatWasWritten();
};

void TestIniCodec::roundTripKeepsFile_data()
{
    QTest::addColumn<QByteArray>("text");

    // Empty input must come back empty, with no line end added.
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("hand-edited with comments and other sections") << HandEdited;
    QTest::newRow("CRLF line ends") << QByteArray("[Common]\r\nClPort=2525\r\n\r\n; end\r\n");
    QTest::newRow("no final line end") << QByteArray("[Common]\nClPort=2525");
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF[Common]\nSvName=m\xC3\xA4il\n");
    // Bytes that are not valid UTF-8 must come back unchanged, so the file's encoding is kept, not
    // converted.
    QTest::newRow("Latin-1 bytes") << QByteArray("; Gr\xFC\xDF" "e\n[Common]\nSvName=m\xE4il\n");
    // Plain text, an unclosed bracket, a line with an empty key, a blank-only line, and a key
    // without '=' all have to come back exactly as written.
    QTest::newRow("lines the codec does not understand") << QByteArray("junk\n[Common\n=x\n  \t\n[Common]\nA\n");
    QTest::newRow("blank lines only") << QByteArray("\n\n\n");
    // Each line keeps its own ending, CRLF or LF.
    QTest::newRow("mixed line ends") << QByteArray("; x\r\n[Common]\nA=1\r\n\nB=2");
}

void TestIniCodec::roundTripKeepsFile()
{
    QFETCH(QByteArray, text);

    // Compared as raw bytes, so any normalization of blanks, line ends or encoding fails the test.
    QCOMPARE(IniDocument::parse(text).serialize(), text);
}

void TestIniCodec::readsValue_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("expected");

    QTest::newRow("key in its section") << QByteArray("[Common]\nClPort=2525\n") << "Common" << "ClPort" << true << "2525";
    QTest::newRow("section name in any case") << QByteArray("[common]\nClPort=1\n") << "COMMON" << "ClPort" << true << "1";
    QTest::newRow("key name in any case") << QByteArray("[Common]\nclport=1\n") << "Common" << "CLPORT" << true << "1";
    // Spaces and tabs are stripped inside the brackets, around the key and around '=' and the
    // value.
    QTest::newRow("blanks around names and value trimmed")
        << QByteArray("  [ Common ]  \n \t ClPort \t= \t2525 \t\n") << "Common" << "ClPort" << true << "2525";
    QTest::newRow("inner blanks kept") << QByteArray("[Common]\nSvName=a b\n") << "Common" << "SvName" << true << "a b";
    QTest::newRow("empty value is present") << QByteArray("[Common]\nNoList=\n") << "Common" << "NoList" << true << "";
    // A value of blanks only trims to empty but still counts as present, unlike a missing key.
    QTest::newRow("blank value is present and empty") << QByteArray("[Common]\nNoList=   \n") << "Common" << "NoList" << true << "";
    QTest::newRow("missing key") << QByteArray("[Common]\nClPort=1\n") << "Common" << "SvPort" << false << "";
    QTest::newRow("missing section") << QByteArray("[Other]\nClPort=1\n") << "Common" << "ClPort" << false << "";
    QTest::newRow("empty file") << QByteArray() << "Common" << "ClPort" << false << "";
    // Lookup is limited to the requested section: ClPort in [Other] is not found even though it
    // comes first.
    QTest::newRow("key of another section not seen")
        << QByteArray("[Other]\nClPort=1\n[Common]\nSvPort=2\n") << "Common" << "ClPort" << false << "";
    // Keys above the first header belong to no section.
    QTest::newRow("key before any section not seen") << QByteArray("ClPort=1\n[Common]\n") << "Common" << "ClPort" << false << "";
    QTest::newRow("first duplicate counts") << QByteArray("[Common]\nA=1\nA=2\n") << "Common" << "A" << true << "1";
    // A section that appears twice is searched in both parts; B is found in the second [Common].
    QTest::newRow("repeated section is searched too")
        << QByteArray("[Common]\nA=1\n[Other]\nB=9\n[Common]\nB=2\n") << "Common" << "B" << true << "2";
    // ';' and '#' start comments even after leading blanks.
    QTest::newRow("comment lines are not keys") << QByteArray("[Common]\n;A=1\n  #A=2\n") << "Common" << "A" << false << "";
    QTest::newRow("line without equals sign is not a key") << QByteArray("[Common]\nA\n") << "Common" << "A" << false << "";
    // The line is split at the first '=' only, so the value keeps the rest.
    QTest::newRow("value keeps further equals signs") << QByteArray("[Common]\nA=b=c\n") << "Common" << "A" << true << "b=c";
    // Values have no inline comments: ';' and '|' stay part of the value.
    QTest::newRow("value keeps separators and semicolons")
        << QByteArray("[Common]\nNoList=A| B ;c\n") << "Common" << "NoList" << true << "A| B ;c";
    QTest::newRow("CRLF line ends") << QByteArray("[Common]\r\nA=1\r\n") << "Common" << "A" << true << "1";
    QTest::newRow("no final line end") << QByteArray("[Common]\nA=1") << "Common" << "A" << true << "1";
    // After a header's closing bracket, the rest of the line is ignored.
    QTest::newRow("text after the section bracket ignored")
        << QByteArray("[Common] ; main\nA=1\n") << "Common" << "A" << true << "1";
    QTest::newRow("UTF-8 value") << QByteArray("[Common]\nSvName=m\xC3\xA4il\n") << "Common" << "SvName" << true
                                 << QString::fromUtf8("m\u00E4il");
    QTest::newRow("byte-order mark before the first section")
        << QByteArray("\xEF\xBB\xBF[Common]\nA=1\n") << "Common" << "A" << true << "1";
    // The same text as the UTF-8 row, read from a file whose bytes are not valid UTF-8.
    QTest::newRow("Latin-1 file") << QByteArray("[Common]\nSvName=m\xE4il\n") << "Common" << "SvName" << true
                                  << QString::fromUtf8("m\u00E4il");
}

void TestIniCodec::readsValue()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(bool, present);
    QFETCH(QString, expected);

    // value returns nullopt for a missing key and an empty string for a key that is present with
    // an empty value.
    const std::optional<QString> value = IniDocument::parse(text).value(section, key);
    QCOMPARE(value.has_value(), present);
    if (present)
        QCOMPARE(*value, expected);
}

void TestIniCodec::writesValue_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("remove");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("after");

    // The platform line end, used only by the "new file" row.
    const QByteArray nl = newFileLineEnd();

    // The pattern includes the two trailing blanks, so the new value replaces them too, while the
    // indent and the blanks around '=' stay.
    QTest::newRow("replace in place in a hand-edited file")
        << HandEdited << "Common" << "SvName" << false << "smtp.example.net"
        << QByteArray(HandEdited).replace("mail.example.org  ", "smtp.example.net");
    // The hand-written key spelling and its padding are kept; only the value text changes.
    QTest::newRow("replace keeps the hand-written key and blanks")
        << QByteArray("[Common]\n  clport = 2525\n") << "Common" << "ClPort" << false << "2526"
        << QByteArray("[Common]\n  clport = 2526\n");
    QTest::newRow("replace matches the section in any case")
        << QByteArray("[COMMON]\nA=1\n") << "common" << "A" << false << "2" << QByteArray("[COMMON]\nA=2\n");
    // Only the first duplicate changes, the one that value() reads.
    QTest::newRow("replace changes the first duplicate only")
        << QByteArray("[Common]\nA=1\nA=2\n") << "Common" << "A" << false << "9" << QByteArray("[Common]\nA=9\nA=2\n");
    QTest::newRow("replace with an empty value")
        << QByteArray("[Common]\nA=1\n") << "Common" << "A" << false << "" << QByteArray("[Common]\nA=\n");
    // A new key goes after the last key of its section, ahead of the blank line that separates it
    // from the next section.
    QTest::newRow("add key at the end of its section, before blank lines")
        << QByteArray("[Common]\nA=1\n\n[Other]\nB=2\n") << "Common" << "C" << false << "3"
        << QByteArray("[Common]\nA=1\nC=3\n\n[Other]\nB=2\n");
    // A blank line and a comment just above the next header are left in front of that header, so
    // the key goes above them.
    QTest::newRow("add key before a comment leading into the next section")
        << QByteArray("[Common]\nA=1\n\n; window position\n[Other]\n") << "Common" << "C" << false << "3"
        << QByteArray("[Common]\nA=1\nC=3\n\n; window position\n[Other]\n");
    // In a section without keys, the new key follows the section's own comment but still comes
    // before the blank line.
    QTest::newRow("add key after the comments of a section without keys")
        << QByteArray("[Common]\n; mine\n\n[Other]\n") << "Common" << "C" << false << "3"
        << QByteArray("[Common]\n; mine\nC=3\n\n[Other]\n");
    QTest::newRow("add key to the last section")
        << QByteArray("[Other]\nB=2\n[Common]\n") << "Common" << "C" << false << "3"
        << QByteArray("[Other]\nB=2\n[Common]\nC=3\n");
    // A new key goes into the first of the repeated sections, even though lookup searches them
    // all.
    QTest::newRow("add key to the first of repeated sections")
        << QByteArray("[Common]\nA=1\n[Other]\n[Common]\nB=2\n") << "Common" << "C" << false << "3"
        << QByteArray("[Common]\nA=1\nC=3\n[Other]\n[Common]\nB=2\n");
    // A missing section is added at the end of the file, with one blank line before it.
    QTest::newRow("add section at the end of the file")
        << QByteArray("; header\n[Other]\nB=2\n") << "Common" << "C" << false << "3"
        << QByteArray("; header\n[Other]\nB=2\n\n[Common]\nC=3\n");
    // An existing trailing blank line serves as the separator, so no second blank line is added.
    QTest::newRow("add section after a trailing blank line")
        << QByteArray("[Other]\nB=2\n\n") << "Common" << "C" << false << "3"
        << QByteArray("[Other]\nB=2\n\n[Common]\nC=3\n");
    // For empty input there is no blank line before the header, and both lines end with the
    // platform line end.
    QTest::newRow("new file") << QByteArray() << "Common" << "ClPort" << false << "2525"
                              << "[Common]" + nl + "ClPort=2525" + nl;
    QTest::newRow("remove key") << QByteArray("[Common]\nA=1\nB=2\n") << "Common" << "A" << true << ""
                                << QByteArray("[Common]\nB=2\n");
    // Removal deletes every match in the section, whatever its case ('A' and 'a'), while replace
    // changes only the first.
    QTest::newRow("remove every duplicate")
        << QByteArray("[Common]\nA=1\nB=3\na=2\n") << "Common" << "A" << true << "" << QByteArray("[Common]\nB=3\n");
    // The header stays even when its last key is removed.
    QTest::newRow("remove last key keeps the section")
        << QByteArray("[Common]\nA=1\n") << "Common" << "A" << true << "" << QByteArray("[Common]\n");
    QTest::newRow("remove leaves the key of another section")
        << QByteArray("[Other]\nA=1\n[Common]\nA=2\n") << "Common" << "A" << true << ""
        << QByteArray("[Other]\nA=1\n[Common]\n");
    QTest::newRow("remove a missing key changes nothing")
        << HandEdited << "Common" << "NoList" << true << "" << HandEdited;
    QTest::newRow("remove from a missing section changes nothing")
        << HandEdited << "Missing" << "ClPort" << true << "" << HandEdited;
    QTest::newRow("remove from an empty file") << QByteArray() << "Common" << "NoList" << true << "" << QByteArray();
    QTest::newRow("CRLF kept on replace")
        << QByteArray("[Common]\r\nA=1\r\n") << "Common" << "A" << false << "2" << QByteArray("[Common]\r\nA=2\r\n");
    // New lines copy the file's CRLF, and so does the separating blank line.
    QTest::newRow("CRLF kept on new key and section")
        << QByteArray("; x\r\n") << "Common" << "C" << false << "3" << QByteArray("; x\r\n\r\n[Common]\r\nC=3\r\n");
    QTest::newRow("LF kept on new section")
        << QByteArray("; x\n") << "Common" << "C" << false << "3" << QByteArray("; x\n\n[Common]\nC=3\n");
    // Lines that are not touched keep their own endings, even when the endings are mixed.
    QTest::newRow("first line CRLF, the others LF: each keeps its own")
        << QByteArray("; edited\r\n[Common]\nA=1\nB=2\n") << "Common" << "A" << false << "5"
        << QByteArray("; edited\r\n[Common]\nA=5\nB=2\n");
    // The added B=2 copies the CRLF of the line above it, not the LF of the first line.
    QTest::newRow("first line LF, the others CRLF: each keeps its own")
        << QByteArray("; edited\n[Common]\r\nA=1\r\n") << "Common" << "B" << false << "2"
        << QByteArray("; edited\n[Common]\r\nA=1\r\nB=2\r\n");
    // The new section copies LF from "X=1\n", the last line, not the CRLF of the header.
    QTest::newRow("new section takes the line end of the line above")
        << QByteArray("[Other]\r\nX=1\n") << "Common" << "C" << false << "3"
        << QByteArray("[Other]\r\nX=1\n\n[Common]\nC=3\n");
    // When the last line is removed, the line above loses its line end, so the file still ends
    // without one.
    QTest::newRow("removing the last line of a file without final line end")
        << QByteArray("[Common]\r\nA=1\nB=2") << "Common" << "B" << true << "" << QByteArray("[Common]\r\nA=1");
    // When a line is added after a last line without a line end, that line gets an LF and the new
    // line gets none.
    QTest::newRow("missing final line end stays missing")
        << QByteArray("[Common]\nA=1") << "Common" << "B" << false << "2" << QByteArray("[Common]\nA=1\nB=2");
    QTest::newRow("byte-order mark kept")
        << QByteArray("\xEF\xBB\xBF[Common]\nA=1\n") << "Common" << "A" << false << "2"
        << QByteArray("\xEF\xBB\xBF[Common]\nA=2\n");
    // A value that fits in Latin-1 is written as Latin-1, keeping the file's encoding.
    QTest::newRow("Latin-1 file stays Latin-1")
        << QByteArray("; Gr\xFC\xDF" "e\n[Common]\nA=1\n") << "Common" << "A" << false << QString::fromUtf8("\u00E4")
        << QByteArray("; Gr\xFC\xDF" "e\n[Common]\nA=\xE4\n");
    // When the value does not fit in Latin-1, the whole file is rewritten as UTF-8, including the
    // existing comment.
    QTest::newRow("Latin-1 file turns UTF-8 for a value it cannot hold")
        << QByteArray("; \xFC\n[Common]\n") << "Common" << "A" << false << QString::fromUtf8("\u20AC")
        << QByteArray("; \xC3\xBC\n[Common]\nA=\xE2\x82\xAC\n");
    QTest::newRow("UTF-8 value") << QByteArray("[Common]\n") << "Common" << "SvName" << false
                                 << QString::fromUtf8("m\u00E4il") << QByteArray("[Common]\nSvName=m\xC3\xA4il\n");
    // CR and LF each become a blank, so the value stays on one line and cannot start a section of
    // its own.
    QTest::newRow("line breaks in a value become blanks")
        << QByteArray("[Common]\n") << "Common" << "A" << false << "x\r\n[Evil]\ny"
        << QByteArray("[Common]\nA=x  [Evil] y\n");
}

void TestIniCodec::writesValue()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(bool, remove);
    QFETCH(QString, value);
    QFETCH(QByteArray, after);

    IniDocument doc = IniDocument::parse(before);
    // The remove column decides; for removal rows the value column is ignored.
    doc.setValue(section, key, remove ? std::nullopt : std::optional<QString>(value));
    QCOMPARE(doc.serialize(), after);
}

void TestIniCodec::readsBackWhatWasWritten_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");

    // Every row writes Common/ClPort. HandEdited already has ClPort, so these rows replace it; the
    // empty input rows create the file.
    QTest::newRow("plain value") << HandEdited << "2526" << "2526";
    QTest::newRow("empty value") << HandEdited << "" << "";
    QTest::newRow("equals sign and semicolon") << HandEdited << "a=b;c" << "a=b;c";
    QTest::newRow("negative list") << QByteArray() << "ORGANIZATION|X-MAILER" << "ORGANIZATION|X-MAILER";
    QTest::newRow("non-ASCII text") << QByteArray() << QString::fromUtf8("Gr\u00FC\u00DFe \u20AC") << QString::fromUtf8("Gr\u00FC\u00DFe \u20AC");
    // The outer blanks are written but cut off when read, so "  a b  " comes back as "a b".
    QTest::newRow("outer blanks are trimmed on read") << HandEdited << "  a b  " << "a b";
    // The line starts with the key, so a value beginning with '[' is not taken as a header.
    QTest::newRow("bracket at the start") << HandEdited << "[Other]" << "[Other]";
}

void TestIniCodec::readsBackWhatWasWritten()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, value);
    QFETCH(QString, expected);

    IniDocument doc = IniDocument::parse(before);
    doc.setValue("Common", "ClPort", value);
    // The names are read in lower case, so case-insensitive lookup is checked on the codec's own
    // output.
    const std::optional<QString> read = IniDocument::parse(doc.serialize()).value("common", "clport");
    QVERIFY(read.has_value());
    QCOMPARE(*read, expected);
}

QTEST_APPLESS_MAIN(TestIniCodec)
#include "TestIniCodec.moc"
