#pragma once

#include <QString>

// " (V1.1)" for major 1, minor 1, revision below 100; from 100 on a revision
// letter follows the minor number.
QString VersionText(int major, int minor, int revision);
QString VersionText(); ///< of this program

// Shows the info dialog modelessly, without an owner; at most one exists.
void ShowInfoDialog();
// Closes it if it is open (the main window's end sequence).
void CloseInfoDialog();
