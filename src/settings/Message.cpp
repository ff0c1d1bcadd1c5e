#include "Message.h"

#include <cstdio>

namespace {
MessageHandler &handler()
{
    static MessageHandler h;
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
