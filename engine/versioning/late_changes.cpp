#include "engine/versioning/late_changes.h"

#include "desktop/folder_users.h"
#include "engine/bundle/team_bundle.h"
#include "engine/log/logger.h"
#include "engine/storage/atomic_file.h"
#include "engine/storage/change_watcher.h"
#include "engine/storage/content_store.h"
#include "engine/storage/statcache.h"
#include "engine/storage/tree_listing.h"
#include "engine/versioning/versioning_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QScopeGuard>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>

namespace vantrel {

namespace {

// Whether the file at `path`, recorded as `name`, changed since it was stored.
bool fileChanged(const QString& path, const QString& name, const struct stat& status, const StatCache& cache,
                 const ContentStore& store)
{
    const auto recorded = cache.lookup(name);
    if (!recorded)
        return true;
    // Size and times only: a network file system may number a file anew at each look (sshfs
    // does), and reading every file of a network home again for that would double the check-in.
    // They are trusted only when the state was recorded a while after the file's last
    // modification: a share that keeps times to the second shows a save of the same size in the
    // same second as the stored state unchanged. Only such recent files are read again.
    const StatCache::Entry now = StatCache::Entry::fromStat(status);
    if (now.size == recorded->size && now.modifiedNs == recorded->modifiedNs && now.changedNs == recorded->changedNs
        && recorded->settled())
        return false;
    // Touched, saved again as it was (an editor that writes a new file and renames it), or
    // stored too soon after its last modification to tell.
    try {
        return store.hashFile(path).hash != recorded->hash;
    } catch (const Error&) {
        return true;
    }
}

std::mutex removalObserverMutex;
std::function<void(const QString&)> removalObserver;

void beforeRemoval(const QString& workingCopy)
{
    std::function<void(const QString&)> observe;
    {
        std::lock_guard lock(removalObserverMutex);
        observe = removalObserver;
    }
    if (observe)
        observe(workingCopy);
}

// Puts the working folder moved aside to `aside` back at `folder`, unless something took that
// place meanwhile (a folder an application made to save into): nothing there is replaced. Where
// it is then.
QString putBack(const QString& aside, const QString& folder)
{
    const QByteArray from = QFile::encodeName(aside);
    const QByteArray to = QFile::encodeName(folder);
    int result = ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
    // A file system without that rename (a network home): a look first. A rename can't replace
    // a folder that holds anything.
    struct stat status {};
    if (result != 0 && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)
        && ::lstat(to.constData(), &status) != 0 && errno == ENOENT)
        result = std::rename(from.constData(), to.constData());
    return result == 0 ? folder : aside;
}

// The copy kept of each working copy left aside while a process held it, by the folder it is in:
// kept again only when it changed.
std::mutex leftAsideMutex;
QHash<QString, ContentHash> keptOfLeftAside;

// The working folders of `id` that earlier check-ins left aside in `working` (named `prefix` and
// random letters) while a process held them, or because they could not be kept: once nothing
// holds one, what it holds is kept in the attic and it is removed. One still held, or that can't
// be kept, stays for the next time.
void keepLeftAside(TeamBundle& team, const IdFor<VersionBundle>& id, const QString& working, const QString& prefix,
                   const QString& name)
{
    for (const QFileInfo& left :
         QDir(working).entryInfoList({prefix + u'*'}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
        const QString aside = left.absoluteFilePath();
        if (left.isSymLink() || !processesUsingFolder(aside).isEmpty())
            continue;
        std::optional<ContentHash> keptLast;
        {
            std::lock_guard lock(leftAsideMutex);
            if (const auto kept = keptOfLeftAside.constFind(aside); kept != keptOfLeftAside.cend())
                keptLast = *kept;
        }
        try {
            if (QFileInfo::exists(aside + u'/' + name))
                team.keepInAttic(id, aside + u'/' + name, QStringLiteral("left behind"), nullptr, keptLast);
            versioning::keepWorkingFolderEntries(team, id, aside, name, QStringLiteral("left beside"));
            posix::removeTreeQuietly(aside);
            std::lock_guard lock(leftAsideMutex);
            keptOfLeftAside.remove(aside);
        } catch (const Error& error) {
            team.log().event(QStringLiteral("A working copy left aside after its check-in could not be kept; it "
                                            "stays in %1: %2")
                                 .arg(escapedForLog(aside), escapedForLog(error.debugDescription())),
                             QStringLiteral("checkIn"), Logger::Level::error);
        }
    }
}

// Whether a file in the folders `moved.changed` (relative paths, "" for the working copy
// itself) of the working copy now at `workingCopy`, read as `recordedAs`, is not as the
// check-in stored it, as changedSinceStored() tells. The watch saw nothing else change since
// the check-in took what it had recorded, before it read the working copy. A folder in them
// that the watch never covered (made after the working copy was moved aside, where no watch
// follows) is looked at whole, and so is the whole working copy when a changed folder can't be
// listed.
bool changedInFolders(const QString& workingCopy, const QString& recordedAs, const ChangeWatcher::Moved& moved,
                      const StatCache& cache, const ContentStore& store, const QStringList& skipped)
{
    const QString root = QDir::cleanPath(QFileInfo(workingCopy).absoluteFilePath());
    const QString recordedRoot = QDir::cleanPath(QFileInfo(recordedAs).absoluteFilePath());
    const auto isSkipped = [&](const QString& relative) {
        return std::any_of(skipped.begin(), skipped.end(), [&](const QString& folder) {
            return relative == folder || relative.startsWith(folder + u'/');
        });
    };
    for (const QString& folder : moved.changed) {
        if (!folder.isEmpty() && isSkipped(folder))
            continue;
        const QString path = folder.isEmpty() ? root : root + u'/' + folder;
        QList<QByteArray> names;
        std::vector<listing::Looked> looked;
        try {
            names = listing::listFolder(path);
            looked = listing::lookAll(path, names);
        } catch (const StorageError&) {
            return changedSinceStored(root, cache, store, skipped, recordedRoot);
        }
        for (qsizetype item = 0; item < names.size(); ++item) {
            const struct stat& status = looked[size_t(item)].status;
            if (looked[size_t(item)].error != 0)
                continue; // gone since it was listed
            const QString name = QFile::decodeName(names.at(item));
            if (QFile::encodeName(name) != names.at(item))
                continue; // as the walk, which can't name it either
            const QString relative = folder.isEmpty() ? name : folder + u'/' + name;
            if (S_ISREG(status.st_mode)
                && fileChanged(path + u'/' + name, recordedRoot + u'/' + relative, status, cache, store))
                return true;
            if (!S_ISDIR(status.st_mode) || moved.watched.contains(relative) || isSkipped(relative))
                continue;
            QStringList skippedBelow;
            for (const QString& skip : skipped) {
                if (skip.startsWith(relative + u'/'))
                    skippedBelow << skip.mid(relative.size() + 1);
            }
            if (changedSinceStored(path + u'/' + name, cache, store, skippedBelow, recordedRoot + u'/' + relative))
                return true;
        }
    }
    return false;
}

} // namespace

bool changedSinceStored(const QString& workingCopy, const StatCache& cache, const ContentStore& store,
                        const QStringList& skipped, const QString& recordedAs)
{
    // Named as the check-in named its files when it recorded them.
    const QString root = QDir::cleanPath(QFileInfo(workingCopy).absoluteFilePath());
    const QString recordedRoot =
        recordedAs.isEmpty() ? root : QDir::cleanPath(QFileInfo(recordedAs).absoluteFilePath());
    struct stat status {};
    if (::lstat(QFile::encodeName(root).constData(), &status) != 0)
        return false; // nothing left to lose
    if (S_ISREG(status.st_mode))
        return fileChanged(root, recordedRoot, status, cache, store);
    if (!S_ISDIR(status.st_mode))
        return false;
    // With nothing cached, every folder listed and every file looked at waits for the disk, one
    // after the other: they are read ahead many at a time, and the walk below finds them in
    // memory. The walk alone decides, also where this could not look.
    try {
        listing::listTreeAhead(
            root,
            [&](const QString& relative) {
                return std::any_of(skipped.begin(), skipped.end(), [&](const QString& folder) {
                    return relative == folder || relative.startsWith(folder + u'/');
                });
            },
            whyNotLocalFileSystem(root) ? listing::Source::network : listing::Source::local);
    } catch (const Error&) {
    }
    QDirIterator files(root, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        const QString relative = path.mid(root.size() + 1);
        if (std::any_of(skipped.begin(), skipped.end(),
                        [&](const QString& folder) { return relative.startsWith(folder + u'/'); }))
            continue;
        if (::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISREG(status.st_mode)
            && fileChanged(path, recordedRoot + u'/' + relative, status, cache, store))
            return true;
    }
    return false;
}

LateChangesOutcome removeCheckedInWorkingCopy(TeamBundle& team, const IdFor<VersionBundle>& id,
                                              const QString& workingCopy, bool lookForUsers, const QStringList& skipped,
                                              const std::optional<ContentHash>& keptLast)
{
    const QString folder = QFileInfo(workingCopy).path();
    const QString prefix = QStringLiteral(".checked-in-") + id.toString() + u'-';
    keepLeftAside(team, id, QFileInfo(folder).path(), prefix, QFileInfo(workingCopy).fileName());
    const QString aside = QFileInfo(folder).path() + u'/' + prefix + IdFor<Versions>::make().toString().left(8);
    const QString moved = aside + u'/' + QFileInfo(workingCopy).fileName();
    ChangeWatcher& watcher = team.changeWatcher();
    // From here on no program opens it by its path: what it saves before it is looked at below is
    // seen, and what it saves later goes to a new working folder or fails, never into this one.
    if (std::rename(QFile::encodeName(folder).constData(), QFile::encodeName(aside).constData()) != 0) {
        const int error = errno;
        watcher.release(workingCopy)();
        if (error != ENOENT)
            team.log().event(QStringLiteral("A working copy checked in could not be moved aside; it is left in its "
                                            "folder: ")
                                 + escapedForLog(QString::fromLocal8Bit(std::strerror(error))),
                             QStringLiteral("checkIn"), Logger::Level::error);
        return {};
    }
    // The watch of the working copy goes on where it was moved to, until it is looked at below;
    // the kernel lets go of its watches in the background, before the working copy is removed.
    std::function<void()> first;
    LateChangesOutcome outcome;
    bool held = false;
    std::optional<ContentHash> kept;
    try {
        const auto releaseWatch = qScopeGuard([&] { first = watcher.release(workingCopy); });
        if (QFileInfo::exists(moved)) {
            // A process that opened it before it was moved holds it still (a file open, its working
            // directory, a mapping, found by the files themselves); one started on its path names
            // the path it had. Both are found by one look into each process. Whether a file
            // changed since it was stored is asked of the watch after that look: a process that
            // let go before the look saved before it, and the watch has seen that save. Without a
            // watch that vouches for the working copy (not watched since its check-out, changes
            // lost, a network file system), every file is compared, beside the look.
            std::future<bool> walked;
            if (!watcher.changedSinceMoved(workingCopy, moved)) {
                walked = std::async(std::launch::async, [&] {
                    return changedSinceStored(moved, *team.statCache(id), team.contents(), skipped, workingCopy);
                });
            }
            const QList<QList<FolderUser>> users =
                processesUsingFolders(lookForUsers ? QStringList{aside, folder} : QStringList{aside});
            held = !users.constFirst().isEmpty();
            const bool inUse = held || (lookForUsers && !users.constLast().isEmpty());
            const auto changed = [&] {
                if (walked.valid())
                    return walked.get();
                if (const auto seen = watcher.changedSinceMoved(workingCopy, moved))
                    return changedInFolders(moved, workingCopy, *seen, *team.statCache(id), team.contents(), skipped);
                return changedSinceStored(moved, *team.statCache(id), team.contents(), skipped, workingCopy);
            };
            if (inUse || changed()) {
                kept = team.keepInAttic(id, moved,
                                        inUse ? QStringLiteral("in use after it was checked in")
                                              : QStringLiteral("changed after it was checked in"),
                                        nullptr, keptLast);
                outcome.late = LateChanges::kept;
            }
        }
    } catch (const Error& error) {
        first();
        outcome = {LateChanges::notKept, putBack(aside, folder)};
        team.log().event(QStringLiteral("A working copy changed or in use after it was checked in could not be "
                                        "kept; it is left in %1: %2")
                             .arg(escapedForLog(outcome.leftIn), escapedForLog(error.debugDescription())),
                         QStringLiteral("checkIn"), Logger::Level::error);
        return outcome;
    }
    beforeRemoval(workingCopy);
    if (held) {
        first();
        std::lock_guard lock(leftAsideMutex);
        keptOfLeftAside.insert(aside, *kept);
        team.log().event(QStringLiteral("A working copy checked in is still held by a process; it is left in %1")
                             .arg(escapedForLog(aside)),
                         QStringLiteral("checkIn"), Logger::Level::warning);
        return outcome;
    }
    versioning::discardWorkingFolder(aside, std::move(first));
    return outcome;
}

void setBeforeWorkingCopyRemovalForTesting(std::function<void(const QString& workingCopy)> observe)
{
    std::lock_guard lock(removalObserverMutex);
    removalObserver = std::move(observe);
}

} // namespace vantrel
