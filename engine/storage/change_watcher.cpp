// The watches of working copies: starting and stopping them, what a check-in takes from them,
// and whether a folder is on a file system whose changes this kernel sees.

#include "engine/storage/change_watcher.h"

#include "engine/storage/storage_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace vantrel {

namespace {

QString keyOf(const QString& root)
{
    // Gives the same folder written in different ways one key: a relative path, ".." parts and a
    // trailing slash all reduce to one absolute path, so "/home/u/wc/" and "/home/u/wc" match.
    return QDir::cleanPath(QFileInfo(root).absoluteFilePath());
}

} // namespace

bool isLocalFileSystemType(quint64 type)
{
    // A short list on purpose: a file system missing here is only walked, never trusted wrongly.
    switch (type) {
    case 0xEF53:     // ext2, ext3, ext4
    case 0x58465342: // xfs
    case 0x9123683E: // btrfs
    case 0x01021994: // tmpfs
    case 0xF2F52010: // f2fs
    case 0x2FC12FC1: // zfs
    case 0xCA451A4E: // bcachefs
        return true;
    default:
        return false;
    }
}

std::optional<QString> whyNotLocalFileSystem(const QString& path)
{
    struct statfs status {};
    if (::statfs(QFile::encodeName(path).constData(), &status) != 0)
        return QStringLiteral("The type of its file system could not be read: ") + systemErrorText(errno);
    // f_type's width and signedness vary. Going through quint32 stops a type with its high bit
    // set, such as 0x9123683E, from being sign-extended, so it still matches its case label.
    const auto type = quint64(quint32(status.f_type));
    if (isLocalFileSystemType(type))
        return std::nullopt;
    return QStringLiteral("It is on a file system (type 0x%1) that other computers or mounts may change unseen.")
        .arg(type, 0, 16);
}

// One instance per process while anyone holds it. After the last holder lets go, the next call
// makes a fresh watcher that knows of no working copy. The mutex keeps two first callers from each
// making one.
std::shared_ptr<ChangeWatcher> ChangeWatcher::shared()
{
    static std::mutex mutex;
    static std::weak_ptr<ChangeWatcher> current;
    const std::lock_guard lock(mutex);
    auto watcher = current.lock();
    if (!watcher) {
        watcher = std::make_shared<ChangeWatcher>();
        current = watcher;
    }
    return watcher;
}

ChangeWatcher::ChangeWatcher()
{
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // The constructor doesn't throw. The error is kept, and watch() reports it as the reason for
    // each root it can't watch.
    if (m_fd < 0) {
        m_initError = errno;
        return;
    }
    m_stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_stopFd < 0) {
        m_initError = errno;
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    // The reader thread starts only once both descriptors exist, so the destructor joins it only
    // in that case.
    m_reader = std::thread([this] { readLoop(); });
}

ChangeWatcher::~ChangeWatcher()
{
    if (m_reader.joinable()) {
        const quint64 one = 1;
        // Writing to the eventfd is the stop signal that lets the reader thread be joined. A
        // failed write is ignored.
        [[maybe_unused]] const auto written = ::write(m_stopFd, &one, sizeof one);
        m_reader.join();
    }
    if (m_stopFd >= 0)
        ::close(m_stopFd);
    if (m_fd >= 0)
        ::close(m_fd);
}

// Drops the kernel's watches and the folder map entries of a root without recording why. m_lost is
// left as it was.
void ChangeWatcher::forgetLocked(const QString& rootKey)
{
    const auto found = m_roots.constFind(rootKey);
    if (found == m_roots.cend())
        return;
    for (const int wd : found->watches) {
        ::inotify_rm_watch(m_fd, wd);
        m_folders.remove(wd);
    }
    m_roots.erase(found);
}

void ChangeWatcher::loseLocked(const QString& rootKey, const QString& reason)
{
    forgetLocked(rootKey);
    m_lost.insert(rootKey, reason);
}

// The root, when its watch is still continuous: the folder at its path must still be the one
// watched (a folder moved into its place, after the working copy's own folder was moved with
// its parent, would otherwise pass for it).
ChangeWatcher::Root* ChangeWatcher::continuousLocked(const QString& rootKey)
{
    // Queued events are handled first, so an overflow or removal already reported by the kernel
    // ends the watch before it is judged continuous.
    drainLocked();
    const auto found = m_roots.find(rootKey);
    if (found == m_roots.end())
        return nullptr;
    struct stat status {};
    const QByteArray native = QFile::encodeName(rootKey);
    // Compares against the device and inode recorded by watch(). A different folder now at the
    // same path fails this check.
    if (::lstat(native.constData(), &status) != 0 || !S_ISDIR(status.st_mode) || quint64(status.st_dev) != found->device
        || quint64(status.st_ino) != found->inode) {
        loseLocked(rootKey, QStringLiteral("The working copy was replaced."));
        return nullptr;
    }
    return &*found;
}

bool ChangeWatcher::watch(const QString& root, const QString& base, const void* owner)
{
    const QString key = keyOf(root);
    const std::lock_guard lock(m_mutex);
    drainLocked();
    forgetLocked(key);
    // An old reason is cleared. A failure below records a new one.
    m_lost.remove(key);
    if (m_fd < 0) {
        m_lost.insert(key, QStringLiteral("Changes can’t be watched: ") + systemErrorText(m_initError));
        return false;
    }
    struct stat status {};
    const QByteArray native = QFile::encodeName(key);
    if (::lstat(native.constData(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        m_lost.insert(key, QStringLiteral("The working copy isn’t a folder."));
        return false;
    }
    if (const auto notLocal = whyNotLocalFileSystem(key)) {
        m_lost.insert(key, *notLocal);
        return false;
    }
    Root& added = m_roots[key];
    added.base = base;
    // A new generation on every watch(): a Taken from an earlier watch of the same folder
    // (generation 3, now 4) is then ignored by putBack() and settle().
    added.generation = m_nextGeneration++;
    added.owner = owner;
    added.device = quint64(status.st_dev);
    added.inode = quint64(status.st_ino);
    // markChanged is false because the folder's contents are the base version, so nothing counts
    // as changed yet.
    return addTreeLocked(key, QString(), false);
}

void ChangeWatcher::unwatch(const QString& root)
{
    const QString key = keyOf(root);
    const std::lock_guard lock(m_mutex);
    forgetLocked(key);
    // whyNotWatched() answers nullopt afterwards, unlike after a lost watch.
    m_lost.remove(key);
}

std::function<void()> ChangeWatcher::release(const QString& root)
{
    const QString key = keyOf(root);
    const std::lock_guard lock(m_mutex);
    m_lost.remove(key);
    const auto found = m_roots.constFind(key);
    if (found == m_roots.cend())
        return [] {};
    // The job removes the watches through a descriptor of its own of the same instance.
    const int fd = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        forgetLocked(key);
        // Without a descriptor of its own, the watches are removed now, under the lock.
        return [] {};
    }
    // The ids are copied before the root is erased, for the job to use.
    const QList<int> watches(found->watches.cbegin(), found->watches.cend());
    for (const int wd : watches)
        m_folders.remove(wd);
    m_roots.erase(found);
    // Their last events, and the kernel's word that each ended, are ignored: the watches are
    // not known here any more.
    const auto descriptor = std::shared_ptr<int>(new int(fd), [](int* owned) {
        ::close(*owned);
        delete owned;
    });
    return [descriptor, watches] {
        for (const int wd : watches)
            ::inotify_rm_watch(*descriptor, wd);
    };
}

void ChangeWatcher::unwatchAll(const void* owner)
{
    const std::lock_guard lock(m_mutex);
    // keys() returns a copy, so forgetLocked() can erase roots while this loop runs.
    for (const QString& key : m_roots.keys()) {
        if (m_roots.value(key).owner == owner)
            forgetLocked(key);
    }
}

std::optional<QSet<QString>> ChangeWatcher::changedFolders(const QString& root)
{
    const std::lock_guard lock(m_mutex);
    if (const Root* found = continuousLocked(keyOf(root)))
        return found->changed;
    return std::nullopt;
}

std::optional<ChangeWatcher::Moved> ChangeWatcher::changedSinceMoved(const QString& root, const QString& movedTo)
{
    const QString key = keyOf(root);
    const std::lock_guard lock(m_mutex);
    drainLocked();
    const auto found = m_roots.constFind(key);
    if (found == m_roots.cend())
        return std::nullopt;
    struct stat status {};
    // The folder at `movedTo` must be the very directory that was watched (same device and inode).
    if (::lstat(QFile::encodeName(movedTo).constData(), &status) != 0 || !S_ISDIR(status.st_mode)
        || quint64(status.st_dev) != found->device || quint64(status.st_ino) != found->inode)
        return std::nullopt;
    // Only a missing `root` (ENOENT) passes. An existing entry, or any other lstat failure, means
    // the path can't be trusted.
    if (::lstat(QFile::encodeName(key).constData(), &status) == 0 || errno != ENOENT)
        return std::nullopt;
    Moved moved{found->changed, {}};
    for (const int wd : found->watches)
        moved.watched.insert(m_folders.value(wd).path);
    return moved;
}

std::optional<QString> ChangeWatcher::whyNotWatched(const QString& root) const
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_lost.constFind(keyOf(root));
    if (found == m_lost.cend())
        return std::nullopt;
    return *found;
}

std::optional<ChangeWatcher::Taken> ChangeWatcher::take(const QString& root)
{
    const std::lock_guard lock(m_mutex);
    // continuousLocked() drains the queue and checks the folder's identity first.
    Root* found = continuousLocked(keyOf(root));
    if (!found)
        return std::nullopt;
    // The swap leaves an empty set behind, so changes made while the caller walks collect apart
    // from those taken.
    return Taken{found->base, std::exchange(found->changed, {}), found->generation};
}

void ChangeWatcher::putBack(const QString& root, const Taken& taken)
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_roots.find(keyOf(root));
    // Only a watch of the same generation takes the folders back. A replaced or ended watch drops
    // them.
    if (found != m_roots.end() && found->generation == taken.generation)
        found->changed += taken.folders;
}

void ChangeWatcher::settle(const QString& root, const Taken& taken, const QString& newBase)
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_roots.find(keyOf(root));
    if (found != m_roots.end() && found->generation == taken.generation)
        found->base = newBase;
}

void ChangeWatcher::simulateOverflowForTesting()
{
    const std::lock_guard lock(m_mutex);
    drainLocked();
    // Hands handleLocked() the event the kernel queues on overflow, which carries no watch
    // descriptor.
    handleLocked(-1, IN_Q_OVERFLOW, QByteArray());
}

int ChangeWatcher::kernelWatchesForTesting() const
{
    // The kernel lists one "inotify wd:" line per watch in the fdinfo of the descriptor. -1 means
    // that listing couldn't be read.
    QFile info(QStringLiteral("/proc/self/fdinfo/%1").arg(m_fd));
    if (!info.open(QIODevice::ReadOnly))
        return -1;
    int count = 0;
    for (const QByteArray& line : info.readAll().split('\n'))
        count += line.startsWith("inotify wd:") ? 1 : 0;
    return count;
}

void ChangeWatcher::setWatchLimitForTesting(int limit)
{
    const std::lock_guard lock(m_mutex);
    m_watchLimit = limit;
}

} // namespace vantrel
