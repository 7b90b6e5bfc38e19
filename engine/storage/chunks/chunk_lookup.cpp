// Finding a packed chunk by its hash: as a loose object of that hash, else in any pack of the
// store, through an index of them read from their own indexes.

#include "engine/storage/chunks/chunk_lookup.h"

#include "engine/storage/atomic_file.h"
#include "engine/storage/chunks/chunk_pack.h"
#include "engine/storage/chunks/chunker.h"
#include "engine/storage/fault_injection.h"
#include "engine/storage/parallel_jobs.h"
#include "engine/storage/storage_error.h"

#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vantrel {

using namespace posix;

namespace chunk_lookup {

namespace {

// The footer that closes every pack: magic, format, entry count, index length, as tailOf() writes
// them.
constexpr char packMagic[4] = {'V', 'P', 'C', 'K'};
constexpr quint32 packFormat = 1;
// The most chunks in a pack the writer closes: it closes one once it holds chunking::packSize,
// and every chunk but a file's last is at least chunking::minSize.
constexpr qint64 mostEntries = chunking::largestPack / chunking::minSize + 1;

} // namespace

// pread may return fewer bytes than asked, so it loops, and it retries when interrupted. Any other
// error throws. A result below `size` means the file ended first, and callers compare against
// `size` to see it.
qint64 readAt(int fd, char* into, qint64 size, qint64 offset, const QString& path)
{
    qint64 done = 0;
    while (done < size) {
        const ssize_t count = ::pread(fd, into + done, size_t(size - done), off_t(offset + done));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            throw StorageError::fromErrno(errno, path, QStringLiteral("read"));
        if (count == 0)
            break;
        done += count;
    }
    return done;
}

// Anything not shaped like a pack whose index hashes to `name` gives nullopt rather than an error;
// only a failing read throws.
std::optional<QList<Entry>> readIndex(int fd, qint64 fileSize, const ContentHash& name, const QString& path)
{
    using chunk_pack::footerSize;
    using chunk_pack::indexEntrySize;
    // Too small to hold a footer and one index entry.
    if (fileSize < footerSize + indexEntrySize)
        return std::nullopt;
    // The footer and the longest index there may be, in one request.
    const qint64 tail = std::min(fileSize, footerSize + mostEntries * indexEntrySize);
    QByteArray bytes(tail, Qt::Uninitialized);
    if (readAt(fd, bytes.data(), tail, fileSize - tail, path) != tail)
        return std::nullopt; // cut short since it was looked at
    const char* footer = bytes.constData() + tail - footerSize;
    const quint32 count = qFromLittleEndian<quint32>(footer + 8);
    const qint64 length = qFromLittleEndian<quint32>(footer + 12);
    // The length must be exactly `count` entries and must lie within what was read, so the index
    // view below stays inside `bytes`.
    if (std::memcmp(footer, packMagic, 4) != 0 || qFromLittleEndian<quint32>(footer + 4) != packFormat || count == 0
        || count > mostEntries || count * indexEntrySize != length || length + footerSize > tail)
        return std::nullopt;
    const QByteArrayView index(footer - length, length);
    // A pack is named by the SHA-256 of its index, so a damaged index, or a pack stored under
    // another name, is passed over.
    if (hashBytes(index) != name)
        return std::nullopt;
    // The chunks lie before the index.
    const quint64 end = quint64(std::min(fileSize - footerSize - length, chunking::largestPack));
    QList<Entry> entries;
    entries.reserve(count);
    for (quint32 i = 0; i < count; ++i) {
        const char* at = index.data() + i * indexEntrySize;
        const quint64 offset = qFromLittleEndian<quint64>(at + ContentHash::byteCount);
        const quint64 size = qFromLittleEndian<quint32>(at + ContentHash::byteCount + 8);
        // Written as `size > end - offset` so that offset plus size can't overflow. Each entry
        // must be non-empty and at most chunking::maxSize.
        if (size == 0 || size > quint64(chunking::maxSize) || offset > end || size > end - offset)
            return std::nullopt;
        entries.append(
            {*ContentHash::fromBytes(QByteArrayView(at, ContentHash::byteCount)), qint64(offset), qint64(size)});
    }
    return entries;
}

// Per entry: the hash, the offset (u64) and the size (u32), as readIndex() parses them.
QByteArray indexOf(const QList<Entry>& entries)
{
    QByteArray index;
    index.reserve(entries.size() * chunk_pack::indexEntrySize);
    for (const Entry& entry : entries) {
        index.append(reinterpret_cast<const char*>(entry.hash.data().data()), ContentHash::byteCount);
        little_endian::append64(index, quint64(entry.offset));
        little_endian::append32(index, quint32(entry.size));
    }
    return index;
}

// The index followed by its footer. The pack's name is the hash of `index` alone, not of this
// tail.
QByteArray tailOf(const QByteArray& index)
{
    QByteArray tail = index;
    tail.append(packMagic, 4);
    little_endian::append32(tail, packFormat);
    little_endian::append32(tail, quint32(index.size() / chunk_pack::indexEntrySize));
    little_endian::append32(tail, quint32(index.size()));
    return tail;
}

} // namespace chunk_lookup

namespace {

// With O_NOFOLLOW a link standing in for a folder fails to open (ELOOP), which lackingErrno()
// counts as lacking.
constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// What the share lacks or holds damaged, as opposed to a share that fails.
bool lacking(const StorageError& error)
{
    return error.kind() == StorageError::Kind::notFound || error.kind() == StorageError::Kind::corrupt;
}
bool lackingErrno(int error)
{
    // The path is not there or not a folder or file as expected. Any other errno is the share
    // failing, and is thrown.
    return error == ENOENT || error == ENOTDIR || error == ELOOP || error == ENXIO || error == ENODEV;
}

bool isLowerHex(const QByteArray& name, qsizetype length)
{
    // Exact length and lower-case hex only, so an upper-case or odd name is never taken as a shard
    // or pack.
    return name.size() == length && std::all_of(name.cbegin(), name.cend(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// The names in the open folder `folder` (named `path`).
QList<QByteArray> namesIn(int folder, const QString& path)
{
    // closedir() closes the descriptor fdopendir() took, so a duplicate is handed over and the
    // caller's `folder` stays open.
    const int fd = ::dup(folder);
    DIR* listing = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!listing) {
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        throw StorageError::fromErrno(error, path, QStringLiteral("opendir"));
    }
    QList<QByteArray> names;
    for (;;) {
        // readdir() returns null both at the end and on error; only errno tells the two apart.
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (!entry)
            break;
        names.append(QByteArray(entry->d_name));
    }
    const int error = errno;
    ::closedir(listing);
    if (error != 0)
        throw StorageError::fromErrno(error, path, QStringLiteral("readdir"));
    return names;
}

} // namespace

std::shared_ptr<ContentStore::PackIndex> ContentStore::packIndex() const
{
    const std::lock_guard lock(m_packIndexMutex);
    // Created on first use, under the mutex. Callers keep the shared pointer and lock its own
    // mutexes.
    if (!m_packIndex)
        m_packIndex = std::make_shared<PackIndex>();
    return m_packIndex;
}

std::optional<ContentStore::FoundChunk>
ContentStore::findChunk(const ChunkList::Chunk& chunk, const ContentHash& failedPack, const PackedCopy& copy) const
{
    // Stored loose by its hash: what a writer does when the place a list names is unusable.
    try {
        // A short loose copy falls through to the packs, as does one that is missing or damaged. A
        // failing share throws.
        QByteArray bytes = readBytes(chunk.hash, chunk.size);
        if (bytes.size() == chunk.size)
            return FoundChunk{std::move(bytes), true};
    } catch (const StorageError& error) {
        if (!lacking(error))
            throw;
    }
    const std::shared_ptr<PackIndex> index = packIndex();
    const auto built = [&] {
        const std::lock_guard lock(index->mutex);
        return index->built;
    };
    // When the index was built, taken before looking, so a rebuild by another thread shows up as a
    // change.
    const std::chrono::steady_clock::time_point seen = built();
    if (std::optional<QByteArray> bytes = readFromPacks(*index, chunk, failedPack))
        return FoundChunk{std::move(*bytes), false};
    {
        // Rebuilt when it was built before this copy-out began: packs written since (the same
        // bytes stored again by a teammate's check-in or an import) are not in it. So at most once
        // per copy-out, by one thread; the others wait for it and look again.
        const std::lock_guard lock(index->rebuilding);
        const std::chrono::steady_clock::time_point now = built();
        // Unchanged since looking and built after this copy-out began: the index already holds
        // every pack there was when it began, so nothing more can be found.
        if (now == seen && now >= copy.began)
            return std::nullopt;
        // Still unchanged but older than the copy-out: this thread rebuilds. If it has changed,
        // another thread rebuilt while this one waited, and the lookup below uses that.
        if (now == seen) {
            // Every hash the copy-out's list names, kept in the new index even past
            // PackIndex::mostPlaces.
            QSet<ContentHash> wanted;
            for (const ChunkList::Chunk& listed : copy.list.chunks)
                wanted.insert(listed.hash);
            rebuildPackIndex(*index, wanted);
        }
    }
    if (std::optional<QByteArray> bytes = readFromPacks(*index, chunk, failedPack))
        return FoundChunk{std::move(*bytes), false};
    return std::nullopt;
}

std::optional<QByteArray> ContentStore::readFromPacks(PackIndex& index, const ChunkList::Chunk& chunk,
                                                      const ContentHash& failedPack) const
{
    // Gathered under the lock and read after it is released, so slow reads don't hold up other
    // threads' lookups.
    QList<std::pair<ContentHash, qint64>> candidates;
    {
        const std::lock_guard lock(index.mutex);
        for (auto place = index.places.constFind(chunk.hash); place != index.places.cend() && place.key() == chunk.hash;
             ++place) {
            const ContentHash& pack = index.packs.at(place->pack);
            // Only places of the expected size, skipping the pack the caller already failed to
            // read from.
            if (place->size == chunk.size && pack != failedPack)
                candidates.append({pack, place->offset});
        }
    }
    for (const auto& [pack, offset] : candidates) {
        const QString path = packPathFor(pack);
        try {
            struct stat status {};
            const UniqueFd fd = openRegularFile(path, status, path);
            // A pack shorter than the place needs is passed over for the next candidate.
            if (status.st_size < offset + chunk.size)
                continue;
            QByteArray bytes(chunk.size, Qt::Uninitialized);
            const qint64 read = chunk_lookup::readAt(fd.get(), bytes.data(), chunk.size, offset, path);
            fault_injection::corruptRead(fault_injection::Point::packRead, path, bytes.data(), read);
            // Only bytes that hash to the chunk are given back; otherwise the next candidate is
            // tried.
            if (read == chunk.size && hashBytes(bytes) == chunk.hash)
                return bytes;
        } catch (const StorageError& error) {
            if (!lacking(error))
                throw;
        }
    }
    return std::nullopt;
}

void ContentStore::rebuildPackIndex(PackIndex& index, const QSet<ContentHash>& wanted) const
{
    // Taken before listing starts and stored as `built`, so a copy-out that began earlier won't
    // rebuild again, while one begun later may still find packs written during the listing.
    const std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();
    // The packs are `packs/<2 lower hex>/<64 lower hex>` (temporary files and marks have other
    // names), listed through folders opened without following a link.
    const QString folder = chunk_pack::folder(m_folder);
    std::vector<UniqueFd> shards;
    std::vector<std::pair<size_t, ContentHash>> listed; // shard, name
    const UniqueFd top(::open(nativePath(folder).constData(), folderFlags));
    // errno is read before anything else can change it. A missing packs folder gives an empty
    // index.
    if (const int error = errno; !top.isOpen() && !lackingErrno(error))
        throw StorageError::fromErrno(error, folder, QStringLiteral("open"));
    const QList<QByteArray> shardNames = top.isOpen() ? namesIn(top.get(), folder) : QList<QByteArray>();
    for (const QByteArray& shardName : shardNames) {
        if (!isLowerHex(shardName, 2))
            continue;
        UniqueFd shard(::openat(top.get(), shardName.constData(), folderFlags));
        const int error = errno;
        if (!shard.isOpen() && lackingErrno(error))
            continue;
        const QString shardPath = folder + u'/' + QLatin1StringView(shardName);
        if (!shard.isOpen())
            throw StorageError::fromErrno(error, shardPath, QStringLiteral("open"));
        for (const QByteArray& name : namesIn(shard.get(), shardPath)) {
            // A pack name is 64 hex digits beginning with its shard's two. At most
            // PackIndex::mostPacks are listed.
            if (isLowerHex(name, 2 * ContentHash::byteCount) && name.startsWith(shardName)
                && qsizetype(listed.size()) < PackIndex::mostPacks)
                listed.emplace_back(shards.size(), *ContentHash::fromHex(QString::fromLatin1(name)));
        }
        // Shard folders are kept open so the jobs can open their packs through them with openat.
        shards.push_back(std::move(shard));
    }

    // Each pack's index read with one request, on a few threads: on a share each waits for the
    // network.
    QList<ContentHash> packs;
    QMultiHash<ContentHash, PackIndex::Place> places;
    std::mutex merging;
    runInParallel(qsizetype(listed.size()),
                  [&](qsizetype item) {
                      const auto& [shard, name] = listed.at(size_t(item));
                      const QString path = packPathFor(name);
                      std::optional<QList<chunk_lookup::Entry>> entries;
                      try {
                          const QByteArray fileName = name.toHex().toLatin1();
                          // With O_NONBLOCK, opening something like a FIFO left in a pack's place
                          // can't hang; fstat then skips anything that is not a regular file.
                          const UniqueFd fd(::openat(shards.at(shard).get(), fileName.constData(),
                                                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
                          const int error = errno;
                          if (!fd.isOpen() && lackingErrno(error))
                              return qint64(0);
                          if (!fd.isOpen())
                              throw StorageError::fromErrno(error, path, QStringLiteral("open"));
                          struct stat status {};
                          if (::fstat(fd.get(), &status) != 0)
                              throw StorageError::fromErrno(errno, path, QStringLiteral("fstat"));
                          if (S_ISREG(status.st_mode))
                              entries = chunk_lookup::readIndex(fd.get(), status.st_size, name, path);
                      } catch (const StorageError& error) {
                          if (!lacking(error))
                              throw;
                      }
                      if (!entries)
                          return qint64(0);
                      // `packs` and `places` are shared by all jobs, so the merge is serialised.
                      const std::lock_guard lock(merging);
                      qint32 number = -1;
                      for (const chunk_lookup::Entry& entry : *entries) {
                          // Once the index holds PackIndex::mostPlaces places, only the hashes in
                          // `wanted` are still added.
                          if (places.size() >= PackIndex::mostPlaces && !wanted.contains(entry.hash))
                              continue;
                          // A pack gets a number only once one of its entries is kept, so `packs`
                          // names only packs that places point into.
                          if (number < 0) {
                              number = qint32(packs.size());
                              packs.append(name);
                          }
                          places.insert(entry.hash, {number, entry.size, entry.offset});
                      }
                      return qint64(0);
                  },
                  0, {});

    // The whole build ran off this lock, so lookups kept using the old index until this swap.
    const std::lock_guard lock(index.mutex);
    index.packs = std::move(packs);
    index.places = std::move(places);
    index.built = began;
}

} // namespace vantrel
