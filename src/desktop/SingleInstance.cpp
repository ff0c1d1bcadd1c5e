#include "SingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QTimer>

namespace {

const QByteArray ShowRequest = "show\n";
const QByteArray ShownAnswer = "shown\n";
const QByteArray HeadlessAnswer = "headless\n";

// The file's path with its folder resolved, so that two spellings of one
// file (a symbolic link, "..") name the same copy. The file itself may not
// exist yet.
QString CanonicalSettingsPath(const QString &settingsFile)
{
    const QFileInfo info(settingsFile);
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return (folder.isEmpty() ? info.absolutePath() : folder) + QLatin1Char('/') + info.fileName();
}

QString PathHash(const QString &settingsFile)
{
    const QByteArray key = (QDir::homePath() + QLatin1Char('\n') + CanonicalSettingsPath(settingsFile)).toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(16));
}

} // namespace

SingleInstance::SingleInstance(const QString &settingsFile, QObject *parent)
    : QObject(parent)
    , m_settingsFile(settingsFile)
    , m_lockFilePath(LockFilePathFor(settingsFile))
    , m_serverName(ServerNameFor(settingsFile))
{
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::LockFilePathFor(const QString &settingsFile)
{
    const QFileInfo folder(QFileInfo(settingsFile).absolutePath());
    if (folder.isDir() && folder.isWritable())
        return CanonicalSettingsPath(settingsFile) + QStringLiteral(".lock");
    // A settings folder the user may not write to (a shared installation):
    // the user's own runtime folder still keeps two of the user's copies apart.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        return QString();
    return runtime + QStringLiteral("/veilpost-") + PathHash(settingsFile) + QStringLiteral(".lock");
}

QString SingleInstance::ServerNameFor(const QString &settingsFile)
{
    return QStringLiteral("veilpost-") + PathHash(settingsFile);
}

SingleInstance::Claim SingleInstance::claim(Role role)
{
    m_role = role;
    if (m_lockFilePath.isEmpty())
        return Claim::Unguarded;
    m_lock = std::make_unique<QLockFile>(m_lockFilePath);
    // Never stale by age: the lock lives as long as the program, for weeks in
    // the tray. A lock whose process is gone counts as stale all the same.
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0)) {
        listenForLaterCopies();
        return Claim::Acquired;
    }
    if (m_lock->error() != QLockFile::LockFailedError) {
        m_lock.reset();
        return Claim::Unguarded;
    }
    QString hostName;
    QString appName;
    if (!m_lock->getLockInfo(&m_runningPid, &hostName, &appName))
        m_runningPid = 0;
    m_lock.reset();
    return Claim::Taken;
}

void SingleInstance::listenForLaterCopies()
{
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // We hold the lock, so a socket of that name is left from a copy that is gone.
    QLocalServer::removeServer(m_serverName);
    if (!m_server->listen(m_serverName)) {
        // The relay still runs; only a second start cannot reach this copy.
        delete m_server;
        m_server = nullptr;
        return;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server->nextPendingConnection())
            serve(socket);
    });
}

void SingleInstance::serve(QLocalSocket *socket)
{
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // A caller that never finishes its request must not keep the socket forever.
    QTimer::singleShot(10000, socket, &QLocalSocket::abort);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        if (!socket->canReadLine()) {
            if (socket->bytesAvailable() > ShowRequest.size())
                socket->abort();
            return;
        }
        const QByteArray request = socket->readLine(ShowRequest.size() + 1);
        if (request != ShowRequest) {
            socket->abort();
            return;
        }
        socket->write(m_role == Role::Window ? ShownAnswer : HeadlessAnswer);
        socket->disconnectFromServer();
        if (m_role == Role::Window)
            Q_EMIT showRequested();
    });
}

void SingleInstance::askToShow(int timeoutMs)
{
    if (m_asking)
        return;
    m_asking = new QLocalSocket(this);
    m_askTimeout = new QTimer(this);
    m_askTimeout->setSingleShot(true);
    connect(m_askTimeout, &QTimer::timeout, this, [this] { finishAsking(Answer::NoAnswer); });
    connect(m_asking, &QLocalSocket::connected, this, [this] { m_asking->write(ShowRequest); });
    connect(m_asking, &QLocalSocket::readyRead, this, [this] {
        if (!m_asking->canReadLine())
            return;
        const QByteArray answer = m_asking->readLine(64);
        finishAsking(answer == ShownAnswer      ? Answer::Shown
                     : answer == HeadlessAnswer ? Answer::Headless
                                                : Answer::NoAnswer);
    });
    connect(m_asking, &QLocalSocket::errorOccurred, this, [this](QLocalSocket::LocalSocketError error) {
        // The answer may come with the close.
        if (error == QLocalSocket::PeerClosedError && m_asking->canReadLine())
            return;
        finishAsking(Answer::NoAnswer);
    });
    m_askTimeout->start(timeoutMs);
    m_asking->connectToServer(m_serverName);
}

void SingleInstance::finishAsking(Answer answer)
{
    if (!m_asking)
        return;
    m_askTimeout->stop();
    m_askTimeout->deleteLater();
    m_askTimeout = nullptr;
    m_asking->disconnect(this);
    m_asking->abort();
    m_asking->deleteLater();
    m_asking = nullptr;
    // Always from the event loop: a refused connection is reported inside
    // askToShow(), before its caller can wait for the answer.
    QMetaObject::invokeMethod(this, [this, answer] { Q_EMIT answered(answer); }, Qt::QueuedConnection);
}
