#pragma once

#include <QStringList>

class QApplication;

// Runs the program with its main window until "&Ende" (or the end of the
// session). arguments: the command line after the program's name.
int RunGui(QApplication &app, const QStringList &arguments);
