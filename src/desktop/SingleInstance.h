#pragma once

#include <QObject>
#include <QString>
#include <memory>

class QLocalServer;
class QLocalSocket;
class QLockFile;
class QTimer;

// One running copy per settings file. The running copy holds a lock file
// beside the settings file and answers on a local socket named after the
// file's absolute path; a later copy finds the lock and asks the running one
// to show its window instead of starting a second relay on the same file.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    enum class Claim {
        Acquired,  ///< this is the running copy now
        Taken,     ///< another live copy runs on the file
        Unguarded, ///< no lock could be made anywhere: runs without the guard
    };
    enum class Role { Window, Headless };
    enum class Answer {
        Shown,    ///< the running copy has brought its window to the front
        Headless, ///< the running copy has no window
        NoAnswer, ///< nobody answered in time
    };
    Q_ENUM(Answer)

    explicit SingleInstance(const QString &settingsFile, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Tries to become the running copy. A lock left by a copy that is gone
    // (a crash) is taken over. Acquired opens the socket later copies ask on.
    Claim claim(Role role);
    // The running copy's process id after Taken; 0 when unknown.
    qint64 runningProcessId() const { return m_runningPid; }

    // Asks the running copy to show its window; answered() follows once,
    // always from the event loop.
    void askToShow(int timeoutMs = 5000);

    const QString &settingsFile() const { return m_settingsFile; }
    const QString &lockFilePath() const { return m_lockFilePath; }
    const QString &serverName() const { return m_serverName; }

    // Beside the settings file when its folder is writable, else in the
    // user's runtime folder; empty when neither can be had.
    static QString LockFilePathFor(const QString &settingsFile);
    // Derived from the settings file's absolute path and the user's home, so
    // copies of different users or files never meet.
    static QString ServerNameFor(const QString &settingsFile);

Q_SIGNALS:
    void showRequested(); ///< a later copy asks for the window
    void answered(SingleInstance::Answer answer);

private:
    void listenForLaterCopies();
    void serve(QLocalSocket *socket);
    void finishAsking(Answer answer);

    QString m_settingsFile;
    QString m_lockFilePath;
    QString m_serverName;
    Role m_role = Role::Window;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer *m_server = nullptr;
    QLocalSocket *m_asking = nullptr;
    QTimer *m_askTimeout = nullptr;
    qint64 m_runningPid = 0;
};
