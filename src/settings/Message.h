#pragma once

#include <QString>
#include <functional>

// Every message box of the program goes through here: title "Veilpost",
// information icon, one OK button. The GUI installs a QMessageBox handler;
// without one (headless, tests) the text goes to stderr. Tests replace the
// handler so that nothing ever blocks on a modal dialog.
using MessageHandler = std::function<void(const QString &text)>;

void ShowMessage(const QString &text);

// Returns the handler that was installed before.
MessageHandler SetMessageHandler(MessageHandler handler);

// Every yes/no question goes through here too: title "Veilpost", "Ja" and
// "Nein", with "Nein" the default. Without a handler (headless, tests) the
// text goes to stderr and the answer is the default. Tests replace the
// handler to answer either way without a modal dialog.
using QuestionHandler = std::function<bool(const QString &text)>;

// True when the answer is "Ja".
bool AskQuestion(const QString &text);

// Returns the handler that was installed before.
QuestionHandler SetQuestionHandler(QuestionHandler handler);
