// Shows the info dialog on its own, for a look or a screenshot under Xvfb:
//   xvfb-run -s "-screen 0 1024x768x24" tests/info_preview
#include "InfoDialog.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(true);
    ShowInfoDialog();
    return app.exec();
}
