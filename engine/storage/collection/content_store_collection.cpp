// Garbage collection of the content store: contents no version refers to any more.

#include "engine/storage/content_store.h"
#include "engine/storage/collection/damage_marks.h"
#include "engine/storage/content_store_temporary.h"

#include "engine/storage/atomic_file.h"
#include "engine/storage/storage_error.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantrel {

using namespace posix;
using content_store::nanoseconds;
using content_store::temporaryFolder;

namespace {

bool isLowerHex(const char* name, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return name[length] == 0;
}

// A listing of an open folder, closed on destruction.
class Listing {
public:
    explicit Listing(int folderFd) : m_dir(folderFd >= 0 ? ::fdopendir(folderFd) : nullptr)
    {
        if (!m_dir && folderFd >= 0)
            ::close(folderFd);
    }
    ~Listing()
    {
        if (m_dir)
            ::closedir(m_dir);
    }
    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;

    bool isOpen() const { return m_dir != nullptr; }
    int fd() const { return ::dirfd(m_dir); }
    const dirent* next() { return ::readdir(m_dir); }

private:
    DIR* m_dir;
};

// Removes the `.tmp-` files in the open folder `folder` older than `cutoff`: left by a writer
// that ended before moving them to their place.
void removeOldTemporaries(int folder, qint64 cutoff)
{
    Listing entries(::dup(folder));
    if (!entries.isOpen())
        return;
    while (const dirent* entry = entries.next()) {
        const char* name = entry->d_name;
        struct stat status {};
        if (QLatin1StringView(name).startsWith(content_store::shardTemporaryPrefix)
            && ::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode)
            && nanoseconds(status.st_mtim) <= cutoff)
            ::unlinkat(folder, name, 0);
    }
}

// Removes the old `.tmp-` files in `folder` and in the folders right inside it, following no link.
void removeOldTemporariesWithin(const QString& folder, qint64 cutoff)
{
    // (Opened twice: a descriptor's duplicate shares its place in the listing.)
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    if (const UniqueFd top(::open(nativePath(folder).constData(), flags)); top.isOpen())
        removeOldTemporaries(top.get(), cutoff);
    Listing inside(::open(nativePath(folder).constData(), flags));
    if (!inside.isOpen())
        return;
    while (const dirent* entry = inside.next()) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        const UniqueFd sub(::openat(inside.fd(), name, flags));
        if (sub.isOpen())
            removeOldTemporaries(sub.get(), cutoff);
    }
}

// Whether `name` is `<64 hex>.damaged` in the shard `shardName`: the mark beside an object.
bool isMarkIn(const char* name, const char* shardName)
{
    const QByteArray suffix = damage_marks::suffix.toLatin1();
    const size_t length = std::strlen(name);
    return length == 64 + size_t(suffix.size()) && std::strcmp(name + 64, suffix.constData()) == 0
           && name[0] == shardName[0] && name[1] == shardName[1]
           && isLowerHex(QByteArray(name, 64).constData(), 64);
}

// Removes the damage mark `name` in the open folder `shard` when its object is gone and it is
// older than `cutoff`: a mark made since may be waiting for its object to come back.
void removeOrphanMark(int shard, const char* name, qint64 cutoff)
{
    struct stat status {};
    const QByteArray object(name, 64);
    if (::fstatat(shard, object.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT)
        return;
    if (::fstatat(shard, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && nanoseconds(status.st_mtim) <= cutoff)
        ::unlinkat(shard, name, 0);
}

// What an object is called while the collector looks at it again in the temporary folder: the
// object's own name after `.collected-<random>-` (`-pack-` for a pack), so that one whose way back
// failed (the share went away in between) is put back by a later collection, not swept away with
// the temporary files.
const QLatin1StringView asidePrefix(".collected-");

QByteArray asideName(const char* name, bool pack)
{
    return asidePrefix.toString().toLatin1() + randomToken().toLatin1() + (pack ? "-pack-" : "-") + name;
}

// Moves `aside` in the open folder `temporaryFd` back to `name` in the open folder `shard`: linked,
// so that a copy stored there meanwhile (the same bytes) is never replaced; renamed where the share
// has no hard links. Whether it is back, or a copy is there.
bool putBack(int temporaryFd, const char* aside, int shard, const char* name)
{
    if (::linkat(temporaryFd, aside, shard, name, 0) == 0 || errno == EEXIST) {
        ::unlinkat(temporaryFd, aside, 0);
        return true;
    }
    return ::renameat(temporaryFd, aside, shard, name) == 0;
}

// Puts the object the collector left aside as `aside` (see asideName()) back in its shard of the
// store folder `storeFd` when a kept version names it or it was touched after `cutoff`; whether
// `aside` named such an object (it is then never removed as a temporary file).
bool putBackLeftAside(int storeFd, int temporaryFd, const char* aside, const QSet<ContentHash>& referenced,
                      const struct stat& status, qint64 cutoff)
{
    const QLatin1StringView name(aside);
    if (!name.startsWith(asidePrefix) || name.size() < asidePrefix.size() + 66)
        return false;
    const QLatin1StringView hex = name.last(64);
    const auto hash = ContentHash::fromHex(QString(hex));
    if (!hash || name.at(name.size() - 65) != QLatin1Char('-') || hash->toHex() != QString(hex))
        return false;
    if (!referenced.contains(*hash) && nanoseconds(status.st_mtim) <= cutoff)
        return false;
    const bool pack = name.first(name.size() - 64).endsWith(QLatin1StringView("-pack-"));
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    const UniqueFd packs(pack ? ::openat(storeFd, "packs", flags) : -1);
    const int parent = pack ? packs.get() : storeFd;
    const QByteArray shardName = QByteArray(hex.data(), 2);
    ::mkdirat(parent, shardName.constData(), 0777);
    const UniqueFd shard(parent >= 0 ? ::openat(parent, shardName.constData(), flags) : -1);
    if (shard.isOpen())
        putBack(temporaryFd, aside, shard.get(), QByteArray(hex.data(), 64).constData());
    return true;
}

// Removes from the shard folders listed by `shards` the objects not referenced and not stamped
// after `cutoff`, each with its damage mark, older marks whose object is gone, and older
// temporary files.
void collectShards(Listing& shards, bool packs, int temporaryFd, const QSet<ContentHash>& referenced,
                   qint64 cutoff, int& removed)
{
    while (const dirent* shardEntry = shards.next()) {
        const char* shardName = shardEntry->d_name;
        if (!isLowerHex(shardName, 2))
            continue;
        Listing objects(::openat(shards.fd(), shardName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!objects.isOpen())
            continue;
        while (const dirent* objectEntry = objects.next()) {
            const char* name = objectEntry->d_name;
            if (QLatin1StringView(name).startsWith(content_store::shardTemporaryPrefix)) {
                // Left by a writer that ended before moving it to its place.
                struct stat status {};
                if (::fstatat(objects.fd(), name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode)
                    && nanoseconds(status.st_mtim) <= cutoff)
                    ::unlinkat(objects.fd(), name, 0);
                continue;
            }
            if (isMarkIn(name, shardName)) {
                removeOrphanMark(objects.fd(), name, cutoff);
                continue;
            }
            if (!isLowerHex(name, 64) || name[0] != shardName[0] || name[1] != shardName[1])
                continue;
            const auto hash = ContentHash::fromHex(QString::fromLatin1(name));
            if (!hash || referenced.contains(*hash))
                continue;
            struct stat status {};
            if (::fstatat(objects.fd(), name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode)
                || nanoseconds(status.st_mtim) > cutoff)
                continue;
            // Move it aside first, then look again: a writer that refreshed it in between must
            // find it back in place, and one that refreshes it from now on finds it missing and
            // stores its own copy.
            const QByteArray doomed = asideName(name, packs);
            if (::renameat(objects.fd(), name, temporaryFd, doomed.constData()) != 0)
                continue;
            if (::fstatat(temporaryFd, doomed.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0
                && nanoseconds(status.st_mtim) > cutoff) {
                putBack(temporaryFd, doomed.constData(), objects.fd(), name);
                continue;
            }
            if (::unlinkat(temporaryFd, doomed.constData(), 0) == 0)
                ++removed;
            ::unlinkat(objects.fd(), (QByteArray(name) + damage_marks::suffix.toLatin1()).constData(), 0);
        }
    }
}

} // namespace

int ContentStore::collectGarbage(const QSet<ContentHash>& referenced, std::chrono::seconds gracePeriod)
{
    return collectGarbage([&] { return std::optional<QSet<ContentHash>>(referenced); }, gracePeriod);
}

int ContentStore::collectGarbage(const std::function<std::optional<QSet<ContentHash>>()>& referencedNow,
                                 std::chrono::seconds gracePeriod, const QStringList& writersFolders)
{
    // Nothing is followed by a link here: the collection removes files.
    const QByteArray nativeFolder = nativePath(m_folder);
    Listing shards(::open(nativeFolder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!shards.isOpen()) {
        if (errno == ENOENT)
            return 0;
        throw StorageError::fromErrno(errno, m_folder, QStringLiteral("open"));
    }
    claimFolder(temporaryFolder(m_folder));
    const QByteArray nativeTemporaryFolder = nativePath(temporaryFolder(m_folder));
    UniqueFd temporaryFd(::open(nativeTemporaryFolder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!temporaryFd.isOpen())
        throw StorageError::fromErrno(errno, temporaryFolder(m_folder), QStringLiteral("open"));

    // Ages are the share's: it stamped every content when it was stored or refreshed, and this
    // computer's clock may be days off. "Now" is the stamp it gives a file of our own, flushed
    // and read through its descriptor, before anything is asked what is referenced: a change
    // published after it relies only on contents stamped within the grace period before it.
    qint64 now = 0;
    {
        Temporary clock = createTemporary();
        syncFile(clock.fd.get(), clock.path);
        struct stat status {};
        if (::fstat(clock.fd.get(), &status) != 0)
            throw StorageError::fromErrno(errno, clock.path, QStringLiteral("stat"));
        now = nanoseconds(status.st_mtim);
    }
    const std::optional<QSet<ContentHash>> found = referencedNow();
    if (!found)
        return 0;
    const QSet<ContentHash>& referenced = *found;
    // Stamped at the cutoff or before: unused for the whole grace period.
    const qint64 cutoff = now - qint64(gracePeriod.count()) * 1000000000;

    int removed = 0;
    collectShards(shards, false, temporaryFd.get(), referenced, cutoff, removed);
    // Packs are in shards of their own, their temporary files beside them (their name is known
    // only once they are written) and the mark of a damaged one beside it.
    // (Opened twice: a descriptor's duplicate shares its place in the listing.)
    const int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    Listing packShards(::openat(shards.fd(), "packs", folderFlags));
    if (packShards.isOpen()) {
        collectShards(packShards, true, temporaryFd.get(), referenced, cutoff, removed);
        const UniqueFd packs(::openat(shards.fd(), "packs", folderFlags));
        if (packs.isOpen())
            removeOldTemporaries(packs.get(), cutoff);
    }

    for (const QString& folder : writersFolders)
        removeOldTemporariesWithin(folder, cutoff);

    Listing temporaries(::dup(temporaryFd.get()));
    if (temporaries.isOpen()) {
        while (const dirent* entry = temporaries.next()) {
            const char* name = entry->d_name;
            struct stat status {};
            if (::fstatat(temporaries.fd(), name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode)
                || putBackLeftAside(shards.fd(), temporaries.fd(), name, referenced, status, cutoff))
                continue;
            if (nanoseconds(status.st_mtim) <= cutoff)
                ::unlinkat(temporaries.fd(), name, 0);
        }
    }
    return removed;
}

} // namespace vantrel
