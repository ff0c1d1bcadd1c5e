#pragma once

// Routes ShowMessage to a modal box (title "Veilpost", information icon, one
// OK button) and AskQuestion to one with "Ja" and "Nein", "Nein" the
// default. The GUI installs it at start; tests and headless mode do not.
void InstallMessageBoxHandler();
