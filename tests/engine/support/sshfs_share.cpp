/*
 * Serves an export folder over SFTP with a private sshd on a free loopback port, keeping its keys
 * and settings in a temporary folder, and mounts it with sshfs once per name. The constructor
 * creates the folders, starts the watchdog, then makes up to three startServer attempts.
 * startServer creates the host and user keys once, authorizes the user key, writes sshd_config
 * plus an ssh_config defining the host alias "share", starts sshd and takes its pid from the pid
 * file. mount passes that ssh_config to sshfs; serverProcesses, freezeServer and stopServer act on
 * sshd's process tree, and stop hands everything to takeDown.
 */
#include "support/sshfs_share.h"

#include "support/share_process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <csignal>

#include <sys/types.h>
#include <unistd.h>

namespace vantrel::testing {

using namespace share_process;

QString SshfsShare::missing()
{
    // Unlike the SMB share, no "root" entry is added.
    return missingForFuse(
               {QStringLiteral("sshd"), QStringLiteral("ssh-keygen"), QStringLiteral("ssh"), QStringLiteral("sshfs")})
        .join(QStringLiteral(", "));
}

SshfsShare::SshfsShare(const QString& parent) : m_dir(parent + QStringLiteral("/share-XXXXXX"))
{
    // The sshd pid stays 0, so isRunning() is false and mount() returns this message.
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("cannot make a folder in %1").arg(parent);
        return;
    }
    QDir().mkpath(exportFolder());
    QDir().mkpath(m_dir.filePath(QStringLiteral("mounts")));
    startWatchdog();
    for (int attempt = 0; attempt < 3 && !isRunning(); ++attempt) // the free port may be taken meanwhile
        startServer();
}

SshfsShare::~SshfsShare()
{
    stop();
}

// Creates local/<name> on each call; it sits outside the export, so it is not visible through any
// mount.
QString SshfsShare::localFolder(const QString& name) const
{
    const QString path = m_dir.filePath(QStringLiteral("local/") + name);
    QDir().mkpath(path);
    return path;
}

void SshfsShare::startWatchdog()
{
    m_watchdog = share_process::startWatchdog(m_dir.path());
}

// A positive port reuses that port; otherwise a free one is picked. Keys already on disk are kept,
// so a restart keeps the same host and user keys.
bool SshfsShare::startServer(int port)
{
    const QString keys = m_dir.path();
    const QString log = m_dir.filePath(QStringLiteral("setup.log"));
    const QString keygen = findProgram(QStringLiteral("ssh-keygen"));
    for (const QString& key : {QStringLiteral("host_key"), QStringLiteral("user_key")}) {
        if (QFileInfo::exists(m_dir.filePath(key)))
            continue;
        // -f names the private key file; ssh-keygen writes the public half next to it as
        // <key>.pub.
        if (!runCommand(keygen,
                        {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-N"),
                         QString(), QStringLiteral("-f"), m_dir.filePath(key)},
                        log)) {
            m_error = QStringLiteral("ssh-keygen failed: ") + tail(log);
            return false;
        }
    }
    // QFile::copy does not overwrite an existing file, so the old copy is removed first.
    QFile::remove(m_dir.filePath(QStringLiteral("authorized_keys")));
    QFile::copy(m_dir.filePath(QStringLiteral("user_key.pub")), m_dir.filePath(QStringLiteral("authorized_keys")));
    QFile::setPermissions(m_dir.filePath(QStringLiteral("authorized_keys")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // The server refuses to start without its privilege separation folder.
    if (::geteuid() == 0)
        QDir().mkpath(QStringLiteral("/run/sshd"));

    m_port = port > 0 ? port : freeLoopbackPort();
    const QString pidFile = m_dir.filePath(QStringLiteral("sshd.pid"));
    // A pid file left by an earlier attempt would otherwise be read as this sshd's pid.
    QFile::remove(pidFile);
    const QByteArray config = QStringLiteral("Port %1\n"
                                             "ListenAddress 127.0.0.1\n"
                                             "HostKey %2/host_key\n"
                                             "AuthorizedKeysFile %2/authorized_keys\n"
                                             "PidFile %3\n"
                                             "PasswordAuthentication no\n"
                                             "KbdInteractiveAuthentication no\n"
                                             "PermitRootLogin prohibit-password\n"
                                             "StrictModes no\n"
                                             "UsePAM no\n"
                                             "Subsystem sftp internal-sftp\n")
                                  .arg(QString::number(m_port), keys, pidFile)
                                  .toUtf8();
    // Defines the alias "share" used by mount(). Known hosts go to /dev/null without strict
    // checking because the host key belongs to this folder alone; BatchMode makes ssh fail instead
    // of prompting.
    const QByteArray client = QStringLiteral("Host share\n"
                                             "  HostName 127.0.0.1\n"
                                             "  Port %1\n"
                                             "  User %2\n"
                                             "  IdentityFile %3/user_key\n"
                                             "  IdentitiesOnly yes\n"
                                             "  StrictHostKeyChecking no\n"
                                             "  UserKnownHostsFile /dev/null\n"
                                             "  BatchMode yes\n"
                                             "  LogLevel ERROR\n")
                                  .arg(QString::number(m_port), userName(), keys)
                                  .toUtf8();
    if (!writeText(m_dir.filePath(QStringLiteral("sshd_config")), config)
        || !writeText(m_dir.filePath(QStringLiteral("ssh_config")), client)) {
        m_error = QStringLiteral("cannot write the server's settings");
        return false;
    }
    // Without -D the server goes into the background once it listens, and writes its pid file.
    const QString serverLog = m_dir.filePath(QStringLiteral("sshd.log"));
    if (!runCommand(
            findProgram(QStringLiteral("sshd")),
            {QStringLiteral("-f"), m_dir.filePath(QStringLiteral("sshd_config")), QStringLiteral("-E"), serverLog},
            log)) {
        m_error = QStringLiteral("sshd did not start: ") + tail(log) + u' ' + tail(serverLog);
        return false;
    }
    // Unlike the SMB server, only the pid file is waited for, not a connection to the port.
    m_sshdPid = waitForPidFile(pidFile);
    if (m_sshdPid > 0)
        return true;
    m_error = QStringLiteral("sshd wrote no pid file: ") + tail(serverLog);
    return false;
}

QString SshfsShare::mount(const QString& name, const QStringList& options)
{
    if (!isRunning()) {
        if (m_error.isEmpty())
            m_error = QStringLiteral("the server is not running");
        return QString();
    }
    const QString point = m_dir.filePath(QStringLiteral("mounts/") + name);
    QDir().mkpath(point);
    // Named for the watchdog before the mount exists.
    m_mounts << point;
    nameMounts(m_dir.path(), m_mounts);

    // For a mount named cached with option max_conns=4: -F <dir>/ssh_config share:<dir>/export
    // <dir>/mounts/cached -o max_conns=4.
    QStringList arguments{QStringLiteral("-F"), m_dir.filePath(QStringLiteral("ssh_config")),
                          QStringLiteral("share:") + exportFolder(), point};
    for (const QString& option : options)
        arguments << QStringLiteral("-o") << option;
    const QString log = m_dir.filePath(QStringLiteral("sshfs-%1.log").arg(name));
    const bool mounted = runCommand(findProgram(QStringLiteral("sshfs")), arguments, log);
    if (!mounted || !isFuseMount(point)) {
        m_error = QStringLiteral("sshfs %1 failed: %2").arg(arguments.join(u' '), tail(log));
        // Undoes a mount that may exist even though sshfs reported failure.
        unmount(point);
        return QString();
    }
    return point;
}

bool SshfsShare::unmount(const QString& mountPoint)
{
    // All unmounts share one log in the share's folder.
    return share_process::unmount(mountPoint, m_dir.filePath(QStringLiteral("unmount.log")));
}

QList<qint64> SshfsShare::serverProcesses() const
{
    // Each session process serves one mount.
    return processTree(m_sshdPid);
}

void SshfsShare::freezeServer(bool frozen)
{
    freezeTree(m_sshdPid, frozen);
}

// Sends SIGKILL to every process in sshd's tree, then polls up to 100 times 50 ms (5 s) for sshd
// to end. The pid is cleared whether or not it ended, so isRunning() turns false; the return value
// tells whether it did end.
bool SshfsShare::stopServer()
{
    if (m_sshdPid <= 0)
        return false;
    for (const qint64 pid : serverProcesses())
        ::kill(pid_t(pid), SIGKILL);
    for (int wait = 0; wait < 100 && !hasEnded(m_sshdPid); ++wait)
        QThread::msleep(50);
    const bool ended = hasEnded(m_sshdPid);
    m_sshdPid = 0;
    return ended;
}

void SshfsShare::stop()
{
    // The pid file name is passed along with the pid, the mount list and the watchdog.
    takeDown(m_dir.path(), m_mounts, m_sshdPid, QStringLiteral("sshd.pid"), m_watchdog);
}

} // namespace vantrel::testing
