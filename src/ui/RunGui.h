#pragma once

#include <QString>

class QApplication;

// Runs the program with its main window until "&Ende" (or the end of the
// session). configFile: the settings file named on the command line, empty
// for the usual location; startHidden: only the tray icon at first (the
// start at logon).
int RunGui(QApplication &app, const QString &configFile, bool startHidden);
