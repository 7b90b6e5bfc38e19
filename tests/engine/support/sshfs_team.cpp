/*
 * Builds a test studio: computers that each have their own mount of one shared folder and a local
 * folder, a team bundle created on the share by a setup client, and helpers that run lock child
 * processes as clients on those computers. The share comes from a given maker, from a new sshfs
 * share, or from two existing mounts listed in VANTREL_SHARE_MOUNTS. The constructor succeeds only
 * when the first two mounts exist and the bundle was created; m_error holds the reason otherwise.
 * reader opens the bundle straight from the server's folder as one more client.
 */
#include "support/sshfs_team.h"

#include "desktop/system_services.h"
#include "support/engine_test_support.h"
#include "support/sync_wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace vantrel::testing {

namespace {

ClientIdentity identityOf(const Client& who)
{
    return ClientIdentity{who.id, UserIdentity{who.user, who.fullName, who.host}};
}

} // namespace

QString ShareStudio::missing()
{
    // With mounts given through the environment nothing local is required.
    return qEnvironmentVariableIsEmpty("VANTREL_SHARE_MOUNTS") ? SshfsShare::missing() : QString();
}

ShareStudio::ShareStudio(const QString& lockChild, const StudioShareMaker& makeShare, const QStringList& mountOptions)
    : m_lockChild(lockChild)
{
    // Skipping empty parts means "a::b" gives two entries and an unset variable gives none.
    const QStringList given = qEnvironmentVariable("VANTREL_SHARE_MOUNTS").split(u':', Qt::SkipEmptyParts);
    QStringList mounts;
    // A maker takes precedence; otherwise an empty variable means a new sshfs share, and only
    // exactly two given mounts are accepted.
    if (makeShare) {
        StudioShare made = makeShare(m_dir.path());
        mounts = made.mounts;
        m_serverFolder = made.serverFolder;
        m_stopShare = made.stop;
        m_freeze = made.freeze;
        m_bundleName = QStringLiteral("Studio.vantrelteam");
        m_error = made.error;
    } else if (given.isEmpty()) {
        m_share = std::make_unique<SshfsShare>(m_dir.path());
        // The first computer mounts with several connections, as the README advises for large
        // files; the second with one, sshfs's default.
        mounts << m_share->mount(QStringLiteral("cached"), QStringList{QStringLiteral("max_conns=4")} + mountOptions)
               << m_share->mount(QStringLiteral("uncached"), QStringList{QStringLiteral("cache=no")} + mountOptions);
        m_serverFolder = m_share->exportFolder();
        m_bundleName = QStringLiteral("Studio.vantrelteam");
        // May hold a mount failure; it is cleared below once the first two mounts exist.
        m_error = m_share->error();
    } else if (given.size() == 2) {
        // A share that outlives the test: a team bundle of its own each time.
        mounts = given;
        m_serverFolder = given[0];
        // For a temporary folder named studio-Ab12Cd this is Studio-studio-Ab12Cd.vantrelteam.
        m_bundleName = QStringLiteral("Studio-%1.vantrelteam").arg(QFileInfo(m_dir.path()).fileName());
    } else {
        m_error = QStringLiteral("VANTREL_SHARE_MOUNTS must name two mounts, separated by a colon");
        return;
    }
    // value() yields an empty string for a missing entry, which the check below catches.
    m_cached = computer(QStringLiteral("bay-cached"), mounts.value(0));
    m_uncached = computer(QStringLiteral("bay-uncached"), mounts.value(1));
    // Extra computers are named by position: the third mount becomes bay-3, the fourth bay-4.
    for (qsizetype other = 2; other < mounts.size(); ++other)
        m_others << computer(QStringLiteral("bay-%1").arg(other + 1), mounts[other]);
    if (m_cached.mount.isEmpty() || m_uncached.mount.isEmpty()) {
        if (m_error.isEmpty())
            m_error = QStringLiteral("the share could not be mounted twice");
        return;
    }
    // An error left by a third or later mount is dropped once the first two exist.
    m_error.clear();
    // Ids of this studio's own (the test process's) clients differ from another studio's: two
    // suites may run at once, and an id is one process's at a time on this computer.
    const Client setup = client(m_cached, QStringLiteral("setup-") + studioTag());
    try {
        m_setup = TeamBundle::create(root(m_cached), localFileManager(m_dir.filePath(QStringLiteral("setup"))),
                                     std::make_shared<RecordingWorkspace>(), identityOf(setup));
        m_setup->setPollInterval(std::chrono::hours(1));
    } catch (const Error& error) {
        m_error = QStringLiteral("cannot make the team bundle on the share: ") + error.debugDescription();
    }
}

// The team bundle is closed before the share goes away.
ShareStudio::~ShareStudio()
{
    // Only one of m_share and m_stopShare is set, depending on where the share came from.
    m_setup.reset();
    if (m_share)
        m_share->stop();
    if (m_stopShare)
        m_stopShare();
}

void ShareStudio::freezeServer(bool frozen)
{
    // Mounts given through the environment have no server to freeze, so this does nothing for
    // them.
    if (m_share)
        m_share->freezeServer(frozen);
    else if (m_freeze)
        m_freeze(frozen);
}

QString ShareStudio::studioTag() const
{
    // The last six characters of the temporary folder's name, unique per studio.
    return QFileInfo(m_dir.path()).fileName().right(6);
}

Computer ShareStudio::computer(const QString& name, const QString& mount)
{
    // Fields in order: name, mount, local folder <dir>/<name>, machine id "machine-<name>".
    Computer made{name, mount, m_dir.filePath(name), QStringLiteral("machine-") + name};
    // A runtime folder is private to its user.
    QDir().mkpath(made.local + QStringLiteral("/runtime"));
    // Owner read, write and execute only (0700).
    QFile::setPermissions(made.local + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return made;
}

Client ShareStudio::client(const Computer& on, const QString& tag)
{
    // For tag "setup-Ab12Cd" on bay-cached: id CLIENT-SETUP-AB12CD-BAY-CACHED, user setup-ab12cd,
    // full name "Editor setup-Ab12Cd", host bay-cached.
    return Client{QStringLiteral("CLIENT-%1-%2").arg(tag.toUpper(), on.name.toUpper()), tag.toLower(),
                  QStringLiteral("Editor ") + tag, on.name};
}

QString ShareStudio::scratch(const QString& name)
{
    // m_count rises on every call and is shared with reader(), so the third call for "stderr"
    // makes scratch/stderr-3 and no two calls share a folder.
    const QString path = m_dir.filePath(QStringLiteral("scratch/%1-%2").arg(name).arg(++m_count));
    QDir().mkpath(path);
    return path;
}

Service ShareStudio::import(const QString& source)
{
    // Imports through the setup client's bundle, so it needs a constructor that succeeded.
    return syncWait(VersioningService::import(VersioningServiceType::document, source, std::nullopt, std::nullopt,
                                              std::nullopt, QStringLiteral("Imported"), DocumentApplication::none(),
                                              m_setup, nullptr, nullptr));
}

std::unique_ptr<LockChild> ShareStudio::spawn(const Computer& on, const Client& who, const QStringList& operation,
                                              ChildInput input)
{
    const QString home = on.local + QStringLiteral("/home/") + who.user;
    // env first takes the VAR=value assignments, giving each computer its own runtime folder and
    // machine id and each user a home, then runs m_lockChild with the share's root, a per-user
    // folder, the client's identity and the operation.
    const QStringList arguments =
        QStringList{QStringLiteral("XDG_RUNTIME_DIR=") + on.local + QStringLiteral("/runtime"),
                    QStringLiteral("HOME=") + home,
                    QStringLiteral("XDG_DATA_HOME=") + home + QStringLiteral("/.local/share"),
                    QStringLiteral("XDG_CACHE_HOME=") + home + QStringLiteral("/.cache"),
                    QStringLiteral("VANTREL_MACHINE_ID=") + on.machineId,
                    m_lockChild,
                    root(on),
                    home + QStringLiteral("/vantrel"),
                    who.id,
                    who.user,
                    who.fullName,
                    who.host}
        + operation;
    auto child = std::make_unique<LockChild>();
    // The home must exist before the child starts.
    QDir().mkpath(home);
    // Each child's standard error goes to a file in a new scratch folder named after the user.
    child->start(QStandardPaths::findExecutable(QStringLiteral("env")), arguments, input,
                 scratch(QStringLiteral("stderr")) + QStringLiteral("/") + who.user + QStringLiteral(".txt"));
    return child;
}

Result ShareStudio::run(const Computer& on, const Client& who, const QStringList& operation)
{
    const auto child = spawn(on, who, operation);
    // Waits up to 120 s; the result is returned even when the child gave none or did not exit
    // cleanly, after a warning.
    finish({child.get()}, std::chrono::seconds(120));
    const Result result = child->result();
    if (!result.present || !child->exitedCleanly())
        qWarning("lock_child %s: %s", qPrintable(operation.join(u' ')), qPrintable(child->describe()));
    return result;
}

std::shared_ptr<TeamBundle> ShareStudio::reader()
{
    // A client on a pseudo computer "server" whose tag, e.g. reader4-Ab12Cd, is unique per call
    // and per studio.
    const Client who =
        client(Computer{QStringLiteral("server")}, QStringLiteral("reader%1-%2").arg(++m_count).arg(studioTag()));
    // Opens the bundle through the server's own folder rather than through any mount, with local
    // files under <dir>/<client id>.
    auto team = TeamBundle::open(m_serverFolder + u'/' + m_bundleName, localFileManager(m_dir.filePath(who.id)),
                                 std::make_shared<RecordingWorkspace>(), identityOf(who));
    team->setPollInterval(std::chrono::hours(1));
    return team;
}

} // namespace vantrel::testing
