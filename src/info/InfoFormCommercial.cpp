/*
 * The info dialog's widget. The constructor sets its fixed look and wires the logo and both
 * buttons; Load must then fill captions, placement and text. Button clicks go through Btn_Click by
 * index, and the key handler keeps Escape from closing the dialog.
 */
#include "InfoFormCommercial.h"
#include "ui_InfoFormCommercial.h"

#include "HelpLinks.h"
#include "InfoDialog.h"
#include "Pictures.h"
#include "WebAddresses.h"

#include <QDate>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>

InfoFormCommercial::InfoFormCommercial(QWidget *parent)
    : QDialog(parent)
    , m_ui(new Ui::InfoFormCommercial)
{
    m_ui->setupUi(this);
    // CustomizeWindowHint shows only the listed hints, so there are no minimize or maximize
    // buttons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(626, 325);
    setWindowIcon(Pictures::InfoIcon());

    // The font is set on the text label only.
    QFont textFont(QStringLiteral("Arial"));
    textFont.setPointSizeF(9.75);
    m_ui->Label0->setFont(textFont);

    m_ui->Image1->setPixmap(Pictures::MakerLogoTall());
    m_ui->Image1->setCursor(Pictures::MouseCursor());
    m_ui->Btn1->setToolTip(QStringLiteral("... startet Ihren Internet-Browser mit dem Ziel ") + WebAddresses::MakerNews);

    // Neither button is the dialog's default; Enter acts on the focused one.
    for (QPushButton *button : {m_ui->Btn1, m_ui->Btn3}) {
        button->setDefault(false);
        // Auto-default lets whichever of the two has focus answer Enter.
        button->setAutoDefault(true);
    }

    // The logo opens the site directly; the buttons pass their index to Btn_Click.
    connect(m_ui->Image1, &LinkPicture::clicked, this, [] { OpenMakerSite(); });
    connect(m_ui->Btn1, &QPushButton::clicked, this, [this] { Btn_Click(1); });
    connect(m_ui->Btn3, &QPushButton::clicked, this, [this] { Btn_Click(3); });
}

InfoFormCommercial::~InfoFormCommercial()
{
    // m_ui is owned here; the widgets it points to are children of the dialog and go with it.
    delete m_ui;
}

void InfoFormCommercial::Load()
{
    setWindowTitle(ProductName + QStringLiteral(" - Info"));
    m_ui->Btn1->setText(QStringLiteral("Tallwood besuchen"));
    m_ui->Btn3->setText(QStringLiteral("&Schliessen"));
    PlaceDialog();
    // QLabel breaks paragraphs on line feeds, not on the bare CRs of the text.
    QString shown = InfoText(QDate::currentDate().year());
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    m_ui->Label0->setText(shown);
    // Focus on Btn1 means Enter visits the site unless the user moves focus.
    m_ui->Btn1->setFocus();
}

void InfoFormCommercial::PlaceDialog()
{
    QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->geometry();
    move(area.topLeft() + DialogPosition(area.size(), frameGeometry().size()));
}

void InfoFormCommercial::Btn_Click(int index)
{
    switch (index) {
    case 1:
        OpenMakerSite();
        break;
    case 3:
        close();
        break;
    // Any other index does nothing.
    default:
        break;
    }
}

void InfoFormCommercial::keyPressEvent(QKeyEvent *event)
{
    // There is no cancel button, so Escape must not close the dialog.
    if (event->key() == Qt::Key_Escape) {
        // Accepting here keeps QDialog from rejecting, and so closing, on Escape.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
