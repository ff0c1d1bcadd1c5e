#include "ui/LogFormat.h"

QColor ColorFromColorRef(quint32 colorRef)
{
    return QColor(int(colorRef & 0xff), int((colorRef >> 8) & 0xff), int((colorRef >> 16) & 0xff));
}

QByteArray SeparatorLine()
{
    return QByteArray("====8<") + QByteArray(72, '=') + QByteArray("\r\n");
}

QString LogDisplayText(const QByteArray &text)
{
    QString decoded = QString::fromUtf8(text);
    QString out;
    out.reserve(decoded.size() + decoded.size() / 32 + 1);
    for (QChar c : decoded) {
        if (c == QLatin1Char('\r'))
            out += QChar(0x00B6);
        out += c;
    }
    return out;
}

QString StatusPanelText(const QString &text, int index)
{
    return ChooseText(QStringLiteral("Client"), index == 0, QStringLiteral("Server")) + QStringLiteral(": ") + text;
}
