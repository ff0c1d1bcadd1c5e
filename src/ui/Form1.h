#pragma once

#include "RelaySettings.h"
#include "Traffic.h"

#include <QWidget>
#include <functional>
#include <memory>

namespace Ui {
class Form1;
}

class QCheckBox;
class QLineEdit;
class QRadioButton;
class SmtpRelay;
class TrayIcon;
struct PortOutcome;

// The main window: the settings page, the traffic page, the buttons along
// the bottom and the status bar. It answers the relay's questions from its
// controls and shows what the relay reports.
class Form1 : public QWidget, public RelaySettings, public RelayObserver
{
    Q_OBJECT
public:
    explicit Form1(QWidget *parent = nullptr);
    ~Form1() override;

    // The start sequence. settingsFile names the settings file for the first
    // read (SettingsFilePath() in the program); commandLine is the text after
    // the program's name. Shows the window unless it is "/AUTOSTART".
    void Form_Load(const QString &settingsFile, const QString &commandLine);

    // "&Ende": runs the end sequence once, closes the window and emits
    // unloaded(). Safe to call more than once.
    void Unload();

    // Shows the window in front, also from the tray: a second start of the
    // program asks for this.
    void BringToFront();

    SmtpRelay *relay() const { return m_relay; }
    TrayIcon *trayIcon() const { return m_tray; }

    // RelaySettings
    QString serverName() const override;
    int serverPort() const override;
    bool heloOption() const override;
    QStringList negativeList() const override;
    TlsMode tlsMode() const override;
    QString caFile() const override;
    bool hideZone() const override;
    bool hideMime() const override;
    bool newMessageId() const override;

    // Asks for the certificate file (a file dialog; tests put in their own).
    using CaFileChooser = std::function<QString(QWidget *parent, const QString &current)>;
    void SetCaFileChooser(CaFileChooser chooser);

    // RelayObserver
    void traffic(TrafficKind kind, const QByteArray &bytes, bool dropped) override;
    void status(Side side, RelayStatus status, const QString &detail) override;
    void mailProgramConnected() override;

    // The window's two writers: a piece of log in a COLORREF colour (mark =
    // struck through), and a status panel (index 0 client, 1 server).
    void TrafficLog(const QByteArray &text, quint32 colour, bool mark);
    void SetStatus(const QString &text, int index);

Q_SIGNALS:
    void unloaded(); ///< the end sequence has run; the program ends

protected:
    // Form_QueryUnload: the user's close only hides the window.
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void FitFont();
    void Btn_Click(int index);
    void MyTabStrip_Click();
    void ShowPage(int page);
    void SelectTab(int index);
    void ChooseBanner();
    void HideWindow();
    void Form_Unload();

    void ClientPortTB_Change();
    void ServerPortTB_Change();
    void ServerNameTB_Change();
    void HeloCHK_Click();
    void AutoStartChk_Click();
    void SvTlsOpt_Click();
    void CaFileTB_Change();
    void ChooseCaFile();
    QList<QRadioButton *> TlsOptions() const;
    // Writes the normalised number into the field and returns it.
    QString NormalisePortField(QLineEdit *field);
    void ShowListeningState(const PortOutcome &outcome);
    // Shows the start's message once the window stands where the window manager put it.
    void SayOverTheWindow();
    static constexpr int ExposeWaitMs = 3000;

    // The rewrite options with their keys; each box stores its own on a click.
    QList<std::pair<QCheckBox *, QString>> PrivacyOptions() const;
    static void StoreOption(const QString &key, bool on);
    void AddRecommendedEntries();

    void AddNegativeEntry();
    void DeleteNegativeEntry();
    void SaveNegativeList();
    void LoadNegativeList();

    void Image1_Click();
    void Image2_Click();

    std::unique_ptr<Ui::Form1> ui;
    CaFileChooser m_chooseCaFile;
    SmtpRelay *m_relay = nullptr;
    TrayIcon *m_tray = nullptr;
    QString m_clientPort;              ///< the local port as last applied: where the relay listens, if it does
    int m_serverPort = 0;              ///< the server port as last applied; typing alone changes nothing
    bool m_applyingClientPort = false; ///< its message box takes the focus, which must not apply it again
    bool m_notListeningShown = false;  ///< the client panel says that nothing listens
    bool m_loading = false;
    QString m_startMessage;            ///< said after the start, over the window
    bool m_unloading = false;
    bool m_unloaded = false;
};
