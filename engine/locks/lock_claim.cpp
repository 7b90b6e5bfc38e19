// Claiming the right to write a lock record (`locks/<bundle>.claim`, made with mkdir), putting
// back a record that was moved aside, and sweeping the records this installation left aside.

#include "engine/locks/lock_files.h"
#include "engine/locks/lock_table.h"

#include "engine/engine_errors.h"
#include "engine/storage/atomic_file.h"
#include "engine/storage/held_open.h"
#include "engine/storage/read_limits.h"
#include "engine/storage/storage_error.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <QSet>

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <exception>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace vantrel {

namespace lock_files {

namespace {

// How long a claim another client holds is waited for. Holding one takes a few round trips to the
// share; one that stays longer with no record beside it was left by a client that ended.
constexpr std::chrono::milliseconds claimWait{4000};
// How long a record that reads as nobody's is read again, the claim held, before it counts so.
constexpr std::chrono::milliseconds settleWait{1000};

// Removes the folder `path`, which a share may refuse for a moment after it was used.
int removeFolder(const QByteArray& path)
{
    return retryWhileHeldOpen(std::chrono::milliseconds(500), false,
                              [&] { return ::rmdir(path.constData()) == 0 || errno == ENOENT ? 0 : errno; });
}

// The claims this process holds now. A claim on the share that names this process and is not
// among them is one it failed to remove (the share refused for longer than it was tried), not one
// another of its threads holds.
std::mutex heldMutex;
QSet<QString>& heldHere()
{
    static QSet<QString> held;
    return held;
}

bool isHeldHere(const QString& path)
{
    std::lock_guard lock(heldMutex);
    return heldHere().contains(path);
}

} // namespace

QString asideOwner(const QString& clientId)
{
    return QString::fromLatin1(QCryptographicHash::hash(clientId.toUtf8(), QCryptographicHash::Sha256).toHex().left(8));
}

QString asideName(const QString& path, const QString& owner)
{
    return path + QStringLiteral(".tmp-") + owner + QLatin1Char('-') + posix::randomToken().left(8);
}

Claim::Claim(QString path, QString owner) : m_path(std::move(path)), m_owner(std::move(owner))
{
    if (!isHeld())
        return;
    std::lock_guard lock(heldMutex);
    heldHere().insert(m_path);
}

Claim::~Claim()
{
    if (!isHeld())
        return;
    // The marker was just written: a share may refuse its removal for a moment, as the folder's.
    const QByteArray marker = QFile::encodeName(m_path + QLatin1Char('/') + m_owner);
    retryWhileHeldOpen(std::chrono::milliseconds(500), false,
                       [&] { return ::unlink(marker.constData()) == 0 || errno == ENOENT ? 0 : errno; });
    removeFolder(QFile::encodeName(m_path));
    std::lock_guard lock(heldMutex);
    heldHere().remove(m_path);
}

Claim& Claim::operator=(Claim&& other) noexcept
{
    if (this != &other) {
        Claim dropped(std::exchange(m_path, std::exchange(other.m_path, {})),
                      std::exchange(m_owner, std::exchange(other.m_owner, {})));
    }
    return *this;
}

namespace {

// The first line of the file at `path` of the system (/proc), empty when it can't be read.
QByteArray systemLine(const char* path)
{
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readLine(256).trimmed();
}

// When the process `pid` of this boot started (field 22 of its /proc stat, after the name in
// parentheses, which may hold anything); empty when no such process runs.
QByteArray processStart(qint64 pid)
{
    const QByteArray stat = systemLine(QStringLiteral("/proc/%1/stat").arg(pid).toLatin1().constData());
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 19 ? fields.at(19) : QByteArray();
}

// Which process of which computer makes a claim: its process is told from any other by the
// machine, its boot, its pid and when it started (pids are used again).
struct ClaimMaker {
    QString clientId;
    QString machine;
    QString boot;
    qint64 pid = 0;
    QString start;

    static ClaimMaker thisProcess(const QString& clientId)
    {
        static const ClaimMaker self{{},
                                     machineIdentity(),
                                     QString::fromLatin1(systemLine("/proc/sys/kernel/random/boot_id")),
                                     ::getpid(),
                                     QString::fromLatin1(processStart(::getpid()))};
        ClaimMaker maker = self;
        maker.clientId = clientId;
        return maker;
    }
    QByteArray toJson() const
    {
        return QJsonDocument(QJsonObject{{QStringLiteral("client"), clientId},
                                         {QStringLiteral("machine"), machine},
                                         {QStringLiteral("boot"), boot},
                                         {QStringLiteral("pid"), pid},
                                         {QStringLiteral("start"), start}})
            .toJson(QJsonDocument::Compact);
    }
    static ClaimMaker fromJson(const QByteArray& json)
    {
        const QJsonObject object = QJsonDocument::fromJson(json).object();
        return {object.value(QStringLiteral("client")).toString(), object.value(QStringLiteral("machine")).toString(),
                object.value(QStringLiteral("boot")).toString(),
                object.value(QStringLiteral("pid")).toInteger(), object.value(QStringLiteral("start")).toString()};
    }
    // Whether the process that made the claim may still run: on another computer it may, on
    // this one only in this boot, as long as a process of its pid started when it did.
    bool mayRun(const ClaimMaker& self) const
    {
        if (machine != self.machine)
            return true;
        return boot == self.boot && QString::fromLatin1(processStart(pid)) == start;
    }
    bool isProcess(const ClaimMaker& self) const
    {
        return machine == self.machine && boot == self.boot && pid == self.pid && start == self.start;
    }
};

} // namespace

int makeClaim(const QString& path, const QString& clientId)
{
    // Whose it is, and which process made it, for this installation to clear one it left behind
    // when that process ended.
    const QByteArray maker = ClaimMaker::thisProcess(clientId).toJson();
    if (const int whole = makeWholeClaim(path, asideOwner(clientId), maker); whole >= 0)
        return whole;
    const QByteArray native = QFile::encodeName(path);
    for (;;) {
        if (::mkdir(native.constData(), 0775) == 0)
            break;
        if (errno == EEXIST || errno == EIO)
            return errno;
        if (errno != EINTR)
            throw StorageError::fromErrno(errno, path, QStringLiteral("mkdir"));
    }
    // Named right after it is made. A claim left without its name is still one: only the
    // clearing needs a force unlock then.
    const posix::UniqueFd marker(::open(QFile::encodeName(path + QLatin1Char('/') + asideOwner(clientId)).constData(),
                                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0664));
    if (marker.isOpen()) {
        [[maybe_unused]] const ssize_t written = ::write(marker.get(), maker.constData(), size_t(maker.size()));
    }
    return 0;
}

bool isOwnClaim(const QString& path, const QString& clientId)
{
    struct stat status {};
    // The folder itself, never a link to one: only then is the name in it what it says.
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISDIR(status.st_mode))
        return false;
    // A claim that names nobody may be anybody's (a client that ended before it named itself):
    // never this installation's to clear.
    QByteArray marker;
    try {
        marker = readWholeFile(path + QLatin1Char('/') + asideOwner(clientId), readLimits::lockRecord);
    } catch (const Error&) {
        return false;
    }
    // Made by a version that named only the client: a client id is one process at a time.
    if (marker.isEmpty())
        return true;
    // The whole id, not only the token in the name, and a process of this installation that
    // ended: another one still running holds it for real. This process knows which claims it
    // holds (on another thread); one it made and no longer holds is one it could not remove.
    const ClaimMaker maker = ClaimMaker::fromJson(marker);
    const ClaimMaker self = ClaimMaker::thisProcess(clientId);
    if (maker.clientId != clientId)
        return false;
    return maker.isProcess(self) ? !isHeldHere(path) : !maker.mayRun(self);
}

void clearClaim(const QString& path, const QString& owner)
{
    const QString aside = asideName(path, owner);
    const QByteArray native = QFile::encodeName(aside);
    if (std::rename(QFile::encodeName(path).constData(), native.constData()) != 0) {
        if (errno == ENOENT)
            return;
        throw StorageError::fromErrno(errno, path, QStringLiteral("move"));
    }
    // Emptied through a descriptor of the folder, never following a link put in its place; what
    // a teammate put there instead of a folder goes too. What can't be removed stays aside, under
    // a name nobody takes for a claim or a lock.
    if (const posix::UniqueFd folder(::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        folder.isOpen()) {
        if (DIR* listing = ::fdopendir(::dup(folder.get()))) {
            QList<QByteArray> names;
            while (const dirent* entry = ::readdir(listing)) {
                if (qstrcmp(entry->d_name, ".") != 0 && qstrcmp(entry->d_name, "..") != 0 && names.size() < 64)
                    names << QByteArray(entry->d_name);
            }
            ::closedir(listing);
            for (const QByteArray& name : std::as_const(names))
                ::unlinkat(folder.get(), name.constData(), 0);
        }
    }
    if (removeFolder(native) == ENOTDIR)
        ::unlink(native.constData());
}

} // namespace lock_files

using namespace lock_files;

QString LockTable::claimPathFor(const IdFor<VersionBundle>& id) const
{
    return m_folder + QLatin1Char('/') + id.toString() + QStringLiteral(".claim");
}

Claim LockTable::claim(const IdFor<VersionBundle>& id, LockTakeover takeover, std::optional<LockRecord>& holder)
{
    const QString path = claimPathFor(id);
    auto deadline = std::chrono::steady_clock::now() + claimWait;
    for (int cleared = 0;;) {
        const int refusal = makeClaim(path, m_clientId);
        if (refusal == 0) {
            Claim made(path, m_asideOwner);
            if (const auto hook = [this] {
                    std::lock_guard lock(m_mutex);
                    return m_claimMade;
                }())
                hook();
            return made;
        }
        // Another client is writing the record: once it reads whole it names who took the lock.
        // One read while it is written reads as nobody's, or fails (smbnetfs answers EIO for a
        // file another computer is creating), and tells nothing yet.
        std::optional<LockRecord> record;
        std::exception_ptr failure;
        try {
            record = readLock(id);
        } catch (const StorageError& error) {
            if (error.systemError() != EIO)
                throw;
            failure = std::current_exception();
        }
        if (record && record->clientId != QStringLiteral("?")) {
            holder = std::move(record);
            if (takeover != LockTakeover::forceUnlock)
                return Claim();
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            // A share that still answers errors went away: that is nobody's claim.
            if (failure)
                std::rethrow_exception(failure);
            if (refusal == EIO)
                throw StorageError::fromErrno(refusal, path, QStringLiteral("mkdir"));
            // Left behind by a client that ended while it held the claim: the lock counts as held
            // by nobody known, until a force unlock clears it. One of this installation's own
            // was left by a process that ended (a client id is one process at a time).
            const bool own = isOwnClaim(path, m_clientId);
            if ((takeover != LockTakeover::forceUnlock && !own) || cleared == 2) {
                if (!holder) {
                    holder.emplace();
                    holder->clientId = holder->userName = QStringLiteral("?");
                }
                return Claim();
            }
            if (!own)
                beforeTakeover();
            clearClaim(path, m_asideOwner);
            ++cleared;
            deadline = std::chrono::steady_clock::now() + claimWait;
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(3 + QRandomGenerator::global()->bounded(12)));
    }
}

Claim LockTable::claimWhoeverHolds(const IdFor<VersionBundle>& id)
{
    const QString path = claimPathFor(id);
    const auto deadline = std::chrono::steady_clock::now() + claimWait;
    while (makeClaim(path, m_clientId) != 0) {
        if (std::chrono::steady_clock::now() >= deadline)
            return Claim();
        std::this_thread::sleep_for(std::chrono::milliseconds(3 + QRandomGenerator::global()->bounded(12)));
    }
    return Claim(path, m_asideOwner);
}

std::optional<LockRecord> LockTable::readClaimed(const IdFor<VersionBundle>& id)
{
    // Nobody writes the record while this client holds the claim, so one that reads as nobody's
    // is either damaged or seen through a mount whose view of the record written last still lags
    // (smbnetfs: some 100 ms after the other computer read it back whole).
    const auto deadline = std::chrono::steady_clock::now() + settleWait;
    auto record = readLock(id);
    while (record && record->clientId == QStringLiteral("?") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        record = readLock(id);
    }
    return record;
}

bool LockTable::putBack(const IdFor<VersionBundle>& id, const QString& aside, const std::optional<QByteArray>& bytes,
                        bool wait)
{
    Claim claimed;
    if (wait) {
        std::optional<LockRecord> holder;
        claimed = claim(id, LockTakeover::none, holder);
    } else if (makeClaim(claimPathFor(id), m_clientId) == 0) {
        claimed = Claim(claimPathFor(id), m_asideOwner);
    }
    // Only into a free place: a lock taken meanwhile is the one that counts.
    if (!claimed.isHeld() || readClaimed(id))
        return false;
    const QString path = pathFor(id);
    if (bytes) {
        if (!publishFileExclusively(path, *bytes))
            return false;
        removeAside(aside);
    } else {
        posix::renameFile(aside, path, path, heldOpenBound::beforePublishing);
    }
    return true;
}

LockTable::Operation::Operation(LockTable& table) : m_table(table)
{
    std::lock_guard lock(m_table.m_operationsMutex);
    ++m_table.m_lockOperations;
}

LockTable::Operation::~Operation()
{
    std::lock_guard lock(m_table.m_operationsMutex);
    --m_table.m_lockOperations;
}

void LockTable::sweepAside(const QStringList& names)
{
    std::unique_lock operations(m_operationsMutex, std::try_to_lock);
    if (!operations.owns_lock() || m_lockOperations > 0)
        return;
    // No lock operation of this process runs, and only it makes names of this installation's: none
    // of these is about to be read or put back.
    for (const QString& name : names) {
        const auto id = IdFor<VersionBundle>::fromString(QStringView(name).left(name.indexOf(QLatin1Char('.'))));
        const QString aside = m_folder + QLatin1Char('/') + name;
        // A claim of ours cleared, or prepared and never renamed into place: it is nobody's claim.
        if (name.contains(QLatin1String(".claim.tmp-"))) {
            try {
                clearClaim(aside, m_asideOwner);
            } catch (const Error&) {
            }
            continue;
        }
        std::optional<QByteArray> bytes;
        try {
            bytes = readWholeFile(aside, readLimits::lockRecord);
            const LockRecord record = LockRecord::fromJson(*bytes);
            // Another installation's lock, moved aside by a release of ours that lost a race with
            // its force unlock and could not put it back: it goes back where the lock is free.
            if (id && record.clientId != m_clientId && isReachable() && putBack(*id, aside, bytes, false))
                continue;
            if (id && record.clientId != m_clientId && !readLock(*id))
                continue; // the lock is free but could not be put back now: the next poll tries again
        } catch (const DecodingError&) {
            // What does not read as a record holds up nobody.
        } catch (const Error&) {
            continue; // unreadable for now
        }
        // Ours (given up, its removal refused while a reader held it), or a lock held anew since.
        ::unlink(QFile::encodeName(aside).constData());
    }
}

} // namespace vantrel
