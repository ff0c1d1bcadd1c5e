#pragma once

class QWidget;

// Routes ShowMessage to a modal box (title "Veilpost", information icon, one
// OK button) and AskQuestion to one with "Ja" and "Nein", "Nein" the
// default; both centred over the window the user works in (the active one,
// else mainWindow) when that is visible, else on the screen. The GUI installs
// it at start; tests and headless mode do not.
void InstallMessageBoxHandler(QWidget *mainWindow = nullptr);

// The window a message box is centred over; nullptr for the screen.
QWidget *MessageBoxParent(QWidget *mainWindow);
