/*
 * Tests the share probe that runs when a team is created (createAt) or opened (a TeamFixture
 * client), and checks which file-system promises it finds broken, how it words each refusal, and
 * what it leaves behind. Each test shapes what the probe meets: a per-ShareCapability errno and a
 * reported file-system type through setShareProbeFaultsForTesting, a hook that runs on the probe's
 * scratch folder, and a test clock. cleanup clears all three after every test function so none
 * leaks into the next. Most tests end by checking that no ".share-check-*" entry is left in the
 * team root. One test mounts a real sshfs share that lacks posix-rename through
 * ShareWithoutPosixRename, and it skips when the tools are missing.
 */
#include "engine/engine_errors.h"
#include "engine/share/share_probe.h"
#include "engine/storage/atomic_file.h"
#include "engine/storage/storage_error.h"
#include "support/engine_test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <future>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vantrel;
using namespace vantrel::testing;

// Lets ShareCapability be a QTest data column, as addColumn<ShareCapability> in the _data function
// requires.
Q_DECLARE_METATYPE(vantrel::ShareCapability)

namespace {

// Lists the root's entries that match ".share-check-*", hidden ones included; an empty list means
// the probe tidied up after itself.
QStringList probeLeftovers(const QString& root)
{
    return QDir(root).entryList({QStringLiteral(".share-check-*")}, QDir::AllEntries | QDir::Hidden);
}

// Makes a new team bundle at `path`, with its local data, cache and downloads in a "local" folder
// beside it; for example "…/new/New.vantrelteam" uses "…/new/local/data". The probe's refusals
// reach the tests as exceptions thrown from here.
std::shared_ptr<TeamBundle> createAt(const QString& path)
{
    const QString local = QFileInfo(path).path() + QStringLiteral("/local");
    return TeamBundle::create(
        path,
        std::make_shared<SystemFileManager>(local + QStringLiteral("/data"), local + QStringLiteral("/cache"),
                                            local + QStringLiteral("/downloads")),
        std::make_shared<RecordingWorkspace>(),
        ClientIdentity{QStringLiteral("PROBER"),
                       UserIdentity{QStringLiteral("prober"), QStringLiteral("Prober"), QStringLiteral("host")}});
}

// Binding to port 0 lets the kernel pick a free loopback port, which getsockname reads back before
// the socket is closed; the result is 0 when either call fails.
int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// An sshd of its own on a free local port, and one sshfs mount of `export` from an SFTP server
// that lacks posix-rename. Unmounts and stops what it started when it goes.
class ShareWithoutPosixRename {
public:
    // Records only the first missing prerequisite in m_missing and stops there, so keys, config,
    // sshd and mount are made only when FUSE, sshd, sftp-server and sshfs are all present.
    explicit ShareWithoutPosixRename(const QString& folder) : m_folder(folder)
    {
        const QString sshd = QStringLiteral("/usr/sbin/sshd");
        const QString sftpServer = QStringLiteral("/usr/lib/openssh/sftp-server");
        if (!QFileInfo::exists(QStringLiteral("/dev/fuse")))
            m_missing = QStringLiteral("FUSE (/dev/fuse)");
        else if (!QFileInfo(sshd).isExecutable() || !QFileInfo(sftpServer).isExecutable())
            m_missing = QStringLiteral("sshd and sftp-server (openssh-server)");
        else if (QStandardPaths::findExecutable(QStringLiteral("sshfs")).isEmpty())
            m_missing = QStringLiteral("sshfs");
        if (!m_missing.isEmpty())
            return;
        QDir().mkpath(exportFolder());
        QDir().mkpath(mountPoint());
        // The empty -N argument gives the key no passphrase, so a BatchMode login can use it
        // without prompting.
        const auto key = [&](const QString& name) {
            QProcess::execute(QStringLiteral("ssh-keygen"), {QStringLiteral("-q"), QStringLiteral("-t"),
                                                             QStringLiteral("ed25519"), QStringLiteral("-N"), QString(),
                                                             QStringLiteral("-f"), m_folder + QLatin1Char('/') + name});
        };
        key(QStringLiteral("hostkey"));
        key(QStringLiteral("userkey"));
        // The user key becomes the only authorized key, and sshfs logs in with its private half.
        QFile::copy(m_folder + QStringLiteral("/userkey.pub"), m_folder + QStringLiteral("/authorized_keys"));
        const int port = freePort();
        writeFile(m_folder + QStringLiteral("/sshd_config"),
                  QStringLiteral("Port %1\nListenAddress 127.0.0.1\nHostKey %2/hostkey\nAuthorizedKeysFile "
                                 "%2/authorized_keys\nPasswordAuthentication no\nPermitRootLogin prohibit-password\n"
                                 "StrictModes no\nPidFile %2/sshd.pid\nUsePAM no\nSubsystem sftp internal-sftp\n")
                      .arg(QString::number(port), m_folder)
                      .toUtf8());
        // sshd detaches into the background, so an exit status of 0 means it started; when it
        // fails, the log named in m_missing says why.
        if (QProcess::execute(sshd, {QStringLiteral("-f"), m_folder + QStringLiteral("/sshd_config"),
                                     QStringLiteral("-E"), m_folder + QStringLiteral("/sshd.log")})
            != 0) {
            m_missing = QStringLiteral("an sshd that starts (see %1/sshd.log)").arg(m_folder);
            return;
        }
        // Tells the destructor that there is an sshd to stop.
        m_sshdStarted = true;
        const QString user = QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name);
        // Makes up to 20 mount attempts, each after a 100 ms wait (about two seconds in all),
        // since the detached sshd may not be listening yet.
        for (int attempt = 0; attempt < 20 && !m_mounted; ++attempt) {
            QTest::qWait(100);
            // sftp_server runs sftp-server with "-P posix-rename", which refuses that request, so
            // the mount lacks posix-rename; the host-key options accept the fresh host key without
            // recording it.
            m_mounted = QProcess::execute(QStringLiteral("sshfs"),
                                          {QStringLiteral("-p"), QString::number(port), QStringLiteral("-o"),
                                           QStringLiteral("IdentityFile=%1/userkey").arg(m_folder),
                                           QStringLiteral("-o"), QStringLiteral("StrictHostKeyChecking=no"),
                                           QStringLiteral("-o"), QStringLiteral("UserKnownHostsFile=/dev/null"),
                                           QStringLiteral("-o"), QStringLiteral("BatchMode=yes"), QStringLiteral("-o"),
                                           QStringLiteral("sftp_server=%1 -P posix-rename").arg(sftpServer),
                                           QStringLiteral("%1@127.0.0.1:%2").arg(user, exportFolder()), mountPoint()})
                        == 0;
        }
        if (!m_mounted)
            m_missing = QStringLiteral("an sshfs mount that works");
    }
    ~ShareWithoutPosixRename()
    {
        // Falls back to a lazy unmount when fusermount fails, so the mount point is detached
        // before the temporary folder goes.
        if (m_mounted && QProcess::execute(QStringLiteral("fusermount"), {QStringLiteral("-u"), mountPoint()}) != 0)
            QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), mountPoint()});
        QFile pidFile(m_folder + QStringLiteral("/sshd.pid"));
        if (m_sshdStarted && pidFile.open(QIODevice::ReadOnly)) {
            // Sends SIGTERM on the first pass, then probes with signal 0 every 20 ms, for at most
            // 50 waits (about one second), until kill fails because the process is gone.
            const pid_t pid = pidFile.readAll().trimmed().toInt();
            // It removes its pid file as it goes: gone before the folder is removed.
            for (int wait = 0; pid > 0 && ::kill(pid, wait == 0 ? SIGTERM : 0) == 0 && wait < 50; ++wait)
                QTest::qWait(20);
        }
    }

    // What is missing to run the test, empty when the share is mounted.
    const QString& missing() const { return m_missing; }
    // Where the export is mounted; callers use it only when missing() is empty.
    QString mountPoint() const { return m_folder + QStringLiteral("/mount"); }

private:
    QString exportFolder() const { return m_folder + QStringLiteral("/export"); }

    // Holds keys, config, log, pid file, the export and the mount point.
    QString m_folder;
    // Empty when the share is mounted, otherwise the first missing prerequisite.
    QString m_missing;
    // Set only after sshd started, so the destructor reads a pid file only then.
    bool m_sshdStarted = false;
    bool m_mounted = false;
};

} // namespace

class ShareProbeTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs after each test function: no faults, no hooks and the real clock again for the next
    // one.
    void cleanup()
    {
        setShareProbeFaultsForTesting({});
        setShareProbeHooksForTesting({});
        setShareProbeClockForTesting(std::nullopt);
    }

    // A share that won't replace, move or remove a file held open (SMB's share modes) is used, and
    // the client says so; a local disk does all three.
    void findsWhetherFilesHeldOpenCanBeReplaced()
    {
        TeamFixture fixture;
        // A local disk replaces open files; the faults below make the next client's probe see
        // EEXIST on replace and EBUSY on move and remove.
        QVERIFY(fixture.client(QStringLiteral("ana"))->shareOpenFiles().replacesOpenFiles());
        setShareProbeFaultsForTesting([](ShareCapability tried) {
            return tried == ShareCapability::replaceOpenFile                                            ? EEXIST
                   : tried == ShareCapability::moveOpenFile || tried == ShareCapability::removeOpenFile ? EBUSY
                                                                                                        : 0;
        });
        const auto ben = fixture.client(QStringLiteral("ben"));
        QVERIFY(!ben->writeProblem());
        const OpenFileHandling& found = ben->shareOpenFiles();
        // The handling keeps the errno of each operation, so the three numbers are compared as
        // they were injected.
        QCOMPARE((QList<int>{found.replace, found.moveAside, found.remove}), (QList<int>{EEXIST, EBUSY, EBUSY}));
        QVERIFY(!found.replacesOpenFiles());
        // Flushed first so that the log file read from the share holds the message.
        QVERIFY(ben->log().flush());
        const QByteArray log =
            contentOf(fixture.root() + QStringLiteral("/logs/") + ben->clientId() + QStringLiteral(".log"));
        QVERIFY2(log.contains("refuses to replace, move or remove a file held open"), log.constData());
        QCOMPARE(probeLeftovers(fixture.root()), QStringList());
    }

    // A teammate who swaps the scratch folder for a link between its making and its use: nothing
    // is made where the link leads.
    void neverFollowsASwappedScratchFolder()
    {
        TeamFixture fixture;
        const QString elsewhere = fixture.scratch(QStringLiteral("elsewhere"));
        const QString moved = fixture.scratch(QStringLiteral("moved")) + QStringLiteral("/scratch");
        bool swapped = false;
        // The hook gets the probe's scratch folder; on the first call, std::exchange lets it move
        // the folder to `moved` and plant a link to `elsewhere` in its place, and later calls do
        // nothing.
        setShareProbeHooksForTesting([&](const QString& scratch) {
            if (!std::exchange(swapped, true)) {
                QVERIFY(::rename(QFile::encodeName(scratch).constData(), QFile::encodeName(moved).constData()) == 0);
                plantLink(scratch, elsewhere);
            }
        });
        // Looked at while the probe's first file is there (it is removed at the end).
        const auto entriesOf = [](const QString& folder) {
            return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        };
        // Starts non-empty, so a probe that never reaches the flush step fails the comparison
        // below too.
        QStringList whileProbing{QStringLiteral("not looked at")};
        setShareProbeFaultsForTesting([&](ShareCapability tried) {
            if (tried == ShareCapability::flush)
                whileProbing = entriesOf(elsewhere) + entriesOf(moved);
            return 0;
        });
        QVERIFY(fixture.client(QStringLiteral("ana")));
        QCOMPARE(whileProbing, QStringList());
        QCOMPARE(entriesOf(elsewhere), QStringList());
        QCOMPARE(QDir(moved).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        // Only the planted link is left, untouched.
        const QStringList left = probeLeftovers(fixture.root());
        // The planted link sits where the scratch folder was and matches the leftover pattern; it
        // is the only entry left.
        QCOMPARE(left.size(), 1);
        QCOMPARE(QFileInfo(fixture.root() + QLatin1Char('/') + left[0]).symLinkTarget(), elsewhere);
    }

    // A share whose flush doesn't return (a cluster file system waiting for space): creating a team
    // fails in time, opening one opens it for reading, and the probe left behind tidies up itself.
    // A slow share that answers each step in time is waited for, however long they take together.
    // Time passes by the test's clock only, as each step of the share says.
    void aFlushThatHangsIsGivenUpInTime()
    {
        TeamFixture fixture;
        // The counter is shared with the fault callbacks; each pass(n) moves the test clock
        // forward n ms and hands the probe the new time.
        const auto now = std::make_shared<std::atomic<int>>(0);
        const auto pass = [now](int milliseconds) {
            setShareProbeClockForTesting(std::chrono::milliseconds(*now += milliseconds));
        };
        pass(0);
        // Every step takes 600 ms of test time against a limit of 1000 ms; the steps together pass
        // 1000 (checked below), yet no write problem is found.
        setShareProbeHooksForTesting({}, std::chrono::milliseconds(1000));
        setShareProbeFaultsForTesting([pass](ShareCapability) {
            pass(600);
            return 0;
        });
        QVERIFY(!fixture.client(QStringLiteral("ana"))->writeProblem());
        QVERIFY(*now > 1000);
        // std::exchange keeps set_value to one call, whether it comes from release() below or from
        // the scope guard when a check fails first.
        std::promise<void> hangs;
        bool hanging = true;
        const auto release = [&] {
            if (std::exchange(hanging, false))
                hangs.set_value();
        };
        const auto releaseOnFailure = qScopeGuard(release);
        // While the flush hangs, every 10 ms of real time moves the test clock 100 ms, so the 1000
        // ms limit passes after ten polls without a real second of waiting.
        setShareProbeFaultsForTesting([pass, released = hangs.get_future().share()](ShareCapability tried) {
            // Time goes on while the flush hangs, whenever the prober looks at it.
            if (tried == ShareCapability::flush) {
                while (released.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
                    pass(100);
            }
            return 0;
        });
        // createAt must give up with a message about time while the bundle it began stays on the
        // share, which is checked after the second client.
        const QString made = fixture.scratch(QStringLiteral("new")) + QStringLiteral("/New.vantrelteam");
        try {
            createAt(made);
            QFAIL("a team was made on a share that didn't flush");
        } catch (const StorageError& failure) {
            QVERIFY2(failure.localizedDescription().contains(QStringLiteral("in time")),
                     qPrintable(failure.localizedDescription()));
        }
        // Opening an existing team on the same hanging share still succeeds, with a write problem
        // saying the data wasn't stored in time.
        const auto team = fixture.client(QStringLiteral("ben"));
        QVERIFY(team->writeProblem());
        QVERIFY2(team->writeProblem()->localizedDescription().contains(QStringLiteral("wasn’t stored within")),
                 qPrintable(team->writeProblem()->localizedDescription()));
        // Only now do the flushes return.
        QVERIFY(QFileInfo::exists(made));
        release();
        // Once the flushes return, the abandoned probe removes the half-made bundle and its
        // scratch entries; this waits up to 60 s of real time.
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(made) && probeLeftovers(fixture.root()).isEmpty(), 60000);
    }

    // The folder a team is created in, on a share that fails to answer (a mount whose server
    // stopped) or never does (one whose server hangs): it can't be reached, never "could not be
    // found", and nothing is made. A folder that isn't there is not found.
    void aFolderThatDoesNotAnswerCannotBeReached()
    {
        QTemporaryDir folder;
        std::promise<void> hangs;
        const auto release = qScopeGuard([&] { hangs.set_value(); });
        const std::shared_future<void> released = hangs.get_future().share();
        // Gives the refusal's kind and text; a createAt that succeeds yields alreadyExists, so the
        // unreachable comparison fails.
        const auto refusal = [](const QString& path) {
            try {
                createAt(path);
            } catch (const TeamBundleError& error) {
                return std::pair(error.kind(), error.localizedDescription());
            }
            return std::pair(TeamBundleError::Case::alreadyExists, QStringLiteral("a team was made"));
        };
        const QString path = folder.filePath(QStringLiteral("Team.vantrelteam"));
        // Until released, however long the probe waits.
        setShareProbeHooksForTesting({}, std::chrono::milliseconds(200));
        // ENOTCONN and EIO make the reach step fail at once; 0 makes it block until the scope
        // guard releases it at the end, so the 200 ms limit must be what ends the wait.
        for (const int error : {ENOTCONN, EIO, 0}) {
            setShareProbeFaultsForTesting([error, released](ShareCapability tried) {
                if (tried == ShareCapability::reach && error == 0)
                    released.wait();
                return tried == ShareCapability::reach ? error : 0;
            });
            const auto [kind, description] = refusal(path);
            QCOMPARE(kind, TeamBundleError::Case::unreachable);
            QVERIFY2(description.contains(QStringLiteral("can’t be reached")), qPrintable(description));
            QVERIFY(!QFileInfo::exists(path));
        }
        setShareProbeFaultsForTesting({});
        // Without faults and with a long limit, a parent folder that doesn't exist is
        // missingFolder.
        setShareProbeHooksForTesting({}, std::chrono::minutes(5));
        QCOMPARE(refusal(folder.filePath(QStringLiteral("gone/Team.vantrelteam"))).first,
                 TeamBundleError::Case::missingFolder);
    }

    void refusesAShareThatCannotKeepThePromises_data()
    {
        // Each row names the capability to fail, its errno, the file-system type reported with it,
        // and text the refusal must contain.
        QTest::addColumn<ShareCapability>("capability");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("fileSystem");
        QTest::addColumn<QString>("expected"); // in the refusal; empty when the share is accepted
        QTest::newRow("sshfs without posix-rename")
            << ShareCapability::replaceByRename << EPERM << QStringLiteral("fuse.sshfs")
            << QStringLiteral("workaround=rename");
        QTest::newRow("no rename over a file")
            << ShareCapability::replaceByRename << EPERM << QString() << QStringLiteral("renaming another over it");
        QTest::newRow("links failing") << ShareCapability::hardLink << EIO << QString()
                                       << QStringLiteral("hard link fails");
        // Hard links refused with EPERM are accepted, unlike the EIO row above.
        QTest::newRow("no links at all") << ShareCapability::hardLink << EPERM << QString() << QString();
        QTest::newRow("create not exclusive")
            << ShareCapability::exclusiveCreate << EEXIST << QString() << QStringLiteral("exclusively");
        QTest::newRow("mkdir not exclusive")
            << ShareCapability::exclusiveFolder << EPERM << QString() << QStringLiteral("make a folder");
        QTest::newRow("flush refused") << ShareCapability::flush << EPERM << QString() << QStringLiteral("flush");
    }
    void refusesAShareThatCannotKeepThePromises()
    {
        QFETCH(ShareCapability, capability);
        QFETCH(int, error);
        QFETCH(QString, fileSystem);
        QFETCH(QString, expected);
        TeamFixture fixture;
        // Only the named capability fails; the file-system type lets the "fuse.sshfs" row get the
        // workaround=rename hint where the same EPERM otherwise gets generic wording.
        setShareProbeFaultsForTesting(
            [capability, error](ShareCapability tried) { return tried == capability ? error : 0; }, fileSystem);
        try {
            fixture.client(QStringLiteral("ana"));
            QVERIFY2(expected.isEmpty(), "the share was accepted");
        } catch (const TeamBundleError& refusal) {
            QVERIFY2(!expected.isEmpty(), qPrintable(refusal.localizedDescription()));
            QCOMPARE(refusal.kind(), TeamBundleError::Case::unsupportedShare);
            QVERIFY2(refusal.localizedDescription().contains(expected), qPrintable(refusal.localizedDescription()));
            // Even when the injected errno is EPERM, the refusal doesn't speak of permission.
            QVERIFY(!refusal.localizedDescription().contains(QStringLiteral("permission")));
        }
        QCOMPARE(probeLeftovers(fixture.root()), QStringList());
    }

    void refusesAnRcloneMountBeforeWritingAnything()
    {
        QTemporaryDir folder;
        // Only the file-system type is faked; every step would succeed, yet nothing may be
        // written.
        setShareProbeFaultsForTesting({}, QStringLiteral("fuse.rclone"));
        const QString path = folder.filePath(QStringLiteral("Team.vantrelteam"));
        try {
            createAt(path);
            QFAIL("an rclone mount was accepted");
        } catch (const TeamBundleError& refusal) {
            QCOMPARE(refusal.kind(), TeamBundleError::Case::unsupportedShare);
            QVERIFY(refusal.localizedDescription().contains(QStringLiteral("rclone")));
        }
        QVERIFY(!QFileInfo::exists(path));
    }

    // A share this user can't write to (a full one, a folder without write permission): creating
    // a team there fails as not enough space, opening one opens it for reading and says why.
    void aBundleThisUserCannotWriteStillOpens()
    {
        TeamFixture full;
        // Only the write step fails, with ENOSPC: creating is diskFull, while an existing bundle
        // opens with a readOnly write problem.
        setShareProbeFaultsForTesting(
            [](ShareCapability tried) { return tried == ShareCapability::write ? ENOSPC : 0; });
        const QString made = full.scratch(QStringLiteral("new")) + QStringLiteral("/New.vantrelteam");
        try {
            createAt(made);
            QFAIL("a team was made on a full share");
        } catch (const StorageError& failure) {
            QCOMPARE(failure.kind(), StorageError::Kind::diskFull);
        }
        QVERIFY(!QFileInfo::exists(made));
        const auto problem = full.client(QStringLiteral("ana"))->writeProblem();
        QVERIFY(problem && problem->kind() == TeamBundleError::Case::readOnly);
        setShareProbeFaultsForTesting({});
        // chmod 0555 doesn't stop the superuser from writing, so the rest would prove nothing.
        if (::geteuid() == 0)
            QSKIP("the superuser can write to any folder");
        TeamFixture fixture;
        // The root is read-only only while the client opens; the mode is restored before QVERIFY,
        // which returns early on failure, so the fixture can still remove the folder.
        QVERIFY(::chmod(QFile::encodeName(fixture.root()).constData(), 0555) == 0);
        const auto team = fixture.client(QStringLiteral("ana"));
        ::chmod(QFile::encodeName(fixture.root()).constData(), 0755);
        QVERIFY(team);
    }

    void realShareWithoutPosixRename()
    {
        QTemporaryDir folder;
        ShareWithoutPosixRename share(folder.path());
        if (!share.missing().isEmpty())
            QSKIP(qPrintable(QStringLiteral("needs %1").arg(share.missing())));
        // Confirms that the mount really is sshfs, so the refusal comes from the share itself and
        // not from injected faults.
        QCOMPARE(fileSystemTypeOf(share.mountPoint()), QStringLiteral("fuse.sshfs"));
        try {
            createAt(share.mountPoint() + QStringLiteral("/Team.vantrelteam"));
            QFAIL("a share without posix-rename was accepted");
        } catch (const TeamBundleError& refusal) {
            QCOMPARE(refusal.kind(), TeamBundleError::Case::unsupportedShare);
            QVERIFY2(refusal.localizedDescription().contains(QStringLiteral("workaround=rename")),
                     qPrintable(refusal.localizedDescription()));
        }
        // The refused creation left nothing on the mount.
        QCOMPARE(QDir(share.mountPoint()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
        // Replacing a file there is no question of permission either.
        const QString file = share.mountPoint() + QStringLiteral("/note");
        // The first write has no file to replace and succeeds; the second has to rename over the
        // existing file, which this server refuses.
        writeFileAtomically(file, "first");
        try {
            writeFileAtomically(file, "second");
            QFAIL("the share replaced a file by rename");
        } catch (const StorageError& failure) {
            QVERIFY(failure.kind() != StorageError::Kind::permissionDenied);
            // recoverySuggestion is optional; with none, the empty string fails the check.
            QVERIFY(failure.recoverySuggestion().value_or(QString()).contains(QStringLiteral("workaround=rename")));
        }
    }
};

// Runs the tests without a GUI application; the moc include builds the Q_OBJECT class declared in
// this file.
QTEST_GUILESS_MAIN(ShareProbeTest)
#include "share_probe_test.moc"
