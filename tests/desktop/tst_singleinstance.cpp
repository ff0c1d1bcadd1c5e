/*
 * Tests that SingleInstance lets only one copy claim a settings file, using a lock file beside it
 * and a server name derived from its path. A claim gives Acquired or Taken. A copy that was turned
 * away calls askToShow, and the answered signal then carries Shown, Headless or NoAnswer,
 * depending on the role the running copy claimed or whether any copy answers at all. Leftovers
 * from crashed copies are faked by writing a lock in QLockFile's format with a past time, or by
 * creating a plain file where the socket would be. init gives every test and data row an empty
 * temporary folder.
 */
#include "SingleInstance.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QProcess>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

using Claim = SingleInstance::Claim;
using Answer = SingleInstance::Answer;
using Role = SingleInstance::Role;

// Lets Role be used as a QTest data column.
Q_DECLARE_METATYPE(SingleInstance::Role)

class TestSingleInstance : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void secondCopyOnTheSameFileIsTurnedAway();
    void otherFilesDoNotMeet();
    void runningCopyAnswersALaterOne_data();
    void runningCopyAnswersALaterOne();
    void leftoverLockOrSocket_data();
    void leftoverLockOrSocket();
    void namesFollowTheFile_data();
    void namesFollowTheFile();

private:
    // Every SingleInstance in a test uses this one path, so they all compete for the same lock.
    QString settingsFile() const { return m_dir->filePath(QStringLiteral("Veilpost.ini")); }
    void writeLockFile(qint64 pid, const QString &appName, const QDateTime &modified);
    qint64 finishedProcessId();

    std::unique_ptr<QTemporaryDir> m_dir;
    // A sleep process standing for a live process; init drops any earlier one.
    std::unique_ptr<QProcess> m_sleeper;
};

void TestSingleInstance::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_sleeper.reset();
}

// QLockFile's format: process id, program, host name, one a line.
void TestSingleInstance::writeLockFile(qint64 pid, const QString &appName, const QDateTime &modified)
{
    // Written at the path SingleInstance will lock, so the claim finds this file instead of
    // creating its own.
    QFile lock(SingleInstance::LockFilePathFor(settingsFile()));
    QVERIFY(lock.open(QIODevice::WriteOnly));
    lock.write(QByteArray::number(pid) + '\n' + appName.toUtf8() + '\n' + QSysInfo::machineHostName().toUtf8()
               + '\n');
    QVERIFY(lock.flush()); // a later write would make the file new again
    // Set hours back so the lock looks old; the "old live lock" row shows that age alone does not
    // make a lock stale.
    QVERIFY(lock.setFileTime(modified, QFileDevice::FileModificationTime));
}

// The id of a process that has ended: a crashed copy's lock names such a one.
qint64 TestSingleInstance::finishedProcessId()
{
    // The id is captured on start, because processId() gives 0 once the process has ended; 0 is
    // also returned on a timeout, and the caller checks for it.
    QProcess process;
    qint64 pid = 0;
    connect(&process, &QProcess::started, this, [&] { pid = process.processId(); });
    // true exits at once, so after waiting, the id belongs to a process that has already ended.
    process.start(QStringLiteral("true"), {});
    if (!process.waitForFinished(10000))
        return 0;
    return pid;
}

void TestSingleInstance::secondCopyOnTheSameFileIsTurnedAway()
{
    SingleInstance first(settingsFile());
    QCOMPARE(first.claim(Role::Window), Claim::Acquired);
    // The lock sits beside the settings file, with .lock added to its name.
    QCOMPARE(first.lockFilePath(), settingsFile() + QStringLiteral(".lock"));
    QVERIFY(QFile::exists(first.lockFilePath()));

    SingleInstance second(settingsFile());
    QCOMPARE(second.claim(Role::Window), Claim::Taken);
    // Both objects live in this test process, so the lock reports this process's own id.
    QCOMPARE(second.runningProcessId(), QCoreApplication::applicationPid());
    // Turned away, the second copy leaves the lock to the first.
    QVERIFY(QFile::exists(first.lockFilePath()));
}

void TestSingleInstance::otherFilesDoNotMeet()
{
    SingleInstance first(settingsFile());
    QCOMPARE(first.claim(Role::Window), Claim::Acquired);
    SingleInstance other(m_dir->filePath(QStringLiteral("service.ini")));
    QCOMPARE(other.claim(Role::Headless), Claim::Acquired);
    // Different settings files give different server names, so both claims succeed.
    QVERIFY(first.serverName() != other.serverName());
}

void TestSingleInstance::runningCopyAnswersALaterOne_data()
{
    QTest::addColumn<Role>("role");
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<int>("showRequests");

    QTest::newRow("a window comes to the front") << Role::Window << Answer::Shown << 1;
    QTest::newRow("headless: nothing to show") << Role::Headless << Answer::Headless << 0;
}

void TestSingleInstance::runningCopyAnswersALaterOne()
{
    QFETCH(Role, role);
    QFETCH(Answer, answer);
    QFETCH(int, showRequests);

    SingleInstance running(settingsFile());
    QCOMPARE(running.claim(role), Claim::Acquired);
    // The spy is made before the later copy asks, so its show request is counted.
    QSignalSpy shows(&running, &SingleInstance::showRequested);

    SingleInstance later(settingsFile());
    QCOMPARE(later.claim(Role::Window), Claim::Taken);
    QSignalSpy answers(&later, &SingleInstance::answered);
    later.askToShow();
    // wait runs the event loop, which lets the running copy in this same process take the request
    // and reply.
    QVERIFY(answers.wait(5000));
    QCOMPARE(answers.count(), 1);
    QCOMPARE(answers.first().first().value<Answer>(), answer);
    QCOMPARE(shows.count(), showRequests);

    // A third start is answered as well.
    SingleInstance third(settingsFile());
    QCOMPARE(third.claim(Role::Window), Claim::Taken);
    QSignalSpy thirdAnswers(&third, &SingleInstance::answered);
    third.askToShow();
    QVERIFY(thirdAnswers.wait(5000));
    QCOMPARE(thirdAnswers.first().first().value<Answer>(), answer);
}

void TestSingleInstance::leftoverLockOrSocket_data()
{
    QTest::addColumn<QString>("leftover");
    QTest::addColumn<Claim>("claim");
    QTest::addColumn<Answer>("answer"); // to a later copy's request

    QTest::newRow("lock of a crashed copy: taken over") << "dead process" << Claim::Acquired << Answer::Shown;
    QTest::newRow("lock of a process that runs another program: taken over")
        << "other program" << Claim::Acquired << Answer::Shown;
    QTest::newRow("socket file of a crashed copy: replaced") << "socket file" << Claim::Acquired << Answer::Shown;
    // A live process's lock is not taken over just because it is old, and since sleep runs no
    // server the later copy gets NoAnswer.
    QTest::newRow("hours-old lock of a live copy: still holds")
        << "old live lock" << Claim::Taken << Answer::NoAnswer;
}

void TestSingleInstance::leftoverLockOrSocket()
{
    QFETCH(QString, leftover);
    QFETCH(Claim, claim);
    QFETCH(Answer, answer);

    const QDateTime hoursAgo = QDateTime::currentDateTime().addSecs(-3 * 3600);
    const QString program = QCoreApplication::applicationFilePath();
    if (leftover == "dead process") {
        const qint64 pid = finishedProcessId();
        QVERIFY(pid > 0);
        writeLockFile(pid, program, hoursAgo);
    } else if (leftover == "socket file") {
        // A plain file where the server's socket would go; the claim must replace it.
        QFile socketFile(QDir::tempPath() + QLatin1Char('/') + SingleInstance::ServerNameFor(settingsFile()));
        QVERIFY(socketFile.open(QIODevice::WriteOnly));
    } else {
        // A live process: sleep. Named as the program it runs, it is a live
        // copy; named as another existing program, its id was reused.
        m_sleeper = std::make_unique<QProcess>();
        m_sleeper->start(QStringLiteral("sleep"), {QStringLiteral("60")});
        QVERIFY(m_sleeper->waitForStarted(5000));
        const QString sleepPath = QStandardPaths::findExecutable(QStringLiteral("sleep"));
        // In the "other program" row the lock names this test program while the live id belongs to
        // sleep, as after id reuse, so it is taken over; in the "old live lock" row it names
        // sleep's own path and holds.
        writeLockFile(m_sleeper->processId(), leftover == "other program" ? program : sleepPath, hoursAgo);
    }

    SingleInstance copy(settingsFile());
    QCOMPARE(copy.claim(Role::Window), claim);

    SingleInstance later(settingsFile());
    // Only when copy holds the lock is later sure to be turned away; in the NoAnswer row later's
    // own claim is not checked.
    if (claim == Claim::Acquired)
        QCOMPARE(later.claim(Role::Window), Claim::Taken);
    QSignalSpy answers(&later, &SingleInstance::answered);
    later.askToShow(3000);
    QVERIFY(answers.wait(5000));
    QCOMPARE(answers.first().first().value<Answer>(), answer);

    // Killed here so sleep does not outlive its row.
    if (m_sleeper) {
        m_sleeper->kill();
        m_sleeper->waitForFinished(5000);
    }
}

void TestSingleInstance::namesFollowTheFile_data()
{
    QTest::addColumn<QString>("other"); // relative to the temporary folder
    QTest::addColumn<bool>("same");

    QTest::newRow("the same path") << "Veilpost.ini" << true;
    QTest::newRow("through sub/..") << "sub/../Veilpost.ini" << true;
    // A symbolic link to the folder reaches the same file, so the names must match.
    QTest::newRow("through a link to the folder") << "link/Veilpost.ini" << true;
    QTest::newRow("another file in the folder") << "other.ini" << false;
    // The same file name in another folder is a different file.
    QTest::newRow("the same name in a sub-folder") << "sub/Veilpost.ini" << false;
}

void TestSingleInstance::namesFollowTheFile()
{
    QFETCH(QString, other);
    QFETCH(bool, same);

    // init gives each row a new folder, so mkdir and link find no leftovers.
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("sub")));
    QVERIFY(QFile::link(m_dir->path(), m_dir->filePath(QStringLiteral("link"))));
    const QString otherFile = m_dir->path() + QLatin1Char('/') + other;
    // Both names are compared, so the lock and the server agree on which paths are one file.
    QCOMPARE(SingleInstance::ServerNameFor(otherFile) == SingleInstance::ServerNameFor(settingsFile()), same);
    QCOMPARE(SingleInstance::LockFilePathFor(otherFile) == SingleInstance::LockFilePathFor(settingsFile()), same);
}

// Nothing here needs widgets, so a QCoreApplication runs the tests.
QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
