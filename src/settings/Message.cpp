/*
 * Holds one replaceable handler for messages and one for yes/no questions, each in a
 * function-local static created on first use. ShowMessage and AskQuestion call the installed
 * handler when one is set; otherwise they write the text to stderr, and a question then answers
 * no.
 */
#include "Message.h"

#include <cstdio>

namespace {
MessageHandler &handler()
{
    static MessageHandler h;
    return h;
}

QuestionHandler &questionHandler()
{
    static QuestionHandler h;
    return h;
}
} // namespace

void ShowMessage(const QString &text)
{
    if (handler()) {
        handler()(text);
        return;
    }
    std::fprintf(stderr, "Veilpost: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

MessageHandler SetMessageHandler(MessageHandler h)
{
    MessageHandler previous = std::move(handler());
    handler() = std::move(h);
    return previous;
}

bool AskQuestion(const QString &text)
{
    if (questionHandler())
        return questionHandler()(text);
    std::fprintf(stderr, "Veilpost: %s (Nein)\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
    return false;
}

QuestionHandler SetQuestionHandler(QuestionHandler h)
{
    QuestionHandler previous = std::move(questionHandler());
    questionHandler() = std::move(h);
    return previous;
}
