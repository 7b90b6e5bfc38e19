// Writing a large file's chunks into packs, in the file's order, and finding a packed file's
// identity.

#include "engine/storage/chunks/chunk_pack.h"

#include "engine/storage/atomic_file.h"
#include "engine/storage/chunks/chunker.h"
#include "engine/storage/collection/damage_marks.h"
#include "engine/storage/fault_injection.h"
#include "engine/storage/storage_error.h"

#include <QtEndian>

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantrel {

using namespace posix;
using little_endian::append32;
using little_endian::append64;

namespace {

constexpr char packMagic[4] = {'V', 'P', 'C', 'K'};

} // namespace

QString ContentStore::packPathFor(const ContentHash& hash) const
{
    const QString hex = hash.toHex();
    return chunk_pack::folder(m_folder) + u'/' + hex.left(2) + u'/' + hex;
}

qint64 ContentStore::packFoundAtLeast(const ContentHash& pack, qint64 size) const
{
    const QString path = packPathFor(pack);
    struct stat status {};
    try {
        openRegularFile(path, status, path);
    } catch (const StorageError& error) {
        if (error.kind() == StorageError::Kind::notFound || error.kind() == StorageError::Kind::corrupt)
            return -1;
        throw;
    }
    if (status.st_size < size)
        return -1;
    // The mark is opened by name too, so that the share is asked, not a listing it cached.
    if (damage_marks::marked(path))
        return -1;
    return qint64(status.st_size);
}

void ContentStore::notePlaces(const ChunkList& list) const
{
    // Bounded: some 80 MiB at most, the chunks of about a terabyte.
    constexpr qsizetype most = 1 << 20;
    const std::lock_guard lock(m_placesMutex);
    if (m_places.size() + list.chunks.size() > most)
        m_places.clear();
    for (const ChunkList::Chunk& chunk : list.chunks)
        m_places.insert(chunk.hash, {list.packs.at(chunk.pack), chunk.offset});
}

ContentStore::PackEnds ContentStore::notePackEnds(const ContentHash& listHash, const ChunkList& list) const
{
    PackEnds known;
    if (!list.packed())
        return known;
    if (list.parts.isEmpty()) {
        known.lists.append({listHash, ChunkList::packedHeaderSize + ChunkList::packNameSize * list.packs.size()
                                          + ChunkList::packedEntrySize * list.chunks.size()});
    } else {
        known.lists.append({listHash, ChunkList::partedHeaderSize + ChunkList::partEntrySize * list.parts.size()});
        for (const ChunkList::Part& part : list.parts)
            known.lists.append({part.hash, part.size});
    }
    for (const ContentHash& pack : list.packs)
        known.ends.append({pack, 0});
    for (const ChunkList::Chunk& chunk : list.chunks) {
        qint64& end = known.ends[chunk.pack].second;
        end = std::max(end, chunk.offset + chunk.size);
    }
    // Bounded: a few MiB at most.
    constexpr qsizetype most = 1 << 16;
    const std::lock_guard lock(m_placesMutex);
    if (m_packEnds.size() >= most)
        m_packEnds.clear();
    m_packEnds.insert(listHash, known);
    return known;
}

std::optional<ContentStore::PackEnds> ContentStore::packEndsOf(const ContentHash& listHash) const
{
    const std::lock_guard lock(m_placesMutex);
    const auto found = m_packEnds.constFind(listHash);
    if (found == m_packEnds.constEnd())
        return std::nullopt;
    return *found;
}

std::optional<ContentStore::KnownChunks::Place> ContentStore::placeOf(const ContentHash& chunk) const
{
    const std::lock_guard lock(m_placesMutex);
    const auto found = m_places.constFind(chunk);
    if (found == m_places.constEnd())
        return std::nullopt;
    return *found;
}

PackWriter::PackWriter(ContentStore& store, ContentStore::Batch& batch, const ContentStore::KnownChunks& known)
    : m_store(store),
      m_batch(batch),
      m_known(known)
{
}

bool PackWriter::place(qsizetype index, ChunkList::Chunk& chunk, const QByteArray& bytes)
{
    const auto base = m_known.places.constFind(chunk.hash);
    const std::optional<ContentStore::KnownChunks::Place> found =
        base != m_known.places.constEnd() ? std::optional(*base) : m_store.placeOf(chunk.hash);
    std::unique_lock lock(m_mutex);
    m_turn.wait(lock, [&] { return m_next == index || m_abandoned; });
    if (m_abandoned) {
        // The chunk before failed: its failure (a full share, say) is what this file's storing
        // reports, whichever thread reports it first.
        if (m_failure)
            std::rethrow_exception(m_failure);
        throw StorageError(StorageError::Kind::io, m_store.folder(), QStringLiteral("abandoned"));
    }
    bool written = false;
    bool lost = false;
    try {
        if (found && usable(found->pack, found->offset + chunk.size)) {
            chunk.pack = indexOf(found->pack);
            chunk.offset = found->offset;
        } else {
            append(chunk, bytes);
            written = true;
            lost = found.has_value();
        }
    } catch (...) {
        m_abandoned = true;
        m_failure = std::current_exception();
        m_turn.notify_all();
        throw;
    }
    ++m_next;
    m_turn.notify_all();
    lock.unlock();
    // A list recorded already may name the place that was lost: the chunk is stored again by its
    // hash as well, where a copy-out of that list looks for a chunk it can't read at its place.
    // Named, so that it stays should this change fail. Off the turn: the next chunks go on.
    if (lost)
        m_batch.storeHashed(chunk.hash, bytes, true);
    return written;
}

void PackWriter::abandon()
{
    const std::lock_guard lock(m_mutex);
    m_abandoned = true;
    m_turn.notify_all();
}

bool PackWriter::usable(const ContentHash& pack, qint64 end)
{
    auto seen = m_seen.find(pack);
    if (seen == m_seen.end()) {
        // Opened once for every chunk of it this file relies on, and touched as an object found
        // stored is: a collection keeps it for another grace period.
        qint64 size = m_store.packFoundAtLeast(pack, 0);
        const QByteArray path = nativePath(m_store.packPathFor(pack));
        if (size >= 0 && ::utimensat(AT_FDCWD, path.constData(), nullptr, AT_SYMLINK_NOFOLLOW) != 0)
            size = -1;
        if (size >= 0)
            m_batch.keepName(pack, size, true);
        seen = m_seen.insert(pack, size);
    }
    if (seen.value() >= end)
        return true;
    // Said once per pack and file: the chunks a list names there are stored again.
    if (!m_lost.contains(pack)) {
        m_lost.insert(pack);
        qWarning("A pack is missing, shorter than a chunk's end or marked damaged; its chunks are stored again: %s",
                 qUtf8Printable(m_store.packPathFor(pack)));
    }
    return false;
}

qint32 PackWriter::indexOf(const ContentHash& pack)
{
    const qsizetype index = m_packs.indexOf(pack);
    if (index >= 0)
        return qint32(index);
    m_packs.append(pack);
    return qint32(m_packs.size() - 1);
}

void PackWriter::append(ChunkList::Chunk& chunk, const QByteArray& bytes)
{
    if (!m_open) {
        const QString folder = chunk_pack::folder(m_store.folder());
        m_open.emplace(m_store.createTemporaryIn(folder, content_store::shardTemporaryPrefix + m_store.temporaryName()));
        m_packs.append(ContentHash()); // named once closed
        m_openIndex = qint32(m_packs.size() - 1);
        m_written = 0;
        m_index.clear();
    }
    writeAll(m_open->fd.get(), bytes.constData(), size_t(bytes.size()), m_store.folder());
    chunk.pack = m_openIndex;
    chunk.offset = m_written;
    m_index.append(reinterpret_cast<const char*>(chunk.hash.data().data()), ContentHash::byteCount);
    append64(m_index, quint64(m_written));
    append32(m_index, quint32(chunk.size));
    m_written += chunk.size;
    if (m_written >= chunking::packSize)
        close();
}

void PackWriter::close()
{
    if (!m_open)
        return;
    QByteArray tail = m_index;
    tail.append(packMagic, 4);
    append32(tail, 1);
    append32(tail, quint32(m_index.size() / chunk_pack::indexEntrySize));
    append32(tail, quint32(m_index.size()));
    writeAll(m_open->fd.get(), tail.constData(), size_t(tail.size()), m_store.folder());
    const ContentHash name = hashBytes(m_index);
    m_packs[m_openIndex] = name;
    Closed closed{std::move(*m_open), name, m_written + tail.size(), {}};
    m_open.reset();
    // On a share the flush waits for the server's disk: it overlaps the writing of the next pack.
    // Its result is kept for handOver(): Linux reports a page that failed to be written back once
    // per file, so the batch's flush of the same file would then succeed with that page lost.
    // Without a thread for it, the batch's flush is the only one.
    const int fd = closed.temporary.fd.get();
    try {
        closed.flushed = std::async(std::launch::async, [fd, path = closed.temporary.path] {
            if (fault_injection::fails(fault_injection::Point::backgroundFlush, path))
                return EIO;
            while (::fsync(fd) != 0) {
                if (errno != EINTR)
                    return errno;
            }
            return 0;
        });
    } catch (const std::system_error&) {
    }
    m_closed.push_back(std::move(closed));
    // Two at most in flight: the batch bounds the descriptors the others hold.
    while (m_closed.size() > 2)
        handOver();
}

void PackWriter::handOver()
{
    Closed& closed = m_closed.front();
    const bool flushing = closed.flushed.valid();
    const int error = flushing ? closed.flushed.get() : 0;
    if (error != 0) {
        // The pack may have lost bytes on their way to the disk: the change fails before anything
        // names it, and its temporary file goes.
        const QString path = closed.temporary.path;
        m_closed.erase(m_closed.begin());
        throw StorageError::fromErrno(error, path, QStringLiteral("fsync"));
    }
    // Flushed whole: the batch moves it to its place without flushing it again (on a share, the
    // server's one process for this client would wait for its disk once more per pack).
    m_batch.add(std::move(closed.temporary), {closed.name, closed.size}, false, true, flushing);
    m_closed.erase(m_closed.begin());
}

QList<ContentHash> PackWriter::finish()
{
    const std::lock_guard lock(m_mutex);
    close();
    while (!m_closed.empty())
        handOver();
    return m_packs;
}

} // namespace vantrel
