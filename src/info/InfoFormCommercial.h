#pragma once

#include <QDialog>

namespace Ui {
class InfoFormCommercial;
}

// The info dialog: product, version, rights notice and the maker's link.
class InfoFormCommercial : public QDialog
{
    Q_OBJECT
public:
    explicit InfoFormCommercial(QWidget *parent = nullptr);
    ~InfoFormCommercial() override;

    // The load steps: caption, button captions, placement, info text.
    void Load();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void PlaceDialog();
    void Btn_Click(int index);

    Ui::InfoFormCommercial *m_ui;
};
