#pragma once

#include "AutoStart.h"
#include "HelpLinks.h"
#include "Message.h"

#include <QCoreApplication>
#include <QHash>
#include <QStringList>
#include <QTcpServer>
#include <QUrl>
#include <memory>
#include <optional>

// Records every message instead of showing a box; restores the previous
// handler when it goes.
class MessageRecorder
{
public:
    MessageRecorder()
    {
        m_previous = SetMessageHandler([this](const QString &text) { messages.append(text); });
    }
    ~MessageRecorder() { SetMessageHandler(std::move(m_previous)); }
    MessageRecorder(const MessageRecorder &) = delete;
    MessageRecorder &operator=(const MessageRecorder &) = delete;

    QStringList messages;

private:
    MessageHandler m_previous;
};

// Answers every question with answer and records it, instead of asking;
// restores the previous handler when it goes.
class QuestionRecorder
{
public:
    QuestionRecorder()
    {
        m_previous = SetQuestionHandler([this](const QString &text) {
            questions.append(text);
            return answer;
        });
    }
    ~QuestionRecorder() { SetQuestionHandler(std::move(m_previous)); }
    QuestionRecorder(const QuestionRecorder &) = delete;
    QuestionRecorder &operator=(const QuestionRecorder &) = delete;

    QStringList questions;
    bool answer = false;

private:
    QuestionHandler m_previous;
};

// Records what would be opened in the browser.
class ShellOpenRecorder
{
public:
    ShellOpenRecorder()
    {
        m_previous = SetShellOpenHandler([this](const QUrl &url) { urls.append(url); });
    }
    ~ShellOpenRecorder() { SetShellOpenHandler(std::move(m_previous)); }
    ShellOpenRecorder(const ShellOpenRecorder &) = delete;
    ShellOpenRecorder &operator=(const ShellOpenRecorder &) = delete;

    QList<QUrl> urls;

private:
    ShellOpenHandler m_previous;
};

// Keeps the user's real autostart entry out of the tests.
class MemoryAutoStartStore : public AutoStartStore
{
public:
    bool ValueExists(const QString &valueName) const override { return values.contains(valueName); }
    QString ReadString(const QString &valueName) const override { return values.value(valueName); }
    void Write(const QString &valueName, const QString &command) override { values.insert(valueName, command); }
    void Delete(const QString &valueName) override { values.remove(valueName); }

    QHash<QString, QString> values;
};

// count consecutive ports that nothing listens on at the moment, all within
// the field's range 1..32767. Port 0 cannot be used for this: the system
// hands out ports above 32767 only.
inline std::optional<quint16> FindFreePorts(int count)
{
    const int start = 12000 + int(QCoreApplication::applicationPid() % 8000);
    for (int base = start; base + count - 1 <= 32767; base += count) {
        bool allFree = true;
        for (int port = base; port < base + count && allFree; ++port) {
            QTcpServer probe;
            allFree = probe.listen(QHostAddress::LocalHost, quint16(port));
        }
        if (allFree)
            return quint16(base);
    }
    return std::nullopt;
}

// Occupies ports on 127.0.0.1 for as long as it lives.
class PortBlocker
{
public:
    bool block(quint16 first, int count)
    {
        for (int i = 0; i < count; ++i) {
            auto server = std::make_unique<QTcpServer>();
            if (!server->listen(QHostAddress::LocalHost, quint16(first + i)))
                return false;
            m_servers.push_back(std::move(server));
        }
        return true;
    }

private:
    std::vector<std::unique_ptr<QTcpServer>> m_servers;
};
