#pragma once

// Routes ShowMessage to a modal box: title "Veilpost", information icon, one
// OK button. The GUI installs it at start; tests and headless mode do not.
void InstallMessageBoxHandler();
