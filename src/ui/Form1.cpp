#include "Form1.h"

#include "ui_Form1.h"

#include "AutoStart.h"
#include "TrayIcon.h"
#include "HelpLinks.h"
#include "InfoDialog.h"
#include "LinkPicture.h"
#include "Pictures.h"
#include "SmtpRelay.h"
#include "TlsTrust.h"
#include "NegativeListAdvice.h"
#include "NegativeListCodec.h"
#include "PortField.h"
#include "ProgramPaths.h"
#include "SettingsKeys.h"
#include "SettingsStore.h"
#include "BannerChoice.h"
#include "CommandLine.h"
#include "LogFormat.h"
#include "Message.h"
#include "NegativeListItem.h"
#include "PortMessage.h"
#include "PortSearch.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QRadioButton>
#include <QDate>
#include <QFileInfo>
#include <QIcon>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QTime>
#include <QTimer>
#include <QWindow>

#include <utility>

namespace {

// The window is laid out for MS Sans Serif 8.25 pt; the fallbacks are the
// nearest in width that a Linux desktop usually has.
QFont WindowFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                      QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                      QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans")});
    font.setPointSizeF(8.25);
    return font;
}
} // namespace

Form1::Form1(QWidget *parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::Form1>())
    , m_chooseCaFile([](QWidget *parent, const QString &current) {
        return QFileDialog::getOpenFileName(parent, QStringLiteral("Zertifikatsdatei auswählen"), current,
                                            QStringLiteral("Zertifikate (*.pem *.crt *.cer);;Alle Dateien (*)"));
    })
{
    ui->setupUi(this);
    FitFont();
    setFixedSize(size());
    // The layout is fixed: a maximise button would do nothing.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setWindowIcon(Pictures::WindowIcon());

    ui->Image1->setPixmap(Pictures::MakerLogoWide());
    ui->Image1->setCursor(Pictures::MouseCursor());
    ui->Image2->setPixmap(Pictures::MagazineBanner());
    ui->Image2->setCursor(Pictures::InfoCursor());

    // The info labels in the system's grey text.
    for (QLabel *label : {ui->Label2, ui->Label3_0, ui->Label3_1, ui->Label5, ui->Label6, ui->Label7, ui->Label8}) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, palette.color(QPalette::Active, QPalette::Dark));
        label->setPalette(palette);
    }

    ui->NoList->setSortingEnabled(true);
    ui->NoList->setSelectionMode(QAbstractItemView::SingleSelection);

    m_relay = new SmtpRelay(*this, *this, this);
    m_tray = new TrayIcon(this);

    const auto buttons = findChildren<QPushButton *>();
    for (QPushButton *button : buttons) {
        const QVariant index = button->property("index");
        if (!index.isValid())
            continue;
        connect(button, &QPushButton::clicked, this, [this, i = index.toInt()] { Btn_Click(i); });
    }
    connect(ui->MyTabStrip, &QTabWidget::currentChanged, this, &Form1::MyTabStrip_Click);
    // A port takes effect when its editing is finished (Enter, or the focus
    // leaves): per keystroke, typing 2600 would listen on 2, 26 and 260 first.
    connect(ui->ClientPortTB, &QLineEdit::editingFinished, this, &Form1::ClientPortTB_Change);
    connect(ui->ServerPortTB, &QLineEdit::editingFinished, this, &Form1::ServerPortTB_Change);
    connect(ui->ServerNameTB, &QLineEdit::textChanged, this, &Form1::ServerNameTB_Change);
    connect(ui->HeloCHK, &QCheckBox::toggled, this, &Form1::HeloCHK_Click);
    for (QRadioButton *option : TlsOptions()) {
        connect(option, &QRadioButton::toggled, this, [this](bool checked) {
            if (checked)
                SvTlsOpt_Click();
        });
    }
    connect(ui->CaFileTB, &QLineEdit::textChanged, this, &Form1::CaFileTB_Change);
    for (const auto &[box, key] : PrivacyOptions())
        connect(box, &QCheckBox::toggled, this, [key](bool on) { StoreOption(key, on); });
    connect(ui->AutoStartChk, &QCheckBox::toggled, this, &Form1::AutoStartChk_Click);
    connect(ui->NoTB, &QLineEdit::returnPressed, this, &Form1::AddNegativeEntry);
    connect(ui->Image1, &LinkPicture::clicked, this, &Form1::Image1_Click);
    connect(ui->Image2, &LinkPicture::clicked, this, &Form1::Image2_Click);
}

Form1::~Form1()
{
    // Destroying a focused field ends its editing, when nothing may be applied any more.
    for (QLineEdit *field : {ui->ClientPortTB, ui->ServerPortTB, ui->NoTB})
        field->disconnect(this);
}

void Form1::FitFont()
{
    // The layout is fixed in pixels and fallback fonts run wider than the
    // one it was made for: shrink the font until the longest captions fit.
    constexpr qreal SmallestPointSize = 7.0;
    QFont font = WindowFont();
    setFont(font);
    auto fits = [](const QWidget *w) { return w->sizeHint().width() <= w->width(); };
    while (font.pointSizeF() > SmallestPointSize && !(fits(ui->AutoStartChk) && fits(ui->HeloCHK))) {
        font.setPointSizeF(font.pointSizeF() - 0.25);
        setFont(font);
    }
}

void Form1::Form_Load(const QString &settingsFile, const QString &commandLine)
{
    ChooseBanner();
    setWindowTitle(ProductName);

    ui->Layer_1->setGeometry(ui->Layer_0->geometry());
    ui->Layer_2->setGeometry(ui->Layer_0->geometry());
    // The log starts below "&Löschen", so that the button covers none of it.
    const int logTop = ui->Btn_0->geometry().bottom() + 1 + ui->Btn_0->y();
    ui->LogTB->setGeometry(0, logTop, ui->Layer_1->width(), ui->Layer_1->height() - logTop);
    for (QWidget *layer : {ui->Layer_0, ui->Layer_1, ui->Layer_2}) {
        layer->setBackgroundRole(QPalette::Window);
        layer->setAutoFillBackground(true);
    }

    SelectTab(0);
    InitAutoStart(ui->AutoStartChk);

    using namespace SettingsKeys;
    m_loading = true;
    // Each port is normalised and stored once; the local one opens the listener.
    ui->ClientPortTB->setText(ReadIniValue(Section, ClientPort, DefaultClientPort, settingsFile));
    ClientPortTB_Change();
    ui->ServerPortTB->setText(ReadIniValue(Section, ServerPort, DefaultServerPort));
    ServerPortTB_Change();
    ui->ServerNameTB->setText(ReadIniValue(Section, ServerName, DefaultServerName));
    ui->HeloCHK->setChecked(HeloOptionFromText(ReadIniValue(Section, NoHelo, DefaultNoHelo)));
    // Checking an option stores it: a first start writes the default too.
    TlsOptions().at(int(TlsModeFromText(ReadIniValue(Section, SettingsKeys::SvTls, DefaultSvTls))))->setChecked(true);
    ui->CaFileTB->setText(ReadIniValue(Section, SettingsKeys::SvCaFile, QString()));
    ui->HideZoneChk->setChecked(OptionFromText(ReadIniValue(Section, HideZone, DefaultHideZone)));
    ui->HideMimeChk->setChecked(OptionFromText(ReadIniValue(Section, HideMime, DefaultHideMime)));
    ui->NewMsgIdChk->setChecked(OptionFromText(ReadIniValue(Section, NewMsgId, DefaultNewMsgId)));
    // The file shows what is in force, defaults and a box left unchanged included.
    for (const auto &[box, key] : PrivacyOptions())
        StoreOption(key, box->isChecked());

    LoadNegativeList();
    ui->LogTB->setFullBodies(ReadIniValue(Section, LogBody, DefaultLogBody) == QLatin1String("1"));
    connect(ui->LogTB, &TrafficLogView::fullBodiesChanged, this, [](bool full) {
        WriteIniValue(SettingsKeys::Section, SettingsKeys::LogBody, full ? QStringLiteral("1") : QStringLiteral("0"));
    });

    m_tray->HookWindow(this);
    m_tray->AddTrayIcon(0, windowIcon(), ProductName);

    if (IsAutostartCommandLine(commandLine))
        HideWindow();
    else
        show();
    m_loading = false;
    if (!m_startMessage.isEmpty())
        SayOverTheWindow();
}

void Form1::SayOverTheWindow()
{
    QWindow *window = windowHandle();
    if (!isVisible() || isMinimized() || !window || window->isExposed()) {
        ShowMessage(std::exchange(m_startMessage, QString()));
        return;
    }
    // The window manager places the window after show(); a box centred over
    // it before then stands where the window is not. Its first expose comes
    // after the placement; the timer only guards against one that never comes.
    window->installEventFilter(this);
    QTimer::singleShot(ExposeWaitMs, this, [this] {
        if (!m_startMessage.isEmpty())
            ShowMessage(std::exchange(m_startMessage, QString()));
    });
}

bool Form1::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Expose && watched == windowHandle() && windowHandle()->isExposed()) {
        windowHandle()->removeEventFilter(this);
        // After the expose has been handled, so that the window is painted behind the box.
        QTimer::singleShot(0, this, [this] {
            if (!m_startMessage.isEmpty())
                ShowMessage(std::exchange(m_startMessage, QString()));
        });
    }
    return QWidget::eventFilter(watched, event);
}

void Form1::BringToFront()
{
    showNormal();
    raise();
    activateWindow();
}

void Form1::Unload()
{
    if (m_unloading)
        return;
    m_unloading = true;
    Form_Unload();
    close();
    Q_EMIT unloaded();
}

void Form1::Form_Unload()
{
    if (m_unloaded)
        return;
    m_unloaded = true;
    m_relay->shutDown();
    m_tray->DeleteTrayIcon(0);
    m_tray->UnhookWindow();
    // The info dialog has no owner; left open it would keep the program alive.
    CloseInfoDialog();
}

void Form1::closeEvent(QCloseEvent *event)
{
    if (m_unloading) {
        event->accept();
        return;
    }
    event->ignore();
    HideWindow();
}

void Form1::HideWindow()
{
    // Without a notification area a hidden window could never be found again.
    if (TrayIcon::IsAvailable())
        hide();
    else
        showMinimized();
}

void Form1::Btn_Click(int index)
{
    switch (index) {
    case 0:
        ui->LogTB->Clear();
        break;
    case 1:
        AddNegativeEntry();
        break;
    case 2:
        DeleteNegativeEntry();
        break;
    case 3:
        HideWindow();
        break;
    case 4:
        ChooseCaFile();
        break;
    case 5:
        AddRecommendedEntries();
        break;
    case 20:
        ShowInfoDialog();
        break;
    case 21:
        OpenHelp();
        break;
    case 22:
        Unload();
        break;
    default:
        break;
    }
}

void Form1::SelectTab(int index)
{
    // Selecting the tab that is already selected still counts as a click.
    if (ui->MyTabStrip->currentIndex() == index)
        MyTabStrip_Click();
    else
        ui->MyTabStrip->setCurrentIndex(index);
}

void Form1::MyTabStrip_Click()
{
    ShowPage(ui->MyTabStrip->currentIndex());
}

void Form1::ShowPage(int page)
{
    ui->Layer_0->setVisible(page == 0);
    ui->Layer_1->setVisible(page == 1);
    ui->Layer_2->setVisible(page == 2);
}

void Form1::ChooseBanner()
{
    const QDate fileDate = QFileInfo(ExePath()).lastModified().date();
    if (ShowMagazineBanner(fileDate, QDate::currentDate())) {
        ui->Image1->setVisible(false);
        ui->Image2->setGeometry(ui->Image1->geometry());
    } else {
        ui->Image2->setVisible(false);
    }
}

QString Form1::NormalisePortField(QLineEdit *field)
{
    const QString normalised = NormalisedPortText(field->text());
    if (normalised != field->text())
        field->setText(normalised);
    return normalised;
}

void Form1::ClientPortTB_Change()
{
    // After the end sequence a field that loses the focus must not open the port again.
    if (m_applyingClientPort || m_unloaded)
        return;
    const QScopedValueRollback<bool> applying(m_applyingClientPort, true);
    const QString text = NormalisePortField(ui->ClientPortTB);
    const int port = text.toInt();
    if (m_relay->isListening() && port == m_relay->listenPort()) {
        m_clientPort = text;
        WriteIniValue(SettingsKeys::Section, SettingsKeys::ClientPort, text);
        return;
    }

    // With a port that listens, a refused change keeps it; without one, search.
    const PortOutcome outcome = OpenLocalPort(*m_relay, port, !m_relay->isListening());
    if (outcome.listening != 0)
        m_clientPort = QString::number(outcome.listening);
    else if (m_clientPort.isEmpty())
        m_clientPort = text; // the start found nothing: the stored port stays for the next try
    ui->ClientPortTB->setText(m_clientPort);
    WriteIniValue(SettingsKeys::Section, SettingsKeys::ClientPort, m_clientPort);
    ShowListeningState(outcome);

    const QString message =
        LocalPortMessage(outcome, QStringLiteral("Sie auf der Seite „Einstellungen“ unter „Port“ einen freien Port "
                                                 "eintragen."));
    if (!message.isEmpty()) {
        if (m_loading)
            m_startMessage = message;
        else
            ShowMessage(message);
    }
}

void Form1::ShowListeningState(const PortOutcome &outcome)
{
    if (!m_relay->isListening()) {
        m_notListeningShown = true;
        status(Side::Client, RelayStatus::NotListening, NotListeningDetail(outcome));
    } else if (m_notListeningShown) {
        m_notListeningShown = false;
        status(Side::Client, RelayStatus::Listening, QString::number(m_relay->listenPort()));
    }
}

void Form1::ServerPortTB_Change()
{
    if (m_unloaded)
        return;
    const QString text = NormalisePortField(ui->ServerPortTB);
    m_serverPort = text.toInt();
    WriteIniValue(SettingsKeys::Section, SettingsKeys::ServerPort, text);
}

void Form1::ServerNameTB_Change()
{
    WriteIniValue(SettingsKeys::Section, SettingsKeys::ServerName, ui->ServerNameTB->text());
}

void Form1::HeloCHK_Click()
{
    WriteIniValue(SettingsKeys::Section, SettingsKeys::NoHelo,
                  ui->HeloCHK->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
}

QList<QRadioButton *> Form1::TlsOptions() const
{
    // In the order of the stored values of SvTls.
    return {ui->SvTlsOpt_0, ui->SvTlsOpt_1, ui->SvTlsOpt_2, ui->SvTlsOpt_3};
}

void Form1::SvTlsOpt_Click()
{
    WriteIniValue(SettingsKeys::Section, SettingsKeys::SvTls, TlsModeText(tlsMode()));
}

void Form1::CaFileTB_Change()
{
    WriteIniValue(SettingsKeys::Section, SettingsKeys::SvCaFile, ui->CaFileTB->text());
}

void Form1::ChooseCaFile()
{
    const QString file = m_chooseCaFile(this, ui->CaFileTB->text());
    if (file.isEmpty())
        return;
    // Say now what would otherwise only show as a 421 at the next mail.
    QString error;
    if (!ServerTlsConfiguration(file, &error))
        ShowMessage(error + QStringLiteral("."));
    ui->CaFileTB->setText(file);
}

void Form1::SetCaFileChooser(CaFileChooser chooser)
{
    m_chooseCaFile = std::move(chooser);
}

void Form1::AutoStartChk_Click()
{
    ApplyAutoStart(ui->AutoStartChk);
}

QList<std::pair<QCheckBox *, QString>> Form1::PrivacyOptions() const
{
    return {{ui->HideZoneChk, SettingsKeys::HideZone},
            {ui->HideMimeChk, SettingsKeys::HideMime},
            {ui->NewMsgIdChk, SettingsKeys::NewMsgId}};
}

void Form1::StoreOption(const QString &key, bool on)
{
    WriteIniValue(SettingsKeys::Section, key, OptionText(on));
}

void Form1::AddRecommendedEntries()
{
    const QStringList present = negativeList();
    QStringList added;
    for (const QString &entry : RecommendedNegativeEntries()) {
        if (present.contains(entry, Qt::CaseInsensitive))
            continue;
        ui->NoList->addItem(new NegativeListItem(entry));
        added.append(entry);
    }
    // The list is on another page: say what happened.
    if (added.isEmpty()) {
        ShowMessage(QStringLiteral("Die empfohlenen Einträge stehen schon alle in der Negativ-Liste."));
        return;
    }
    SaveNegativeList();
    ShowMessage(QStringLiteral("Der Negativ-Liste hinzugefügt: ") + added.join(QStringLiteral(", ")) + QLatin1Char('.'));
}

void Form1::AddNegativeEntry()
{
    const QString entry = ui->NoTB->text().trimmed().toUpper();
    if (entry.isEmpty())
        return;
    // The stored list is split at "|": such an entry would come back as several.
    if (entry.contains(QLatin1Char('|'))) {
        ShowMessage(QStringLiteral("Der Eintrag darf kein \"|\" enthalten."));
        return;
    }
    // "C" or "RE" would take Content-Type or References out of every message.
    const QStringList vital = VitalFieldsRemovedBy(entry);
    if (!vital.isEmpty() && !AskQuestion(HarmfulEntryQuestion(entry, vital))) {
        ui->NoTB->setFocus(); // the text stays to be corrected
        return;
    }
    ui->NoList->addItem(new NegativeListItem(entry));
    ui->NoTB->clear();
    ui->NoTB->setFocus();
    SaveNegativeList();
}

void Form1::DeleteNegativeEntry()
{
    const QList<QListWidgetItem *> selected = ui->NoList->selectedItems();
    if (selected.isEmpty())
        return;
    const int row = ui->NoList->row(selected.first());
    delete ui->NoList->takeItem(row);
    const int remaining = ui->NoList->count();
    if (remaining > 0)
        ui->NoList->setCurrentRow(qMin(row, remaining - 1), QItemSelectionModel::ClearAndSelect);
    else
        ui->NoList->clearSelection();
    SaveNegativeList();
}

void Form1::SaveNegativeList()
{
    WriteIniValue(SettingsKeys::Section, SettingsKeys::NoList, JoinNegativeList(negativeList()));
}

void Form1::LoadNegativeList()
{
    const QStringList entries = SplitNegativeList(ReadIniValue(SettingsKeys::Section, SettingsKeys::NoList, QString()));
    for (const QString &entry : entries)
        ui->NoList->addItem(new NegativeListItem(entry));
    // A hand-edited file is not asked about entry by entry: one message, and the entries stay.
    const QString harmful = HarmfulEntriesMessage(entries);
    if (!harmful.isEmpty())
        ShowMessage(harmful);
}

void Form1::Image1_Click()
{
    OpenMakerSite();
}

void Form1::Image2_Click()
{
    OpenMagazineSite();
}

QString Form1::serverName() const
{
    return ui->ServerNameTB->text();
}

int Form1::serverPort() const
{
    // What the field held when its editing finished, never a half-typed port.
    return m_serverPort;
}

bool Form1::heloOption() const
{
    return ui->HeloCHK->isChecked();
}

TlsMode Form1::tlsMode() const
{
    const QList<QRadioButton *> options = TlsOptions();
    for (int i = 0; i < options.size(); ++i) {
        if (options.at(i)->isChecked())
            return static_cast<TlsMode>(i);
    }
    return TlsMode::Automatic;
}

QString Form1::caFile() const
{
    return ui->CaFileTB->text().trimmed();
}

bool Form1::hideZone() const
{
    return ui->HideZoneChk->isChecked();
}

bool Form1::hideMime() const
{
    return ui->HideMimeChk->isChecked();
}

bool Form1::newMessageId() const
{
    return ui->NewMsgIdChk->isChecked();
}

QStringList Form1::negativeList() const
{
    QStringList entries;
    entries.reserve(ui->NoList->count());
    for (int i = 0; i < ui->NoList->count(); ++i)
        entries.append(ui->NoList->item(i)->text());
    return entries;
}

void Form1::TrafficLog(const QByteArray &text, quint32 colour, bool mark)
{
    ui->LogTB->TrafficLog(text, colour, mark);
}

void Form1::SetStatus(const QString &text, int index)
{
    // Panel 1 is the client side, panel 2 the server side.
    ui->Sbar->setPanelText(index == 0 ? 1 : 2, StatusPanelText(text, index));
}

void Form1::traffic(TrafficKind kind, const QByteArray &bytes, bool dropped)
{
    ui->LogTB->traffic(kind, bytes, dropped);
}

void Form1::status(Side side, RelayStatus status, const QString &detail)
{
    SetStatus(StatusText(status, detail), side == Side::Client ? 0 : 1);
}

void Form1::mailProgramConnected()
{
    SelectTab(1);
}
