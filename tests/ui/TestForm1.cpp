/*
 * GUI tests drive the relay's main window with real key presses, clicks and local TCP sockets.
 * Each test checks the controls, the settings file and the relay together. Each test writes a
 * settings file into a fresh temporary folder with writeSettings and builds the window with
 * start(), which runs Form_Load on that file. It reads results back with stored(), which parses
 * the file anew on each call. Message boxes, yes/no questions, opened URLs and the autostart store
 * are replaced by recorder objects created in init, so tests can count what would have been shown.
 * Ports come from FindFreePorts; PortBlocker holds ports busy, and a port gate refuses ports below
 * 1024 as needing privilege.
 */
#include "UiTestSupport.h"

#include "TrayIcon.h"
#include "SmtpRelay.h"
#include "IniCodec.h"
#include "SettingsKeys.h"
#include "SettingsStore.h"
#include "Form1.h"
#include "LogFormat.h"
#include "NegativeListAdvice.h"
#include "MessageBoxHandler.h"
#include "PortSearch.h"
#include "StatusBar.h"
#include "TrafficLogView.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabWidget>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QProcess>
#include <QRadioButton>
#include <QMenu>
#include <QTest>

using namespace SettingsKeys;

namespace {
using Entries = QStringList;

// The ports a normal user may not open; the tests run as root, who may.
SmtpRelay::PortGate NormalUserPorts()
{
    // Ports below 1024 are refused as needing privilege and all other ports are accepted, whatever
    // rights the test itself has.
    return [](quint16 port) { return port < 1024 ? PortRefusal::NeedsPrivilege : PortRefusal::None; };
}
} // namespace

class TestForm1 : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void firstStartWritesDefaults();
    void startReadsStoredSettings();
    void startOrder();
    void heloOptionFromStoredValue_data();
    void heloOptionFromStoredValue();
    void heloClickStoresState();
    void serverNameStoredUnchanged();
    void serverPortTyping_data();
    void serverPortTyping();
    void clientPortTyping_data();
    void clientPortTyping();
    void unchangedPortKeepsMailProgram();
    void refusedPortChange_data();
    void refusedPortChange();
    void refusedPortAtStart_data();
    void refusedPortAtStart();
    void addNegativeEntry_data();
    void addNegativeEntry();
    void negativeListSortsWithoutRegardToCase();
    void negativeEntryByEnter_data();
    void negativeEntryByEnter();
    void deleteNegativeEntry_data();
    void deleteNegativeEntry();
    void loadNegativeList_data();
    void loadNegativeList();
    void harmfulEntryAsked_data();
    void harmfulEntryAsked();
    void harmfulLoadedListSaidOnce_data();
    void harmfulLoadedListSaidOnce();
    void recommendedEntriesAdded_data();
    void recommendedEntriesAdded();
    void privacyOptionsFromStoredValue_data();
    void privacyOptionsFromStoredValue();
    void privacyOptionsStoredAndRead();
    void privacyFrameLayout();
    void relayReadsControls();
    void tabSwitchOnConnection();
    void tabStripShowsPages();
    void securityFromStoredValue_data();
    void securityFromStoredValue();
    void securityChoiceStoredAndRead();
    void certificateFileChosen_data();
    void certificateFileChosen();
    void trafficLogAndClearButton();
    void fullBodiesSetting_data();
    void fullBodiesSetting();
    void setStatusWritesSidePanel();
    void statusPanelCutsLongText_data();
    void statusPanelCutsLongText();
    void messageBoxOverItsWindow_data();
    void messageBoxOverItsWindow();
    void closeBoxHides();
    void hideButtonHides();
    void autostartCommandLine_data();
    void autostartCommandLine();
    void endRunsEndSequence();
    void bannerFollowsProgramDate();
    void picturesAndHelpOpenTargets();
    void layoutAndCaptions();
    void captionsFitTheirBoxes();

private:
    // Writes the settings file before the start; empty map = no file.
    void writeSettings(const QHash<QString, QString> &values);
    // Reads one key straight from the settings file. There is no value when the file cannot be
    // opened or the key is absent.
    std::optional<QString> stored(const QString &key) const;
    QStringList storedKeys() const;
    // Builds a new window and runs its start sequence. A gate, when one is given, is set on the
    // relay before Form_Load opens its port.
    Form1 &start(const QString &commandLine = QString(), const SmtpRelay::PortGate &gate = {});
    // Looks a child widget up by object name and aborts the whole run if it is missing, so every
    // caller may use the pointer without a check.
    template<typename T>
    T *control(const char *name) const
    {
        T *widget = m_form->findChild<T *>(QLatin1String(name));
        if (!widget)
            qFatal("no control %s", name);
        return widget;
    }
    QStringList listEntries() const;
    int selectedRow() const;
    void pasteInto(QLineEdit *field, const QString &text);
    void activate();
    // Types keys ("\b" is Backspace) into the focused field, after Ctrl+A or
    // with the caret at the end; afterStroke runs after each key.
    void typeInto(QLineEdit *field, bool selectAll, const QString &keys,
                  const std::function<void()> &afterStroke = {});
    // Ends the editing as a user would: "Enter", "Tab" or "click" (on another field).
    void finishEditing(QLineEdit *field, const QString &how);
    // Returns the first of count consecutive free ports, and aborts the run when there are none.
    quint16 freePort(int count = 1);

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_settingsFile;
    std::unique_ptr<MessageRecorder> m_messages;
    std::unique_ptr<QuestionRecorder> m_questions;
    std::unique_ptr<ShellOpenRecorder> m_opened;
    // The store belongs to the autostart code once init hands it over. This pointer is kept only
    // to read the entries the window writes.
    MemoryAutoStartStore *m_autoStart = nullptr;
    // Destroyed first in cleanup, so the window releases its port while the recorders it reports
    // to still exist.
    std::unique_ptr<Form1> m_form;
};

void TestForm1::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The program's settings file name, placed inside this test function's folder.
    m_settingsFile = m_dir->filePath(FileName);
    // The settings store's remembered file is global and must not leak between test functions.
    ResetRememberedIniFile();
    m_messages = std::make_unique<MessageRecorder>();
    m_questions = std::make_unique<QuestionRecorder>();
    m_opened = std::make_unique<ShellOpenRecorder>();
    auto store = std::make_unique<MemoryAutoStartStore>();
    m_autoStart = store.get();
    // The autostart box then reads and writes this in-memory store.
    SetAutoStartStore(std::move(store));
}

void TestForm1::cleanup()
{
    // The window goes first, while the recorders it may still report to are alive.
    m_form.reset();
    m_opened.reset();
    m_questions.reset();
    m_messages.reset();
    m_dir.reset();
}

void TestForm1::writeSettings(const QHash<QString, QString> &values)
{
    // Writes the given keys under the one section, using the same INI codec that stored() parses
    // with.
    IniDocument doc;
    for (auto it = values.begin(); it != values.end(); ++it)
        doc.setValue(Section, it.key(), it.value());
    QFile file(m_settingsFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(doc.serialize());
}

std::optional<QString> TestForm1::stored(const QString &key) const
{
    QFile file(m_settingsFile);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The file is parsed again on every call, so the result shows what is on disk now, not what
    // the window holds.
    return IniDocument::parse(file.readAll()).value(Section, key);
}

QStringList TestForm1::storedKeys() const
{
    QStringList keys;
    // The keys come back in this list's order, whatever their order in the file.
    for (const QString &key : {ClientPort, ServerPort, ServerName, NoHelo, NoList, SvTls, SvCaFile, HideZone, HideMime,
                               NewMsgId}) {
        if (stored(key))
            keys.append(key);
    }
    return keys;
}

Form1 &TestForm1::start(const QString &commandLine, const SmtpRelay::PortGate &gate)
{
    // The previous window must let go of its port first.
    m_form.reset();
    m_form = std::make_unique<Form1>();
    // An empty gate leaves the relay's own port check in place.
    if (gate)
        m_form->relay()->setPortGate(gate);
    m_form->Form_Load(m_settingsFile, commandLine);
    return *m_form;
}

QStringList TestForm1::listEntries() const
{
    auto *list = control<QListWidget>("NoList");
    QStringList entries;
    for (int i = 0; i < list->count(); ++i)
        entries.append(list->item(i)->text());
    return entries;
}

int TestForm1::selectedRow() const
{
    auto *list = control<QListWidget>("NoList");
    const auto selected = list->selectedItems();
    // Gives -1 when nothing is selected, the same value the delete test's data uses.
    return selected.isEmpty() ? -1 : list->row(selected.first());
}

void TestForm1::pasteInto(QLineEdit *field, const QString &text)
{
    // A paste over the whole text: one change.
    field->selectAll();
    // insert replaces the selection in one edit, so textChanged fires once instead of once per
    // key.
    field->insert(text);
}

void TestForm1::activate()
{
    m_form->activateWindow();
    // Key events reach the focused field only when its window is active.
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
}

void TestForm1::typeInto(QLineEdit *field, bool selectAll, const QString &keys, const std::function<void()> &afterStroke)
{
    // Without focus the keys would go elsewhere. A failed QVERIFY here returns from typeInto at
    // once.
    field->setFocus(Qt::OtherFocusReason);
    QVERIFY(field->hasFocus());
    if (selectAll)
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    else
        QTest::keyClick(field, Qt::Key_End);
    for (QChar c : keys) {
        // Backspace needs its key code. Any other character is sent as one key press through
        // keyClicks.
        if (c == QLatin1Char('\b'))
            QTest::keyClick(field, Qt::Key_Backspace);
        else
            QTest::keyClicks(field, QString(c));
        if (afterStroke)
            afterStroke();
        // A QVERIFY that fails inside afterStroke only returns from that callback, so the loop
        // checks for a failure itself and stops.
        if (QTest::currentTestFailed())
            return;
    }
}

void TestForm1::finishEditing(QLineEdit *field, const QString &how)
{
    if (how == QLatin1String("Enter")) {
        QTest::keyClick(field, Qt::Key_Return);
    } else if (how == QLatin1String("Tab")) {
        QTest::keyClick(field, Qt::Key_Tab);
        // Tab must move the focus away, since losing focus is what ends the editing.
        QVERIFY(!field->hasFocus());
    } else {
        // The negative-entry field is the other field that gets clicked, and its gaining focus
        // ends the editing.
        auto *other = control<QLineEdit>("NoTB");
        QTest::mouseClick(other, Qt::LeftButton);
        QVERIFY(other->hasFocus());
    }
}

quint16 TestForm1::freePort(int count)
{
    // The port search may come back empty. The run aborts then, since no test can go on without a
    // port.
    const std::optional<quint16> port = FindFreePorts(count);
    if (!port)
        qFatal("no free ports below 32768");
    return *port;
}

void TestForm1::firstStartWritesDefaults()
{
    QVERIFY(!QFile::exists(m_settingsFile));
    Form1 &form = start();

    // 2525 unless something else holds it, then the next free port with one message.
    const int clientPort = form.relay()->listenPort();
    if (clientPort == 2525) {
        QVERIFY(m_messages->messages.isEmpty());
    } else {
        // QTRY_COMPARE waits because the message about the moved port may arrive only after the
        // window is shown.
        QTRY_COMPARE(m_messages->messages.size(), 1);
        QVERIFY(m_messages->messages.first().startsWith(QStringLiteral("Port 2525 kann nicht verwendet werden.")));
    }
    QCOMPARE(control<QLineEdit>("ClientPortTB")->text(), QString::number(clientPort));
    QCOMPARE(control<QLineEdit>("ServerPortTB")->text(), QStringLiteral("25"));
    QCOMPARE(control<QLineEdit>("ServerNameTB")->text(), DefaultServerName);
    QVERIFY(control<QCheckBox>("HeloCHK")->isChecked());
    QCOMPARE(control<QListWidget>("NoList")->count(), 0);

    // A first start writes eight keys. NoList stays absent, because an empty list gives no value.
    QCOMPARE(storedKeys(), (QStringList{ClientPort, ServerPort, ServerName, NoHelo, SvTls, HideZone, HideMime, NewMsgId}));
    QCOMPARE(stored(SvTls), QStringLiteral("0"));
    QCOMPARE(stored(HideZone), QStringLiteral("1"));
    QCOMPARE(stored(HideMime), QStringLiteral("1"));
    QCOMPARE(stored(NewMsgId), QStringLiteral("0"));
    // The defaults: zone and MIME hiding on, a new Message-ID off.
    QVERIFY(form.hideZone() && form.hideMime() && !form.newMessageId());
    QVERIFY(m_questions->questions.isEmpty());
    QVERIFY(control<QRadioButton>("SvTlsOpt_0")->isChecked());
    QCOMPARE(stored(ClientPort), QString::number(clientPort));
    QCOMPARE(stored(ServerPort), QStringLiteral("25"));
    QCOMPARE(stored(ServerName), DefaultServerName);
    QCOMPARE(stored(NoHelo), QStringLiteral("1"));

    QVERIFY(form.relay()->isListening());
    QCOMPARE(int(form.relay()->listenPort()), clientPort);
    QCOMPARE(form.windowTitle(), QStringLiteral("Veilpost"));
    QVERIFY(form.isVisible());
    // No autostart entry is made unless the user asks for one.
    QVERIFY(!control<QCheckBox>("AutoStartChk")->isChecked());
    QVERIFY(m_autoStart->values.isEmpty());
}

void TestForm1::startReadsStoredSettings()
{
    const quint16 port = freePort();
    // The server name is stored with blanks around it, to show that reading drops them.
    writeSettings({{ClientPort, QString::number(port)},
                   {ServerPort, QStringLiteral("587")},
                   {ServerName, QStringLiteral(" mail.example.org ")},
                   {NoHelo, QStringLiteral("0")},
                   {NoList, QStringLiteral("X-MAILER|ORGANIZATION")}});
    Form1 &form = start();

    QVERIFY(m_messages->messages.isEmpty());
    QCOMPARE(control<QLineEdit>("ClientPortTB")->text(), QString::number(port));
    QCOMPARE(control<QLineEdit>("ServerPortTB")->text(), QStringLiteral("587"));
    // Blanks around a value are the INI format's, not the name's.
    QCOMPARE(control<QLineEdit>("ServerNameTB")->text(), QStringLiteral("mail.example.org"));
    QVERIFY(!control<QCheckBox>("HeloCHK")->isChecked());
    // The list shows its entries sorted, not in stored order.
    QCOMPARE(listEntries(), (Entries{QStringLiteral("ORGANIZATION"), QStringLiteral("X-MAILER")}));
    QVERIFY(form.relay()->isListening());
    QCOMPARE(form.relay()->listenPort(), port);

    // An autostart entry of another copy shows the box checked and is left as it was.
    m_autoStart->values.insert(QStringLiteral("Veilpost"), QStringLiteral("\"/elsewhere/veilpost\" /AUTOSTART"));
    // The second start reads the same file. start() destroys the first window beforehand, so the
    // port is free again.
    start();
    QVERIFY(m_messages->messages.isEmpty());
    QVERIFY(control<QCheckBox>("AutoStartChk")->isChecked());
    QCOMPARE(m_autoStart->values.value(QStringLiteral("Veilpost")), QStringLiteral("\"/elsewhere/veilpost\" /AUTOSTART"));
}

void TestForm1::startOrder()
{
    const quint16 port = freePort();
    writeSettings({{ClientPort, QString::number(port)},
                   {ServerPort, QStringLiteral("2587")},
                   {ServerName, QStringLiteral("relay.example.net")},
                   {NoList, QStringLiteral("X-MAILER")}});
    // The window is built by hand instead of through start(), so observers can be attached before
    // Form_Load runs.
    m_form = std::make_unique<Form1>();
    Form1 &form = *m_form;
    // Nothing is read or written before the start sequence.
    QVERIFY(!form.relay()->isListening());

    struct Seen {
        bool autoStartReady = false;
        bool settingsPageShown = false;
        QString caption;
    } atFirstField;
    struct Fields {
        QString client, serverPort, serverName;
        bool helo = false;
        bool listening = false;
    } atList;
    bool fieldSeen = false;
    bool listSeen = false;

    // The first textChanged of the client port field marks the moment stored settings reach the
    // controls. What is seen then shows that the autostart box, the page and the caption were set
    // up before that.
    connect(control<QLineEdit>("ClientPortTB"), &QLineEdit::textChanged, this, [&] {
        if (fieldSeen)
            return;
        fieldSeen = true;
        // The test takes the Tag "OK" on the autostart box as its sign that the box was set up.
        atFirstField.autoStartReady = control<QCheckBox>("AutoStartChk")->property("Tag").toString() == "OK";
        atFirstField.settingsPageShown = !control<QWidget>("Layer_0")->isHidden()
            && control<QWidget>("Layer_1")->isHidden();
        atFirstField.caption = form.windowTitle();
    });
    // At the first row the list inserts, the other fields must already be filled and the relay
    // must already listen.
    connect(control<QListWidget>("NoList")->model(), &QAbstractItemModel::rowsInserted, this, [&] {
        if (listSeen)
            return;
        listSeen = true;
        atList = {control<QLineEdit>("ClientPortTB")->text(), control<QLineEdit>("ServerPortTB")->text(),
                  control<QLineEdit>("ServerNameTB")->text(), control<QCheckBox>("HeloCHK")->isChecked(),
                  form.relay()->isListening()};
    });

    // An empty command line means a normal start with the window shown.
    form.Form_Load(m_settingsFile, QString());

    QVERIFY(fieldSeen);
    QVERIFY(atFirstField.autoStartReady);
    QVERIFY(atFirstField.settingsPageShown);
    QCOMPARE(atFirstField.caption, QStringLiteral("Veilpost"));
    QVERIFY(listSeen);
    QCOMPARE(atList.client, QString::number(port));
    QCOMPARE(atList.serverPort, QStringLiteral("2587"));
    QCOMPARE(atList.serverName, QStringLiteral("relay.example.net"));
    QVERIFY(atList.helo);
    QVERIFY(atList.listening);
    QCOMPARE(form.relay()->listenPort(), port);
    // The missing NoHelo was filled in with its default.
    QCOMPARE(stored(NoHelo), QStringLiteral("1"));
}

void TestForm1::heloOptionFromStoredValue_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<QString>("storedAfter");

    // The box is checked when the stored text's leading number rounds to nonzero, and then "1" is
    // written back. An unchecked box leaves the stored text as it was, so "ja" and "" stay as they
    // are.
    QTest::newRow("1") << "1" << true << "1";
    QTest::newRow("0 leaves the box and the value") << "0" << false << "0";
    QTest::newRow("other number checks and stores 1") << "2" << true << "1";
    QTest::newRow("leading blank") << " 1" << true << "1";
    QTest::newRow("number with text") << "1 ja" << true << "1";
    QTest::newRow("no number counts as 0") << "ja" << false << "ja";
    QTest::newRow("empty value counts as 0") << "" << false << "";
}

void TestForm1::heloOptionFromStoredValue()
{
    QFETCH(QString, value);
    QFETCH(bool, checked);
    QFETCH(QString, storedAfter);

    // Only these two keys are written, so every other setting takes its default.
    writeSettings({{ClientPort, QString::number(freePort())}, {NoHelo, value}});
    start();
    QCOMPARE(control<QCheckBox>("HeloCHK")->isChecked(), checked);
    QCOMPARE(stored(NoHelo), storedAfter);
}

void TestForm1::heloClickStoresState()
{
    writeSettings({{ClientPort, QString::number(freePort())}});
    start();
    auto *helo = control<QCheckBox>("HeloCHK");
    QVERIFY(helo->isChecked());
    QTest::mouseClick(helo, Qt::LeftButton);
    QVERIFY(!helo->isChecked());
    // Each click writes the key at once, with no separate save.
    QCOMPARE(stored(NoHelo), QStringLiteral("0"));
    QVERIFY(!m_form->heloOption());
    QTest::mouseClick(helo, Qt::LeftButton);
    QCOMPARE(stored(NoHelo), QStringLiteral("1"));
    QVERIFY(m_form->heloOption());
}

void TestForm1::serverNameStoredUnchanged()
{
    writeSettings({{ClientPort, QString::number(freePort())}});
    start();
    auto *name = control<QLineEdit>("ServerNameTB");
    name->selectAll();
    // keyClicks replaces the selection with the first key, and the window stores the text after
    // each key.
    QTest::keyClicks(name, "smtp.Mail.example ");
    QCOMPARE(name->text(), QStringLiteral("smtp.Mail.example "));
    // The INI format drops blanks at the end of a value on reading.
    QCOMPARE(stored(ServerName), QStringLiteral("smtp.Mail.example"));
    // The window keeps the text as typed, trailing blank included. Only reading the file back
    // trims it.
    QCOMPARE(m_form->serverName(), QStringLiteral("smtp.Mail.example "));

    name->clear();
    // An empty field leaves the key present with an empty value, not absent.
    QCOMPARE(stored(ServerName), QString());
}

void TestForm1::serverPortTyping_data()
{
    QTest::addColumn<QString>("before"); // stored at the start
    QTest::addColumn<bool>("selectAll"); // Ctrl+A first; else the caret stands at the end
    QTest::addColumn<QString>("keys");   // "\b" is Backspace
    QTest::addColumn<QString>("finish"); // Enter, Tab or click
    QTest::addColumn<QString>("shown");  // the field before the finish: what was typed
    QTest::addColumn<QString>("expected");

    QTest::newRow("Backspace over 8025, then 587, Enter") << "8025" << false << "\b\b\b\b587" << "Enter" << "587" << "587";
    QTest::newRow("a digit appended, Tab") << "58" << false << "7" << "Tab" << "587" << "587";
    QTest::newRow("overwrite the selection, click elsewhere") << "25" << true << "465" << "click" << "465" << "465";
    // An empty field normalises to the 2525 fallback.
    QTest::newRow("Backspace to empty, Tab: fallback") << "25" << false << "\b\b" << "Tab" << "" << "2525";
    QTest::newRow("letters after the number") << "25" << true << "25a" << "Enter" << "25a" << "25";
    QTest::newRow("leading zeros") << "25" << true << "007" << "Enter" << "007" << "7";
    QTest::newRow("2.5 rounds to even") << "25" << true << "2.5" << "Enter" << "2.5" << "2";
    QTest::newRow("3.5 rounds to even") << "25" << true << "3.5" << "Enter" << "3.5" << "4";
    QTest::newRow("0") << "25" << true << "0" << "Enter" << "0" << "2525";
    QTest::newRow("-1") << "25" << true << "-1" << "Enter" << "-1" << "2525";
    QTest::newRow("32768") << "25" << true << "32768" << "Enter" << "32768" << "2525";
    QTest::newRow("eleven digits") << "25" << true << "12345678901" << "Enter" << "12345678901" << "2525";
    QTest::newRow("text") << "25" << true << "abc" << "Enter" << "abc" << "2525";
    QTest::newRow("1 stays") << "25" << true << "1" << "Enter" << "1" << "1";
    QTest::newRow("32767 stays") << "25" << true << "32767" << "Enter" << "32767" << "32767";
    QTest::newRow("blanks inside") << "25" << true << " 5 87 " << "Enter" << " 5 87 " << "587";
}

void TestForm1::serverPortTyping()
{
    QFETCH(QString, before);
    QFETCH(bool, selectAll);
    QFETCH(QString, keys);
    QFETCH(QString, finish);
    QFETCH(QString, shown);
    QFETCH(QString, expected);

    writeSettings({{ClientPort, QString::number(freePort())}, {ServerPort, before}});
    Form1 &form = start();
    activate();
    auto *field = control<QLineEdit>("ServerPortTB");
    // Up to this point the field holds exactly what was typed; nothing is normalised key by key.
    typeInto(field, selectAll, keys);

    // Typing alone changes nothing: a mail program now still goes to the old port.
    QCOMPARE(field->text(), shown);
    QCOMPARE(stored(ServerPort), before);
    QCOMPARE(form.serverPort(), before.toInt());

    // Finishing the edit is what normalises, stores and applies the port.
    finishEditing(field, finish);
    QCOMPARE(field->text(), expected);
    QCOMPARE(stored(ServerPort), expected);
    QCOMPARE(form.serverPort(), expected.toInt());
    // A server port out of range is quietly replaced by the fallback, with no message.
    QVERIFY(m_messages->messages.isEmpty());
}

void TestForm1::clientPortTyping_data()
{
    QTest::addColumn<bool>("selectAll");
    QTest::addColumn<QString>("keys"); // %1: the new port; "\b" is Backspace
    QTest::addColumn<QString>("finish");

    QTest::newRow("digit by digit over the selection, Enter") << true << "%1" << "Enter";
    QTest::newRow("Backspace to empty, new digits, Tab") << false << "\b\b\b\b\b%1" << "Tab";
    QTest::newRow("digit by digit, click elsewhere") << true << "%1" << "click";
    // Each row types the new port in a form that normalises back to it. For example, "%1.4" rounds
    // down to the port.
    QTest::newRow("leading zeros") << true << "00%1" << "Enter";
    QTest::newRow("blanks around it") << true << " %1 " << "Enter";
    QTest::newRow("fraction below a half") << true << "%1.4" << "Tab";
    QTest::newRow("trailing text") << true << "%1abc" << "Enter";
}

void TestForm1::clientPortTyping()
{
    QFETCH(bool, selectAll);
    QFETCH(QString, keys);
    QFETCH(QString, finish);

    // Two consecutive free ports: the relay starts on the first and is moved to the second.
    const quint16 first = freePort(2);
    const quint16 port = first + 1;
    writeSettings({{ClientPort, QString::number(first)}});
    Form1 &form = start();
    activate();
    auto *field = control<QLineEdit>("ClientPortTB");
    // The Backspace row deletes five characters, so the port must have exactly five digits.
    QCOMPARE(QString::number(first).size(), 5); // Backspace five times empties it

    // After every keystroke the relay still listens where it did, and the
    // file still names that port: no half-typed port is ever opened.
    int strokes = 0;
    const auto checkStroke = [&] {
        ++strokes;
        QVERIFY(form.relay()->isListening());
        QCOMPARE(form.relay()->listenPort(), first);
        QCOMPARE(stored(ClientPort), QString::number(first));
    };
    typeInto(field, selectAll, keys.arg(port), checkStroke);
    // The callback runs once per typed character, Backspace included.
    QCOMPARE(strokes, int(keys.arg(port).size()));
    // With the caret at the end, five Backspaces clear the old port, so the field shows only the
    // new digits.
    QCOMPARE(field->text(), selectAll ? keys.arg(port) : QString::number(port));

    finishEditing(field, finish);
    // Normalising strips zeros, blanks, the .4 and the trailing text, so every row ends with the
    // plain port.
    QCOMPARE(field->text(), QString::number(port));
    QCOMPARE(stored(ClientPort), QString::number(port));
    QVERIFY(form.relay()->isListening());
    QCOMPARE(form.relay()->listenPort(), port);
    QVERIFY(m_messages->messages.isEmpty());

    // The old port is free again.
    QTcpServer probe;
    // Listening on the old port succeeds only if the relay has closed it.
    QVERIFY(probe.listen(QHostAddress::LocalHost, first));
}

void TestForm1::unchangedPortKeepsMailProgram()
{
    // port: the relay; port + 1: a server that accepts and stays silent.
    const quint16 port = freePort(2);
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, port + 1));
    writeSettings({{ClientPort, QString::number(port)},
                   {ServerName, QStringLiteral("127.0.0.1")},
                   {ServerPort, QString::number(port + 1)}});
    Form1 &form = start();
    activate();

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(client.waitForConnected(5000));
    // The relay must have taken the connection before the port is entered again.
    QTRY_VERIFY(form.relay()->hasClient());

    // Enter on the port as it stands, and the same port typed anew.
    auto *field = control<QLineEdit>("ClientPortTB");
    // Enter on the unchanged text, then the same number typed again. Neither may reopen the
    // listener and drop the connected client.
    finishEditing(field, QStringLiteral("Enter"));
    typeInto(field, true, QString::number(port));
    finishEditing(field, QStringLiteral("Tab"));
    // The short pause gives a listener that was wrongly reopened time to drop the client.
    QTest::qWait(50);
    QVERIFY(form.relay()->hasClient());
    QCOMPARE(client.state(), QAbstractSocket::ConnectedState);
    QCOMPARE(form.relay()->listenPort(), port);
    QVERIFY(m_messages->messages.isEmpty());
}

void TestForm1::refusedPortChange_data()
{
    QTest::addColumn<QString>("refused"); // the port typed; %1: a port another program holds
    QTest::addColumn<QString>("reason");

    QTest::newRow("taken by another program") << "%1" << "Er wird schon benutzt";
    QTest::newRow("below 1024 as a normal user") << "110" << "nur mit Administratorrechten";
}

void TestForm1::refusedPortChange()
{
    QFETCH(QString, refused);
    QFETCH(QString, reason);

    // port: where the window listens; port + 1: taken.
    const quint16 port = freePort(2);
    PortBlocker blocker;
    // Holding port + 1 keeps the relay from opening it.
    QVERIFY(blocker.block(port + 1, 1));
    writeSettings({{ClientPort, QString::number(port)}});
    Form1 &form = start(QString(), NormalUserPorts());
    activate();

    // The typed port is either the held one or 110, which the gate refuses as needing privilege.
    const QString typed = refused.arg(port + 1);
    auto *field = control<QLineEdit>("ClientPortTB");
    typeInto(field, true, typed);
    finishEditing(field, QStringLiteral("Enter"));

    // One message that names the port, the reason and where Veilpost still listens.
    QCOMPARE(m_messages->messages.size(), 1);
    const QString message = m_messages->messages.first();
    QVERIFY2(message.startsWith(QStringLiteral("Port %1 kann nicht verwendet werden.").arg(typed)), qPrintable(message));
    QVERIFY2(message.contains(reason), qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral("wartet weiter auf Port %1").arg(port)), qPrintable(message));

    // The field returns to the port that listens, and the relay stays there.
    QCOMPARE(field->text(), QString::number(port));
    QCOMPARE(stored(ClientPort), QString::number(port));
    QVERIFY(form.relay()->isListening());
    QCOMPARE(form.relay()->listenPort(), port);
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(client.waitForConnected(5000));
    // Panel 1 is the client panel. After a refused change it must not report the relay as not
    // ready.
    QVERIFY(!control<StatusBar>("Sbar")->panelText(1).contains(QStringLiteral("nicht bereit")));
}

void TestForm1::refusedPortAtStart_data()
{
    QTest::addColumn<QString>("storedPort"); // %1: the first of a free run of ports
    QTest::addColumn<int>("taken");          // ports held from %1 on
    QTest::addColumn<QStringList>("said");   // parts of the one message; %1 and %2 as above and where it listens
    QTest::addColumn<int>("listensAfter");   // offset from %1; -1: nowhere
    QTest::addColumn<bool>("atLogon");       // started hidden: no window to wait for

    // Parts of the German message for a start that moved on to the next free port.
    const QStringList movedOn{"Port %1 kann nicht verwendet werden.", "Er wird schon benutzt",
                              "wartet jetzt auf Port %2", "stellen Sie Ihr Mail-Programm auf diesen Port um"};
    QTest::newRow("stored port taken: the next free one") << "%1" << 1 << movedOn << 1 << false;
    QTest::newRow("stored port taken at logon: said at once") << "%1" << 1 << movedOn << 1 << true;
    // With MaxTries ports held from the stored one on, every port the search tries is taken.
    QTest::newRow("a whole run taken: the search gives up")
        << "%1" << PortSearch::MaxTries
        << QStringList{"Port %1 kann nicht verwendet werden.", "Er wird schon benutzt",
                       "kein freier Port gefunden (100 Ports ab Port %1 versucht)", "keine Mails annehmen"}
        << -1 << false;
    // No port is held, but the message says 100 ports were tried from 25 on. All of them are below
    // 1024, so the gate refuses every one.
    QTest::newRow("a low port as a normal user")
        << "25" << 0
        << QStringList{"Port 25 kann nicht verwendet werden.", "nur mit Administratorrechten",
                       "kein freier Port gefunden (100 Ports ab Port 25 versucht)", "keine Mails annehmen"}
        << -1 << false;
}

void TestForm1::refusedPortAtStart()
{
    QFETCH(QString, storedPort);
    QFETCH(int, taken);
    QFETCH(QStringList, said);
    QFETCH(int, listensAfter);
    QFETCH(bool, atLogon);

    // MaxTries + 2 free ports: a full run that can be blocked, and beyond it base + MaxTries + 1,
    // which stays free for the last retype.
    const quint16 base = freePort(PortSearch::MaxTries + 2);
    PortBlocker blocker;
    QVERIFY(blocker.block(base, taken));
    const QString storedText = storedPort.arg(base);
    writeSettings({{ClientPort, storedText}});

    QStringList messages;
    bool shownWhenSaid = false;
    // This replaces the recorder's handler, so each message also records whether the window was on
    // screen at that moment.
    SetMessageHandler([&](const QString &text) {
        messages.append(text);
        shownWhenSaid = m_form->isVisible() && !m_form->isMinimized();
    });
    // With /AUTOSTART the window starts hidden, so the message must come during the start itself.
    Form1 &form = start(atLogon ? QStringLiteral("/AUTOSTART") : QString(), NormalUserPorts());

    if (atLogon) {
        QCOMPARE(messages.size(), 1);
        QVERIFY(!shownWhenSaid);
    } else {
        // Said once the window is shown and placed, so that the box can stand over it.
        QCOMPARE(messages.size(), 0);
        // Nothing is said during Form_Load itself; the message arrives later through the event
        // loop.
        QTRY_COMPARE(messages.size(), 1);
        QVERIFY(shownWhenSaid);
        QVERIFY(form.windowHandle()->isExposed());
    }
    for (QString part : said) {
        // %1 becomes the first port tried and %2 the port the relay ended on. The rows where
        // nothing listens use no %2.
        part.replace(QLatin1String("%1"), QString::number(base))
            .replace(QLatin1String("%2"), QString::number(base + listensAfter));
        QVERIFY2(messages.first().contains(part), qPrintable(part + QLatin1String(" in: ") + messages.first()));
    }

    auto *field = control<QLineEdit>("ClientPortTB");
    auto *bar = control<StatusBar>("Sbar");
    if (listensAfter >= 0) {
        QVERIFY(form.relay()->isListening());
        QCOMPARE(int(form.relay()->listenPort()), base + listensAfter);
        QCOMPARE(field->text(), QString::number(base + listensAfter));
        QCOMPARE(stored(ClientPort), QString::number(base + listensAfter));
        // A relay that moved on is listening, so the client panel stays empty.
        QCOMPARE(bar->panelText(1), QString());
        return;
    }

    // Nothing listens: the stored port stays where the user put it, and the
    // client panel says that no mail can come in.
    QVERIFY(!form.relay()->isListening());
    QCOMPARE(field->text(), storedText);
    QCOMPARE(stored(ClientPort), storedText);
    const QString notReady = QStringLiteral("Client: nicht bereit – es können keine Mails empfangen werden");
    QVERIFY2(bar->panelText(1).startsWith(notReady), qPrintable(bar->panelText(1)));

    // A refused try changes nothing of that.
    activate();
    // 80 is below 1024 and the gate refuses it, which gives the second message.
    typeInto(field, true, QStringLiteral("80"));
    finishEditing(field, QStringLiteral("Enter"));
    QCOMPARE(messages.size(), 2);
    QVERIFY(!form.relay()->isListening());
    QCOMPARE(field->text(), storedText);
    QVERIFY(bar->panelText(1).startsWith(notReady));

    // A free port: listening again, stored, and the panel says so.
    const int free = base + PortSearch::MaxTries + 1;
    typeInto(field, true, QString::number(free));
    finishEditing(field, QStringLiteral("Tab"));
    QCOMPARE(messages.size(), 2);
    QVERIFY(form.relay()->isListening());
    QCOMPARE(int(form.relay()->listenPort()), free);
    QCOMPARE(stored(ClientPort), QString::number(free));
    // The panel text after success includes the dash the program writes.
    QCOMPARE(bar->panelText(1), QStringLiteral("Client: bereit – wartet auf Port %1").arg(free));
}

void TestForm1::addNegativeEntry_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<Entries>("entries");
    QTest::addColumn<QString>("fieldAfter");
    QTest::addColumn<QStringList>("messages");

    // Entries are trimmed and upper-cased. Text made only of blanks is not added and stays in the
    // field without a message. Any '|' is refused with a message, because '|' separates the stored
    // entries.
    QTest::newRow("trimmed and upper-cased") << "  x-mailer  " << Entries{"X-MAILER"} << "" << QStringList();
    QTest::newRow("inner blanks kept") << "x mailer" << Entries{"X MAILER"} << "" << QStringList();
    QTest::newRow("colon kept") << "organization:" << Entries{"ORGANIZATION:"} << "" << QStringList();
    QTest::newRow("empty is not added") << "" << Entries{} << "" << QStringList();
    QTest::newRow("blanks only are not added") << "   " << Entries{} << "   " << QStringList();
    QTest::newRow("bar is refused") << "x-a|x-b" << Entries{} << "x-a|x-b"
                                    << QStringList{QStringLiteral("Der Eintrag darf kein \"|\" enthalten.")};
    QTest::newRow("bar alone is refused") << "|" << Entries{} << "|"
                                          << QStringList{QStringLiteral("Der Eintrag darf kein \"|\" enthalten.")};
}

void TestForm1::addNegativeEntry()
{
    QFETCH(QString, typed);
    QFETCH(Entries, entries);
    QFETCH(QString, fieldAfter);
    QFETCH(QStringList, messages);

    writeSettings({{ClientPort, QString::number(freePort())}});
    start();
    m_form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
    auto *field = control<QLineEdit>("NoTB");
    QTest::keyClicks(field, typed);
    control<QPushButton>("Btn_1")->setFocus();
    QTest::mouseClick(control<QPushButton>("Btn_1"), Qt::LeftButton);

    QCOMPARE(listEntries(), entries);
    QCOMPARE(m_form->negativeList(), entries);
    QCOMPARE(field->text(), fieldAfter);
    QCOMPARE(m_messages->messages, messages);
    // Adding an entry leaves no row selected.
    QCOMPARE(selectedRow(), -1);
    if (entries.isEmpty()) {
        // An empty list leaves the key out of the file altogether.
        QCOMPARE(stored(NoList), std::nullopt);
    } else {
        QCOMPARE(stored(NoList), entries.join(QLatin1Char('|')));
        // After a successful add the focus comes back to the field, possibly only after the click
        // returns, hence the QTRY.
        QTRY_VERIFY(field->hasFocus());
    }
}

void TestForm1::negativeListSortsWithoutRegardToCase()
{
    // Loaded entries keep their case; the list orders them without regard to it.
    writeSettings({{ClientPort, QString::number(freePort())}, {NoList, QStringLiteral("b-x|C-x|a-x")}});
    start();
    // Case-insensitive order: a, b, C.
    QCOMPARE(listEntries(), (Entries{"a-x", "b-x", "C-x"}));

    auto *field = control<QLineEdit>("NoTB");
    auto *add = control<QPushButton>("Btn_1");
    for (const char *typed : {"bb-x", "x-mailer", "x-mailer", "A"}) {
        QTest::keyClicks(field, typed);
        QTest::mouseClick(add, Qt::LeftButton);
    }
    // "A" sorts before "a-x" as the shorter text. Both X-MAILER entries are kept.
    const Entries expected{"A", "a-x", "b-x", "BB-X", "C-x", "X-MAILER", "X-MAILER"};
    QCOMPARE(listEntries(), expected);
    // Stored in the order the list shows, not in the order typed.
    QCOMPARE(stored(NoList), expected.join(QLatin1Char('|')));
}

void TestForm1::negativeEntryByEnter_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<Entries>("entries");
    QTest::addColumn<QString>("fieldAfter");
    QTest::addColumn<int>("messages");

    QTest::newRow("added like the button does") << " x-mailer " << Entries{"X-MAILER"} << "" << 0;
    QTest::newRow("refused like the button does") << "x-a|x-b" << Entries{} << "x-a|x-b" << 1;
    QTest::newRow("nothing typed: nothing added") << "" << Entries{} << "" << 0;
}

void TestForm1::negativeEntryByEnter()
{
    QFETCH(QString, typed);
    QFETCH(Entries, entries);
    QFETCH(QString, fieldAfter);
    QFETCH(int, messages);

    writeSettings({{ClientPort, QString::number(freePort())}});
    start();
    activate();
    auto *field = control<QLineEdit>("NoTB");
    field->setFocus();
    QTest::keyClicks(field, typed);
    QTest::keyClick(field, Qt::Key_Return);

    QCOMPARE(listEntries(), entries);
    QCOMPARE(field->text(), fieldAfter);
    QCOMPARE(int(m_messages->messages.size()), messages);
    QCOMPARE(stored(NoList), entries.isEmpty() ? std::nullopt : std::optional<QString>(entries.join(QLatin1Char('|'))));
    // Ready for the next entry.
    QVERIFY(field->hasFocus());
}

void TestForm1::deleteNegativeEntry_data()
{
    QTest::addColumn<QString>("storedList");
    QTest::addColumn<int>("select"); // -1 = nothing selected
    QTest::addColumn<Entries>("entriesAfter");
    QTest::addColumn<int>("selectedAfter");
    QTest::addColumn<std::optional<QString>>("storedAfter");

    // After a delete, the row that took the deleted row's place is selected, or the new last row
    // when the last one went. Deleting the only entry leaves nothing selected and removes the key.
    QTest::newRow("middle of three selects the next")
        << "A|B|C" << 1 << Entries{"A", "C"} << 1 << std::optional<QString>("A|C");
    QTest::newRow("first of three selects the new first")
        << "A|B|C" << 0 << Entries{"B", "C"} << 0 << std::optional<QString>("B|C");
    QTest::newRow("last selects the new last")
        << "A|B|C" << 2 << Entries{"A", "B"} << 1 << std::optional<QString>("A|B");
    QTest::newRow("only entry leaves no key") << "A" << 0 << Entries{} << -1 << std::optional<QString>();
    // Without a selection nothing is rewritten, so the file keeps its unsorted "B|A".
    QTest::newRow("no selection changes nothing")
        << "B|A" << -1 << Entries{"A", "B"} << -1 << std::optional<QString>("B|A");
    // Deleting one of two equal entries removes only that one.
    QTest::newRow("one of two equal entries")
        << "X|X" << 1 << Entries{"X"} << 0 << std::optional<QString>("X");
}

void TestForm1::deleteNegativeEntry()
{
    QFETCH(QString, storedList);
    QFETCH(int, select);
    QFETCH(Entries, entriesAfter);
    QFETCH(int, selectedAfter);
    QFETCH(std::optional<QString>, storedAfter);

    writeSettings({{ClientPort, QString::number(freePort())}, {NoList, storedList}});
    start();
    auto *list = control<QListWidget>("NoList");
    // A click at the item's centre inside the viewport selects it the way a user's click would.
    if (select >= 0)
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(select)).center());
    QCOMPARE(selectedRow(), select);

    QTest::mouseClick(control<QPushButton>("Btn_2"), Qt::LeftButton);
    QCOMPARE(listEntries(), entriesAfter);
    QCOMPARE(selectedRow(), selectedAfter);
    QCOMPARE(stored(NoList), storedAfter);
}

void TestForm1::loadNegativeList_data()
{
    QTest::addColumn<std::optional<QString>>("storedList");
    QTest::addColumn<Entries>("entries");

    // The list sorts its entries, so the stored order is not the order shown.
    QTest::newRow("two entries in list order")
        << std::optional<QString>("X-MAILER|ORGANIZATION") << Entries{"ORGANIZATION", "X-MAILER"};
    // Blanks next to the bar stay with their entry. " Organization" sorts before "x-mailer "
    // because a space sorts before letters.
    QTest::newRow("case and blanks next to the bar kept")
        << std::optional<QString>("x-mailer | Organization") << Entries{" Organization", "x-mailer "};
    QTest::newRow("empty pieces skipped")
        << std::optional<QString>("|X-MAILER||ORGANIZATION|") << Entries{"ORGANIZATION", "X-MAILER"};
    QTest::newRow("bars only") << std::optional<QString>("|||") << Entries{};
    QTest::newRow("empty value") << std::optional<QString>("") << Entries{};
    // A missing key and an empty value both give an empty list.
    QTest::newRow("missing key") << std::optional<QString>() << Entries{};
    QTest::newRow("duplicates kept") << std::optional<QString>("A|A") << Entries{"A", "A"};
}

void TestForm1::loadNegativeList()
{
    QFETCH(std::optional<QString>, storedList);
    QFETCH(Entries, entries);

    QHash<QString, QString> values{{ClientPort, QString::number(freePort())}};
    if (storedList)
        values.insert(NoList, *storedList);
    writeSettings(values);
    start();
    QCOMPARE(listEntries(), entries);
    QCOMPARE(m_form->negativeList(), entries);
    // Loading writes nothing back.
    QCOMPARE(stored(NoList), storedList);
}

void TestForm1::harmfulEntryAsked_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QStringList>("named"); // fields the question names; empty: no question
    QTest::addColumn<Entries>("entries");
    QTest::addColumn<QString>("fieldAfter");

    // An entry that begins common header field names is asked about before it is added, and the
    // question names those fields. The answer Nein leaves the typed text in the field.
    QTest::newRow("C answered Ja: added")
        << "c" << true << QStringList{"Cc", "Content-Type", "Content-Transfer-Encoding"} << Entries{"C"} << "";
    QTest::newRow("C answered Nein: not added, the text stays")
        << "c" << false << QStringList{"Cc", "Content-Type", "Content-Transfer-Encoding"} << Entries{} << "c";
    QTest::newRow("RE answered Nein")
        << "Re" << false << QStringList{"References", "Reply-To", "Received", "Return-Path"} << Entries{} << "Re";
    QTest::newRow("a whole field name with its colon") << "date:" << true << QStringList{"Date"} << Entries{"DATE:"} << "";
    QTest::newRow("harmless entry: no question") << "x-mailer" << false << QStringList() << Entries{"X-MAILER"} << "";
    // No field name begins with "RECEIVED-SPF", so nothing is asked.
    QTest::newRow("longer field that begins alike: no question")
        << "received-spf" << false << QStringList() << Entries{"RECEIVED-SPF"} << "";
}

void TestForm1::harmfulEntryAsked()
{
    QFETCH(QString, typed);
    QFETCH(bool, answer);
    QFETCH(QStringList, named);
    QFETCH(Entries, entries);
    QFETCH(QString, fieldAfter);

    writeSettings({{ClientPort, QString::number(freePort())}});
    start();
    // The recorder answers the question with this value.
    m_questions->answer = answer;
    auto *field = control<QLineEdit>("NoTB");
    QTest::keyClicks(field, typed);
    QTest::mouseClick(control<QPushButton>("Btn_1"), Qt::LeftButton);

    if (named.isEmpty()) {
        QCOMPARE(m_questions->questions, QStringList());
    } else {
        QCOMPARE(m_questions->questions.size(), 1);
        const QString question = m_questions->questions.first();
        // The question quotes the entry in upper case, inside German quotation marks.
        QVERIFY2(question.contains(QStringLiteral("„") + typed.toUpper() + QStringLiteral("“")), qPrintable(question));
        for (const QString &name : named)
            QVERIFY2(question.contains(name), qPrintable(question));
        QVERIFY(question.endsWith(QStringLiteral("Trotzdem hinzufügen?")));
    }
    QCOMPARE(listEntries(), entries);
    QCOMPARE(field->text(), fieldAfter);
    QCOMPARE(stored(NoList), entries.isEmpty() ? std::optional<QString>() : std::optional<QString>(entries.join('|')));
    // A question is not a message, so the message list stays empty.
    QCOMPARE(m_messages->messages, QStringList());
}

void TestForm1::harmfulLoadedListSaidOnce_data()
{
    QTest::addColumn<QString>("storedList");
    QTest::addColumn<QStringList>("named"); // parts of the one message; empty: none

    QTest::newRow("harmless list: nothing said") << "X-MAILER|ORGANIZATION" << QStringList();
    // Harmful entries found while loading are gathered into one message. Each is quoted as stored,
    // so "re" keeps its case, and the field names are listed with "und" before the last.
    QTest::newRow("two harmful entries in one message")
        << "C|X-MAILER|re"
        << QStringList{QStringLiteral("„C“ entfernt Cc, Content-Type und Content-Transfer-Encoding"),
                       QStringLiteral("„re“ entfernt References, Reply-To, Received und Return-Path")};
}

void TestForm1::harmfulLoadedListSaidOnce()
{
    QFETCH(QString, storedList);
    QFETCH(QStringList, named);

    writeSettings({{ClientPort, QString::number(freePort())}, {NoList, storedList}});
    start();
    QVERIFY(m_questions->questions.isEmpty());
    if (named.isEmpty()) {
        QCOMPARE(m_messages->messages, QStringList());
    } else {
        QCOMPARE(m_messages->messages.size(), 1);
        const QString message = m_messages->messages.first();
        for (const QString &part : named)
            QVERIFY2(message.contains(part), qPrintable(message));
        // Harmless entries of the same list are not mentioned.
        QVERIFY(!message.contains(QStringLiteral("X-MAILER")));
    }
    // Said, not done: the list is loaded and stored as it was.
    QCOMPARE(m_form->negativeList().size(), storedList.split('|').size());
    QCOMPARE(stored(NoList), storedList);
}

void TestForm1::recommendedEntriesAdded_data()
{
    QTest::addColumn<std::optional<QString>>("storedList");
    QTest::addColumn<Entries>("added"); // by the first click, in the button's order

    // The button's entries, in the order it adds them.
    const Entries all = RecommendedNegativeEntries();
    QTest::newRow("empty list: all of them") << std::optional<QString>() << all;
    Entries missing = all;
    missing.removeAll(QStringLiteral("X-MAILER"));
    missing.removeAll(QStringLiteral("ORGANIZATION"));
    // Presence is checked without regard to case, so "x-mailer" counts as present. X-CUSTOM is not
    // a recommended entry and stays.
    QTest::newRow("present ones, in any case, not again")
        << std::optional<QString>("x-mailer|Organization|X-CUSTOM") << missing;
    QTest::newRow("all there: nothing added") << std::optional<QString>(all.join('|')) << Entries{};
}

void TestForm1::recommendedEntriesAdded()
{
    QFETCH(std::optional<QString>, storedList);
    QFETCH(Entries, added);

    QHash<QString, QString> values{{ClientPort, QString::number(freePort())}};
    if (storedList)
        values.insert(NoList, *storedList);
    writeSettings(values);
    Form1 &form = start();
    const Entries before = form.negativeList();
    auto *button = control<QPushButton>("Btn_5");
    QCOMPARE(button->text(), QStringLiteral("E&mpfohlene Einträge hinzufügen"));
    // Page 2 must be in front, or the button is neither visible nor clickable.
    control<QTabWidget>("MyTabStrip")->setCurrentIndex(2);
    QVERIFY(button->isVisible());
    QTest::mouseClick(button, Qt::LeftButton);

    // The expected list is the old entries plus the added ones, sorted without regard to case as
    // the list sorts.
    Entries expected = before + added;
    std::sort(expected.begin(), expected.end(), [](const QString &a, const QString &b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    QCOMPARE(listEntries(), expected);
    // Stored as the list always is, and only when something was added.
    QCOMPARE(stored(NoList), added.isEmpty() ? storedList : std::optional<QString>(expected.join('|')));
    // Each click gives exactly one message: it names what was added, in order, or says that all
    // were present.
    QCOMPARE(m_messages->messages.size(), 1);
    if (added.isEmpty())
        QCOMPARE(m_messages->messages.first(), QStringLiteral("Die empfohlenen Einträge stehen schon alle in der Negativ-Liste."));
    else
        QCOMPARE(m_messages->messages.first(), QStringLiteral("Der Negativ-Liste hinzugefügt: ") + added.join(QStringLiteral(", ")) + '.');
    QVERIFY(m_questions->questions.isEmpty());

    // A second click adds no duplicates.
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(listEntries(), expected);
    QCOMPARE(m_messages->messages.last(), QStringLiteral("Die empfohlenen Einträge stehen schon alle in der Negativ-Liste."));
}

void TestForm1::privacyOptionsFromStoredValue_data()
{
    QTest::addColumn<QStringList>("storedValues"); // HideZone, HideMime, NewMsgId; "-" = no key
    QTest::addColumn<QList<bool>>("checked");
    QTest::addColumn<QStringList>("written");

    // Each value is read like the HELO option, by its rounded leading number, and written back as
    // 1 or 0. Missing keys get 1, 1 and 0. Unlike HELO, a value that reads as 0 is rewritten too,
    // so "nein" becomes "0".
    QTest::newRow("no keys: the defaults, written")
        << QStringList{"-", "-", "-"} << QList<bool>{true, true, false} << QStringList{"1", "1", "0"};
    QTest::newRow("all the other way") << QStringList{"0", "0", "1"} << QList<bool>{false, false, true}
                                       << QStringList{"0", "0", "1"};
    QTest::newRow("numbers read as the HELO option is")
        << QStringList{"2", "nein", " 0.6"} << QList<bool>{true, false, true} << QStringList{"1", "0", "1"};
}

void TestForm1::privacyOptionsFromStoredValue()
{
    QFETCH(QStringList, storedValues);
    QFETCH(QList<bool>, checked);
    QFETCH(QStringList, written);

    const QStringList keys{HideZone, HideMime, NewMsgId};
    QHash<QString, QString> values{{ClientPort, QString::number(freePort())}};
    for (int i = 0; i < keys.size(); ++i) {
        if (storedValues.at(i) != QStringLiteral("-"))
            values.insert(keys.at(i), storedValues.at(i));
    }
    writeSettings(values);
    Form1 &form = start();
    const char *boxes[] = {"HideZoneChk", "HideMimeChk", "NewMsgIdChk"};
    for (int i = 0; i < keys.size(); ++i) {
        QCOMPARE(control<QCheckBox>(boxes[i])->isChecked(), checked.at(i));
        QCOMPARE(stored(keys.at(i)), written.at(i));
    }
    QCOMPARE((QList<bool>{form.hideZone(), form.hideMime(), form.newMessageId()}), checked);
}

void TestForm1::privacyOptionsStoredAndRead()
{
    writeSettings({{ClientPort, QString::number(freePort())}});
    Form1 &form = start();
    control<QTabWidget>("MyTabStrip")->setCurrentIndex(2);
    // The relay reads the window through its RelaySettings base, so these reads go through that
    // base.
    const RelaySettings &settings = form;
    const struct {
        const char *box;
        QString key;
        std::function<bool()> read;
    } options[] = {{"HideZoneChk", HideZone, [&] { return settings.hideZone(); }},
                   {"HideMimeChk", HideMime, [&] { return settings.hideMime(); }},
                   {"NewMsgIdChk", NewMsgId, [&] { return settings.newMessageId(); }}};
    for (const auto &option : options) {
        auto *box = control<QCheckBox>(option.box);
        const bool before = box->isChecked();
        // The click lands near the left edge, on the indicator, rather than at the centre.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
        QCOMPARE(box->isChecked(), !before);
        QCOMPARE(option.read(), !before);
        QCOMPARE(stored(option.key), !before ? QStringLiteral("1") : QStringLiteral("0"));
        // Only its own key changes.
        for (const auto &other : options) {
            if (other.box != option.box)
                QCOMPARE(stored(other.key), control<QCheckBox>(other.box)->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
        }
    }
}

void TestForm1::privacyFrameLayout()
{
    writeSettings({{ClientPort, QString::number(freePort())}});
    start();
    auto *page = control<QWidget>("Layer_2");
    const QRect pageRect(QPoint(0, 0), page->size());
    const QList<QWidget *> frames{control<QWidget>("Frame5"), control<QWidget>("Frame6"), control<QWidget>("Frame7"),
                                  control<QWidget>("Frame8")};
    // The two newer frames of the privacy page must sit at exactly these pixel rectangles.
    QCOMPARE(frames.at(2)->geometry(), QRect(280, 0, 301, 165));
    QCOMPARE(frames.at(3)->geometry(), QRect(280, 170, 301, 91));
    for (QWidget *frame : frames) {
        QCOMPARE(frame->parentWidget(), page);
        QVERIFY2(pageRect.contains(frame->geometry()), qPrintable(frame->objectName()));
        for (QWidget *other : frames) {
            if (other != frame)
                QVERIFY2(!frame->geometry().intersects(other->geometry()), qPrintable(frame->objectName()));
        }
    }
    // Nothing inside the new frames reaches past them or over its neighbours.
    for (QWidget *frame : {frames.at(2), frames.at(3)}) {
        const auto children = frame->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
        for (QWidget *child : children) {
            QVERIFY2(QRect(QPoint(0, 0), frame->size()).contains(child->geometry()), qPrintable(child->objectName()));
            for (QWidget *sibling : children) {
                if (sibling != child)
                    QVERIFY2(!child->geometry().intersects(sibling->geometry()), qPrintable(child->objectName()));
            }
        }
    }

    QCOMPARE(control<QGroupBox>("Frame7")->title(), QStringLiteral("Privatsphäre"));
    QCOMPARE(control<QCheckBox>("HideZoneChk")->text(), QStringLiteral("&Zeitzone im Datum verbergen (UTC)"));
    QCOMPARE(control<QCheckBox>("HideMimeChk")->text(), QStringLiteral("&Programmname aus MIME-Version entfernen"));
    QCOMPARE(control<QCheckBox>("NewMsgIdChk")->text(), QStringLiteral("Message-ID &neu erzeugen"));
    for (const char *box : {"HideZoneChk", "HideMimeChk", "NewMsgIdChk"})
        QVERIFY(!control<QCheckBox>(box)->toolTip().isEmpty());
    // Why the Message-ID option is off until the user switches it on.
    QVERIFY(control<QCheckBox>("NewMsgIdChk")->toolTip().contains(QStringLiteral("„Gesendet“")));
    // Label7 and Label8 must use the same grey as Label2.
    const QColor grey = control<QLabel>("Label2")->palette().color(QPalette::WindowText);
    QCOMPARE(control<QLabel>("Label7")->palette().color(QPalette::WindowText), grey);
    QCOMPARE(control<QLabel>("Label8")->palette().color(QPalette::WindowText), grey);
}

void TestForm1::relayReadsControls()
{
    writeSettings({{ClientPort, QString::number(freePort())}});
    Form1 &form = start();
    // Pasted rather than typed, so the name arrives in one change.
    pasteInto(control<QLineEdit>("ServerNameTB"), QStringLiteral("smtp.example.org"));
    activate();
    typeInto(control<QLineEdit>("ServerPortTB"), true, QStringLiteral("465"));
    finishEditing(control<QLineEdit>("ServerPortTB"), QStringLiteral("Enter"));
    // setChecked without a click must still reach what the relay reads.
    control<QCheckBox>("HeloCHK")->setChecked(false);
    QTest::keyClicks(control<QLineEdit>("NoTB"), "user-agent");
    QTest::mouseClick(control<QPushButton>("Btn_1"), Qt::LeftButton);

    // What the relay reads comes from the controls as they stand now.
    const RelaySettings &settings = form;
    QCOMPARE(settings.serverName(), QStringLiteral("smtp.example.org"));
    QCOMPARE(settings.serverPort(), 465);
    QVERIFY(!settings.heloOption());
    QCOMPARE(settings.negativeList(), QStringList{QStringLiteral("USER-AGENT")});
}

void TestForm1::tabSwitchOnConnection()
{
    const quint16 port = freePort(2);
    // The server side is refused at once: nothing listens on port + 1.
    writeSettings({{ClientPort, QString::number(port)},
                   {ServerName, QStringLiteral("127.0.0.1")},
                   {ServerPort, QString::number(port + 1)}});
    start();
    auto *tabs = control<QTabWidget>("MyTabStrip");
    QCOMPARE(tabs->currentIndex(), 0);
    QVERIFY(control<QWidget>("Layer_1")->isHidden());

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(client.waitForConnected(5000));
    // An incoming client brings the traffic page to the front. QTRY waits for the switch, which
    // comes after the connection is accepted.
    QTRY_COMPARE(tabs->currentIndex(), 1);
    QVERIFY(control<QWidget>("Layer_1")->isVisible());
    QVERIFY(control<QWidget>("Layer_0")->isHidden());
    // The client panel shows some status once the client is connected.
    QTRY_VERIFY(control<StatusBar>("Sbar")->panelText(1).startsWith(QStringLiteral("Client: ")));
}

void TestForm1::tabStripShowsPages()
{
    writeSettings({{ClientPort, QString::number(freePort())}});
    start();
    auto *tabs = control<QTabWidget>("MyTabStrip");
    QCOMPARE(tabs->count(), 3);
    QCOMPARE(tabs->tabText(0), QStringLiteral("Einstellungen"));
    QCOMPARE(tabs->tabText(1), QStringLiteral("SMTP-Traffic"));
    QCOMPARE(tabs->tabText(2), QStringLiteral("Sicherheit"));
    // All three pages share one geometry inside the tab widget.
    QCOMPARE(control<QWidget>("Layer_2")->geometry(), control<QWidget>("Layer_0")->geometry());
    auto *settingsPage = control<QWidget>("Layer_0");
    auto *trafficPage = control<QWidget>("Layer_1");
    QVERIFY(settingsPage->isVisible());
    QVERIFY(trafficPage->isHidden());
    QCOMPARE(trafficPage->geometry(), settingsPage->geometry());
    // The log fills the page below "&Löschen", which covers none of it.
    const QRect log = control<TrafficLogView>("LogTB")->geometry();
    const QRect clear = control<QPushButton>("Btn_0")->geometry();
    QVERIFY(!log.intersects(clear));
    // The gap under the button equals its distance from the page top. The button starts at y 8 and
    // is 25 high, so it ends at 32 and the log starts at 32 + 1 + 8 = 41.
    QCOMPARE(log.top(), clear.bottom() + 1 + clear.top());
    QCOMPARE(log.width(), trafficPage->width());
    // The log reaches the page's full width and its bottom edge.
    QCOMPARE(log.bottom(), trafficPage->height() - 1);

    // Each click goes to the centre of a tab on the tab bar.
    QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(1).center());
    QCOMPARE(tabs->currentIndex(), 1);
    QVERIFY(settingsPage->isHidden());
    QVERIFY(trafficPage->isVisible());

    QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(2).center());
    QVERIFY(settingsPage->isHidden());
    QVERIFY(trafficPage->isHidden());
    QVERIFY(control<QWidget>("Layer_2")->isVisible());

    QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(0).center());
    QVERIFY(settingsPage->isVisible());
    QVERIFY(trafficPage->isHidden());
}

void TestForm1::securityFromStoredValue_data()
{
    QTest::addColumn<QString>("storedValue"); // empty: no key
    QTest::addColumn<int>("checked");
    QTest::addColumn<QString>("written");

    // Values 0 to 3 pick the matching option and are kept. Anything else reads as 0, which is
    // automatic, and 0 is written back.
    QTest::newRow("no key: automatic, and written") << QString() << 0 << "0";
    QTest::newRow("STARTTLS required") << "1" << 1 << "1";
    QTest::newRow("SSL/TLS") << "2" << 2 << "2";
    QTest::newRow("none") << "3" << 3 << "3";
    QTest::newRow("a number out of range: automatic") << "7" << 0 << "0";
    QTest::newRow("not a number: automatic") << "abc" << 0 << "0";
}

void TestForm1::securityFromStoredValue()
{
    QFETCH(QString, storedValue);
    QFETCH(int, checked);
    QFETCH(QString, written);

    QHash<QString, QString> values{{ClientPort, QString::number(freePort())}};
    if (!storedValue.isEmpty())
        values.insert(SvTls, storedValue);
    writeSettings(values);
    Form1 &form = start();
    for (int i = 0; i < 4; ++i)
        QCOMPARE(control<QRadioButton>(qPrintable(QStringLiteral("SvTlsOpt_%1").arg(i)))->isChecked(), i == checked);
    QCOMPARE(stored(SvTls), written);
    QCOMPARE(int(form.tlsMode()), checked);
}

void TestForm1::securityChoiceStoredAndRead()
{
    writeSettings({{ClientPort, QString::number(freePort())}});
    Form1 &form = start();
    // Clicked in reverse order, so every click changes the choice and the last one ends on the
    // default. The mode's number is what gets stored.
    const QList<std::pair<const char *, TlsMode>> choices{{"SvTlsOpt_3", TlsMode::None},
                                                          {"SvTlsOpt_2", TlsMode::ImplicitTls},
                                                          {"SvTlsOpt_1", TlsMode::StartTlsRequired},
                                                          {"SvTlsOpt_0", TlsMode::Automatic}};
    control<QTabWidget>("MyTabStrip")->setCurrentIndex(2);
    for (const auto &[name, mode] : choices) {
        auto *option = control<QRadioButton>(name);
        QTest::mouseClick(option, Qt::LeftButton, {}, QPoint(8, option->height() / 2)); // on its circle
        QCOMPARE(form.tlsMode(), mode);
        QCOMPARE(stored(SvTls), QString::number(int(mode)));
    }

    auto *caFile = control<QLineEdit>("CaFileTB");
    // A leading space is typed, yet the stored path and the one the window reports both come out
    // trimmed.
    QTest::keyClicks(caFile, QStringLiteral(" /etc/firma/ca.pem"));
    QCOMPARE(stored(SvCaFile), QStringLiteral("/etc/firma/ca.pem"));
    QCOMPARE(form.caFile(), QStringLiteral("/etc/firma/ca.pem"));
    caFile->clear();
    // Clearing the field empties the path the relay reads.
    QCOMPARE(form.caFile(), QString());
}

void TestForm1::certificateFileChosen_data()
{
    QTest::addColumn<QByteArray>("content"); // of the chosen file; "-" = choose nothing
    QTest::addColumn<QString>("message");    // part of the message; empty: none

    QTest::newRow("a certificate: taken without a word")
        << QByteArray("cert") << QString();
    QTest::newRow("no certificate in it: said at once") << QByteArray("just text\n")
                                                       << QStringLiteral("enthält kein Zertifikat");
    QTest::newRow("cancelled: nothing changes") << QByteArray("-") << QString();
}

void TestForm1::certificateFileChosen()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, message);

    writeSettings({{ClientPort, QString::number(freePort())}});
    Form1 &form = start();
    const QString path = m_dir->filePath(QStringLiteral("chosen.pem"));
    if (content == "cert") {
        QProcess openssl;
        // The row that needs a real self-signed certificate has one made by the openssl tool. The
        // test is skipped where openssl does not start.
        openssl.start(QStringLiteral("openssl"), {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                                  m_dir->filePath("key.pem"), "-out", path, "-days", "2", "-subj",
                                                  "/CN=mx.example.org"});
        if (!openssl.waitForStarted(5000))
            QSKIP("openssl is not installed");
        QVERIFY(openssl.waitForFinished(30000));
    } else if (content != "-") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // The chooser returns the prepared path, or an empty string, which acts as a cancel.
    form.SetCaFileChooser([&](QWidget *, const QString &) { return content == "-" ? QString() : path; });
    control<QTabWidget>("MyTabStrip")->setCurrentIndex(2);
    QTest::mouseClick(control<QPushButton>("Btn_4"), Qt::LeftButton);

    QCOMPARE(form.caFile(), content == "-" ? QString() : path);
    // After a cancel the key is absent or empty.
    QCOMPARE(stored(SvCaFile).value_or(QString()), content == "-" ? QString() : path);
    if (message.isEmpty()) {
        QVERIFY2(m_messages->messages.isEmpty(), qPrintable(m_messages->messages.join('|')));
    } else {
        // A file without a certificate is still taken. A message naming the file follows, possibly
        // after the click returns.
        QTRY_COMPARE(m_messages->messages.size(), 1);
        QVERIFY(m_messages->messages.first().contains(message));
        QVERIFY(m_messages->messages.first().contains(path));
    }
}

void TestForm1::trafficLogAndClearButton()
{
    writeSettings({{ClientPort, QString::number(freePort())}});
    Form1 &form = start();
    auto *log = control<TrafficLogView>("LogTB");
    // Each chunk's CR LF shows as a pilcrow mark followed by a newline.
    form.TrafficLog("220 ready\r\n", LogColour::Red, false);
    form.TrafficLog("X-Mailer: x\r\n", LogColour::Black, true);
    QCOMPARE(log->toPlainText(), QStringLiteral("220 ready\u00b6\nX-Mailer: x\u00b6\n"));

    // Written whichever page is in front; the button empties it at once.
    QTest::mouseClick(control<QPushButton>("Btn_0"), Qt::LeftButton);
    QVERIFY(log->toPlainText().isEmpty());
    // The log takes new text again after being cleared.
    form.TrafficLog("250 OK\r\n", LogColour::Red, false);
    QCOMPARE(log->toPlainText(), QStringLiteral("250 OK\u00b6\n"));
}

void TestForm1::fullBodiesSetting_data()
{
    QTest::addColumn<QString>("stored"); // empty: no key
    QTest::addColumn<bool>("full");

    // Only the exact text "1" shows whole bodies. "yes" does not count.
    QTest::newRow("no key: shortened") << QString() << false;
    QTest::newRow("0: shortened") << QStringLiteral("0") << false;
    QTest::newRow("1: whole") << QStringLiteral("1") << true;
    QTest::newRow("anything else: shortened") << QStringLiteral("yes") << false;
}

void TestForm1::fullBodiesSetting()
{
    QFETCH(QString, stored);
    QFETCH(bool, full);

    QHash<QString, QString> values{{ClientPort, QString::number(freePort())}};
    if (!stored.isEmpty())
        values.insert(LogBody, stored);
    writeSettings(values);
    start();
    auto *log = control<TrafficLogView>("LogTB");
    QCOMPARE(log->fullBodies(), full);

    // The log's check item stores the choice at once.
    std::unique_ptr<QMenu> menu(log->createContextMenu());
    // The check item is the last action of the log's context menu.
    QAction *item = menu->actions().last();
    QCOMPARE(item->text(), QStringLiteral("Nachrichtentext &vollständig anzeigen"));
    QCOMPARE(item->isChecked(), full);
    item->trigger();
    QCOMPARE(log->fullBodies(), !full);
    // The local QString named stored hides the member function, so the call goes through this.
    QCOMPARE(this->stored(LogBody), std::optional<QString>(full ? QStringLiteral("0") : QStringLiteral("1")));
}

void TestForm1::setStatusWritesSidePanel()
{
    writeSettings({{ClientPort, QString::number(freePort())}});
    Form1 &form = start();
    auto *bar = control<StatusBar>("Sbar");
    // Panels 1 and 2 start empty. Panel 3 holds five characters of time and panel 4 today's date.
    QCOMPARE(bar->panelText(1), QString());
    QCOMPARE(bar->panelText(2), QString());
    // Time and date are kept by the bar itself.
    QCOMPARE(bar->panelText(3).size(), 5);
    QCOMPARE(bar->panelText(4), QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy")));

    // Index 1 writes the server panel and index 0 the client panel, each with its own prefix.
    form.SetStatus(QStringLiteral("Connected"), 1);
    QCOMPARE(bar->panelText(2), QStringLiteral("Server: Connected"));
    QCOMPARE(bar->panelText(1), QString());

    form.SetStatus(QStringLiteral("ConnectionRequest"), 0);
    QCOMPARE(bar->panelText(1), QStringLiteral("Client: ConnectionRequest"));
    QCOMPARE(bar->panelText(2), QStringLiteral("Server: Connected"));

    form.SetStatus(QStringLiteral("Disconnected"), 0);
    QCOMPARE(bar->panelText(1), QStringLiteral("Client: Disconnected"));
    QCOMPARE(bar->panelText(2), QStringLiteral("Server: Connected"));

    // A burst of changes: the last one is what the panel shows in the end.
    for (int i = 0; i < 1000; ++i)
        form.SetStatus(i % 2 ? QStringLiteral("Sending ...") : QStringLiteral("Send done"), 1);
    form.SetStatus(QStringLiteral("Data received"), 1);
    // panelText reports the newest text at once.
    QCOMPARE(bar->panelText(2), QStringLiteral("Server: Data received"));
    // The visible label catches up later, so QTRY waits for the bar to draw it.
    QTRY_COMPARE(bar->findChild<QLabel *>(QStringLiteral("Panel_2"))->text(), QStringLiteral("Server: Data received"));
}

void TestForm1::statusPanelCutsLongText_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("cut");

    QTest::newRow("short client text shows whole") << 0 << "Disconnected" << false;
    QTest::newRow("long client text") << 0
                                      << "nicht bereit – es können keine Mails empfangen werden (kein freier Port ab 2525)"
                                      << true;
    QTest::newRow("long server text")
        << 1 << "Das Zertifikat des Servers ist nicht vertrauenswürdig: The issuer certificate of a locally looked up "
                "certificate could not be found"
        << true;
}

void TestForm1::statusPanelCutsLongText()
{
    QFETCH(int, index);
    QFETCH(QString, text);
    QFETCH(bool, cut);

    writeSettings({{ClientPort, QString::number(freePort())}});
    Form1 &form = start();
    form.SetStatus(text, index);
    const QString whole = (index == 0 ? QStringLiteral("Client: ") : QStringLiteral("Server: ")) + text;
    // Panel_1 shows index 0, and Panel_2 shows index 1.
    auto *panel = control<QLabel>(index == 0 ? "Panel_1" : "Panel_2");

    // The bar keeps the whole text even when its label shows less.
    QCOMPARE(control<StatusBar>("Sbar")->panelText(index + 1), whole);
    if (!cut) {
        QCOMPARE(panel->text(), whole);
        QCOMPARE(panel->toolTip(), QString());
        return;
    }
    // What shows fits the panel, ends with the ellipsis, and begins as the text does.
    const QString shown = panel->text();
    // With the last character removed, what remains must be a beginning of the whole text, so the
    // text is cut only at its end.
    QVERIFY2(shown.endsWith(QChar(0x2026)), qPrintable(shown));
    QVERIFY(whole.startsWith(shown.chopped(1)));
    QVERIFY(shown.size() > QStringLiteral("Client: ").size());
    // Measured with the label's own font, against the width of its content area.
    QVERIFY(panel->fontMetrics().horizontalAdvance(shown) <= panel->contentsRect().width());
    QCOMPARE(panel->toolTip(), whole);

    // A short text afterwards shows whole and drops the tip (once the bar,
    // which draws fast changes at most every 40 ms, draws again).
    form.SetStatus(QStringLiteral("Connected"), index);
    QTRY_COMPARE(panel->text(), (index == 0 ? QStringLiteral("Client: ") : QStringLiteral("Server: ")) + "Connected");
    QCOMPARE(panel->toolTip(), QString());
}

void TestForm1::messageBoxOverItsWindow_data()
{
    QTest::addColumn<bool>("windowShown");
    QTest::newRow("window shown: over the window") << true;
    QTest::newRow("window hidden: middle of the screen") << false;
}

void TestForm1::messageBoxOverItsWindow()
{
    QFETCH(bool, windowShown);

    writeSettings({{ClientPort, QString::number(freePort())}});
    Form1 &form = start();
    // Away from the middle of the screen, so that the two cases differ.
    form.move(4, 4);
    // Btn_3 hides the window, or minimises it where there is no tray icon.
    if (windowShown)
        activate();
    else
        QTest::mouseClick(control<QPushButton>("Btn_3"), Qt::LeftButton);
    // The handler is given the form as the window to centre message boxes over.
    InstallMessageBoxHandler(&form);

    // Close the real box once it is up, noting where it stands.
    QRect boxGeometry;
    QString boxText;
    QTimer closer;
    closer.setInterval(10);
    // ShowMessage blocks inside the box's own event loop, so a timer running in that loop notes
    // the box's geometry and text and then closes it.
    connect(&closer, &QTimer::timeout, this, [&] {
        const auto windows = QApplication::topLevelWidgets();
        for (QWidget *w : windows) {
            auto *box = qobject_cast<QMessageBox *>(w);
            if (!box || !box->isVisible())
                continue;
            boxGeometry = box->frameGeometry();
            boxText = box->text();
            box->accept();
        }
    });
    closer.start();
    ShowMessage(QStringLiteral("Port 2525 kann nicht verwendet werden."));
    closer.stop();

    QCOMPARE(boxText, QStringLiteral("Port 2525 kann nicht verwendet werden."));
    const QPoint expected = windowShown ? form.frameGeometry().center()
                                        : form.screen()->availableGeometry().center();
    const QPoint offset = boxGeometry.center() - expected;
    // Up to 16 pixels of combined offset are allowed for frames and rounding.
    QVERIFY2(offset.manhattanLength() <= 16, qPrintable(QStringLiteral("box at %1,%2, expected about %3,%4")
                                                            .arg(boxGeometry.center().x())
                                                            .arg(boxGeometry.center().y())
                                                            .arg(expected.x())
                                                            .arg(expected.y())));
}

void TestForm1::closeBoxHides()
{
    const quint16 port = freePort();
    writeSettings({{ClientPort, QString::number(port)}});
    Form1 &form = start();
    // Page 1 is selected before closing, so the test can check it is still the page shown later.
    control<QTabWidget>("MyTabStrip")->setCurrentIndex(1);
    QSignalSpy unloaded(&form, &Form1::unloaded);

    // close() returns false because the close is refused. The window hides, or minimises where no
    // tray icon exists, and the program keeps running.
    QVERIFY(!form.close());
    if (TrayIcon::IsAvailable())
        QVERIFY(form.isHidden());
    else
        QVERIFY(form.isMinimized());
    QCOMPARE(unloaded.count(), 0);
    QVERIFY(form.relay()->isListening());
    QCOMPARE(form.relay()->listenPort(), port);

    // Shown again (from the tray, or by a second start), it is on the page last selected.
    form.BringToFront();
    QVERIFY(form.isVisible());
    QVERIFY(!form.isMinimized());
    QCOMPARE(control<QTabWidget>("MyTabStrip")->currentIndex(), 1);
    QVERIFY(control<QWidget>("Layer_1")->isVisible());
}

void TestForm1::hideButtonHides()
{
    writeSettings({{ClientPort, QString::number(freePort())}});
    Form1 &form = start();
    QTest::mouseClick(control<QPushButton>("Btn_3"), Qt::LeftButton);
    if (TrayIcon::IsAvailable())
        QVERIFY(form.isHidden());
    else
        QVERIFY(form.isMinimized());
    QVERIFY(form.relay()->isListening());
}

void TestForm1::autostartCommandLine_data()
{
    QTest::addColumn<QString>("commandLine");
    QTest::addColumn<bool>("shown");
    // Only the switch by itself, in any case and with blanks around it, starts without a shown
    // window. Any further word means a normal start.
    QTest::newRow("switch alone") << " /autostart " << false;
    QTest::newRow("switch and a word") << "/AUTOSTART x" << true;
    QTest::newRow("empty") << "" << true;
}

void TestForm1::autostartCommandLine()
{
    QFETCH(QString, commandLine);
    QFETCH(bool, shown);
    const quint16 port = freePort();
    writeSettings({{ClientPort, QString::number(port)}});
    Form1 &form = start(commandLine);
    if (shown) {
        QVERIFY(form.isVisible());
        QVERIFY(!form.isMinimized());
    } else if (TrayIcon::IsAvailable()) {
        QVERIFY(!form.isVisible());
    } else {
        QVERIFY(form.isMinimized());
    }
    QVERIFY(form.relay()->isListening());
    QCOMPARE(form.relay()->listenPort(), port);
}

void TestForm1::endRunsEndSequence()
{
    const quint16 port = freePort(2);
    writeSettings({{ClientPort, QString::number(port)},
                   {ServerName, QStringLiteral("127.0.0.1")},
                   {ServerPort, QString::number(port + 1)}});
    Form1 &form = start();
    // Info opens a dialog, found among the top-level widgets by its class name.
    QTest::mouseClick(control<QPushButton>("Btn_20"), Qt::LeftButton);
    auto infoDialogOpen = [] {
        const auto windows = QApplication::topLevelWidgets();
        for (QWidget *w : windows) {
            if (w->inherits("InfoFormCommercial") && w->isVisible())
                return true;
        }
        return false;
    };
    QVERIFY(infoDialogOpen());
    QVERIFY(form.trayIcon()->isShown());

    QSignalSpy unloaded(&form, &Form1::unloaded);
    // Ending sends unloaded once, closes the listener, removes the tray icon, and hides the window
    // and the dialog.
    QTest::mouseClick(control<QPushButton>("Btn_22"), Qt::LeftButton);
    QCOMPARE(unloaded.count(), 1);
    QVERIFY(!form.relay()->isListening());
    QVERIFY(!form.trayIcon()->isShown());
    QVERIFY(!form.isVisible());
    QTRY_VERIFY(!infoDialogOpen());

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    // Nothing accepts connections on the old port any more.
    QVERIFY(!client.waitForConnected(2000));

    // A second unload does nothing more.
    form.Unload();
    QCOMPARE(unloaded.count(), 1);
}

void TestForm1::bannerFollowsProgramDate()
{
    // The test program was just built: the magazine banner takes the logo's place.
    writeSettings({{ClientPort, QString::number(freePort())}});
    start();
    auto *logo = control<QLabel>("Image1");
    auto *banner = control<QLabel>("Image2");
    QVERIFY(logo->isHidden());
    QVERIFY(banner->isVisible());
    QCOMPARE(banner->geometry(), logo->geometry());
    // The banner takes exactly the logo's rectangle.
    QCOMPARE(banner->geometry(), QRect(8, 324, 196, 27));
}

void TestForm1::picturesAndHelpOpenTargets()
{
    writeSettings({{ClientPort, QString::number(freePort())}});
    start();
    QTest::mouseClick(control<QLabel>("Image2"), Qt::LeftButton);
    QTest::mouseClick(control<QLabel>("Image1"), Qt::LeftButton);
    // Each picture opens its own URL, and only the host is checked.
    QCOMPARE(m_opened->urls.size(), 2);
    QVERIFY2(m_opened->urls.at(0).host().contains(QStringLiteral("zeilenwerk")), qPrintable(m_opened->urls.at(0).toString()));
    QVERIFY2(m_opened->urls.at(1).host().contains(QStringLiteral("tallwood")), qPrintable(m_opened->urls.at(1).toString()));

    // Help opens a document or says that there is none.
    QTest::mouseClick(control<QPushButton>("Btn_21"), Qt::LeftButton);
    // Three outcomes in all: the two URLs, plus either an opened help document or a message.
    QCOMPARE(m_opened->urls.size() + m_messages->messages.size(), 3);
}

void TestForm1::layoutAndCaptions()
{
    writeSettings({{ClientPort, QString::number(freePort())}});
    Form1 &form = start();
    // The layout is fixed in pixels, so the window has one exact size.
    QCOMPARE(form.size(), QSize(622, 376));
    // A fixed window: no maximise button, the others stay.
    QVERIFY(!form.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(form.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(form.windowFlags().testFlag(Qt::WindowCloseButtonHint));

    struct Expected {
        const char *name;
        QRect geometry;
        QString caption;
    };
    const Expected buttons[] = {
        {"Btn_0", {496, 8, 60, 25}, QStringLiteral("&Löschen")},
        {"Btn_1", {164, 24, 128, 21}, QStringLiteral("&Hinzufügen")},
        {"Btn_2", {164, 48, 128, 21}, QStringLiteral("&Löschen")},
        {"Btn_3", {512, 324, 100, 25}, QStringLiteral("&Ausblenden")},
        {"Btn_20", {260, 324, 80, 25}, QStringLiteral("&Info")},
        {"Btn_21", {344, 324, 80, 25}, QStringLiteral("&Hilfe")},
        {"Btn_22", {428, 324, 80, 25}, QStringLiteral("&Ende")},
    };
    for (const Expected &e : buttons) {
        auto *button = control<QPushButton>(e.name);
        QCOMPARE(button->geometry(), e.geometry);
        QCOMPARE(button->text(), e.caption);
        // Each button carries an index property equal to the number after "Btn_", for example 20
        // for Btn_20.
        QCOMPARE(button->property("index").toInt(), QByteArray(e.name).mid(4).toInt());
    }
    QCOMPARE(control<QWidget>("MyTabStrip")->geometry(), QRect(8, 12, 605, 305));
    QCOMPARE(control<QWidget>("Layer_0")->geometry(), QRect(20, 44, 581, 261));
    QCOMPARE(control<QWidget>("ClientPortTB")->geometry(), QRect(96, 24, 57, 21));
    QCOMPARE(control<QWidget>("NoList")->geometry(), QRect(12, 48, 149, 147));
    QCOMPARE(control<QWidget>("Sbar")->geometry(), QRect(0, 355, 622, 21));
    QCOMPARE(control<QCheckBox>("HeloCHK")->text(), QStringLiteral("&Bei HELO den eigenen PC-Namen nicht nennen."));
    QCOMPARE(control<QCheckBox>("AutoStartChk")->text(), QStringLiteral("&Programm direkt beim Systemstart aufrufen"));

    // The info labels are grey, the other labels are not.
    const QColor grey = control<QLabel>("Label2")->palette().color(QPalette::WindowText);
    // The grey is the palette's Dark colour.
    QCOMPARE(grey, form.palette().color(QPalette::Dark));
    QCOMPARE(control<QLabel>("Label3_0")->palette().color(QPalette::WindowText), grey);
    QCOMPARE(control<QLabel>("Label3_1")->palette().color(QPalette::WindowText), grey);
    QVERIFY(control<QLabel>("Label1_3")->palette().color(QPalette::WindowText) != grey);

    // Keyboard order as laid down: the focus chain, each widget counted as
    // the named control it belongs to (the tab strip's bar, the list's viewport).
    const QStringList order{QStringLiteral("MyTabStrip"), QStringLiteral("ClientPortTB"), QStringLiteral("ServerNameTB"),
                            QStringLiteral("ServerPortTB"), QStringLiteral("AutoStartChk"), QStringLiteral("NoTB"),
                            QStringLiteral("Btn_1"), QStringLiteral("NoList"), QStringLiteral("Btn_2"),
                            QStringLiteral("HeloCHK"), QStringLiteral("Btn_0"), QStringLiteral("LogTB"),
                            QStringLiteral("Btn_20"), QStringLiteral("Btn_21"), QStringLiteral("Btn_22"),
                            QStringLiteral("Btn_3")};
    QStringList chain;
    // The walk starts at the tab bar, the first stop in the chain.
    QWidget *w = control<QTabWidget>("MyTabStrip")->tabBar();
    // At most 200 steps, so a chain that never shows every name still ends. The walk also stops
    // once as many names as expected are collected.
    for (int steps = 0; steps < 200 && chain.size() < order.size(); ++steps, w = w->nextInFocusChain()) {
        // Only widgets that take focus through Tab count.
        if (!(w->focusPolicy() & Qt::TabFocus))
            continue;
        QWidget *owner = w;
        // Inner widgets, such as a list's viewport, count as their nearest ancestor that has an
        // expected name.
        while (owner && !order.contains(owner->objectName()))
            owner = owner->parentWidget();
        // Consecutive stops inside one control count only once.
        if (owner && (chain.isEmpty() || chain.last() != owner->objectName()))
            chain.append(owner->objectName());
    }
    QCOMPARE(chain, order);
}

void TestForm1::captionsFitTheirBoxes()
{
    writeSettings({{ClientPort, QString::number(freePort())}});
    start();
    // The layout is fixed in pixels: whatever font the system gives, no caption may be cut.
    const auto boxes = m_form->findChildren<QCheckBox *>();
    for (QCheckBox *box : boxes)
        QVERIFY2(box->sizeHint().width() <= box->width(), qPrintable(box->objectName()));
    // A button's size hint has a minimum width of its own: compare the text with the room inside.
    const auto buttons = m_form->findChildren<QPushButton *>();
    for (QPushButton *button : buttons) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        // The contents rectangle is the room left inside the style's frame and margins.
        const QRect room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        // An ampersand only marks the shortcut and is not drawn.
        const QString shown = QString(button->text()).remove(QLatin1Char('&'));
        QVERIFY2(button->fontMetrics().horizontalAdvance(shown) <= room.width(), qPrintable(button->objectName()));
        QVERIFY2(button->fontMetrics().height() <= room.height(), qPrintable(button->objectName()));
    }
    const auto labels = m_form->findChildren<QLabel *>();
    for (QLabel *label : labels) {
        if (label->text().isEmpty())
            continue;
        // Labels that wrap are checked by the height their width needs; other labels are checked
        // by their width.
        if (label->wordWrap())
            QVERIFY2(label->heightForWidth(label->width()) <= label->height(), qPrintable(label->objectName()));
        else
            QVERIFY2(label->sizeHint().width() <= label->width(), qPrintable(label->objectName()));
    }
}

// QTEST_MAIN creates a full QApplication, which the widgets need.
QTEST_MAIN(TestForm1)
#include "TestForm1.moc"
