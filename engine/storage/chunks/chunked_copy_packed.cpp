// Copying a packed content out of the store: consecutive chunks of a pack read with one request,
// a few spans ahead of the writing, each chunk checked once by the thread that writes; a chunk its
// pack can't give found by its hash elsewhere, and what the share lacked put back once the file is
// written.

#include "engine/storage/atomic_file.h"
#include "engine/storage/chunks/chunk_fetch.h"
#include "engine/storage/chunks/chunk_lookup.h"
#include "engine/storage/chunks/chunk_pack.h"
#include "engine/storage/collection/damage_marks.h"
#include "engine/storage/content_store.h"
#include "engine/storage/content_store_temporary.h"
#include "engine/storage/fault_injection.h"
#include "engine/storage/storage_error.h"

#include <QHash>
#include <QScopeGuard>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <vector>

namespace vantrel {

using namespace posix;

namespace {

// The packs one copy-out reads, each opened once (no link followed, nothing blocking). One that
// is missing or not a regular file is noted so, with the failure, for its chunks to be looked
// for elsewhere; a share that fails throws.
class OpenPacks {
public:
    struct Opened {
        std::shared_ptr<UniqueFd> fd;
        std::optional<StorageError> failure;
    };

    OpenPacks(const ContentStore& store, const ChunkList& list) : m_store(store), m_list(list) {}

    Opened open(qint32 index)
    {
        {
            const std::lock_guard lock(m_mutex);
            if (const auto found = m_open.constFind(index); found != m_open.constEnd())
                return *found;
        }
        const QString path = m_store.packPathFor(m_list.packs.at(index));
        Opened opened;
        try {
            struct stat status {};
            opened.fd = std::make_shared<UniqueFd>(openRegularFile(path, status, path));
        } catch (const StorageError& error) {
            if (error.kind() != StorageError::Kind::notFound && error.kind() != StorageError::Kind::corrupt)
                throw;
            opened.failure = error;
        }
        const std::lock_guard lock(m_mutex);
        return *m_open.insert(index, std::move(opened));
    }

private:
    const ContentStore& m_store;
    const ChunkList& m_list;
    std::mutex m_mutex;
    QHash<qint32, Opened> m_open;
};

// How a copy-out reads its packs: consecutive chunks of one pack with one request of at most
// `bytes` (or one chunk), each span fetched by a thread of its own, `ahead` of the one being
// written, within the store's bound on spans held (ChunkBounds). The next pack is read while the
// end of this one is written.
struct Reading {
    qint64 bytes;
    qsizetype ahead;
};
// On a share every request waits for the network, and a chunk averages some 600 KiB. Two large
// requests keep an sshfs mount busy (one alone, or two of 1 MiB, read a fifth to a half slower
// than cp); more requests read the pack out of order, and a share that serves one request at a
// time (smbnetfs) then reads more slowly than it does for cp.
constexpr Reading onShare{4 << 20, 2};
// From this computer's disk the reads wait little and the checks are the work: smaller spans,
// more of them checked at once, each still in the processor's cache when it is written (spans of
// 4 MiB, two ahead, made a package's check-out a sixth slower).
constexpr Reading onDisk{1 << 20, 4};

struct Span {
    qsizetype first = 0; // chunks first .. end - 1 of the list
    qsizetype end = 0;
};

QList<Span> spansOf(const ChunkList& list, qint64 spanBytes)
{
    QList<Span> spans;
    qint64 spanned = 0;
    for (qsizetype index = 0; index < list.chunks.size(); ++index) {
        const ChunkList::Chunk& chunk = list.chunks.at(index);
        if (!spans.isEmpty()) {
            const ChunkList::Chunk& last = list.chunks.at(index - 1);
            if (last.pack == chunk.pack && last.offset + last.size == chunk.offset
                && spanned + chunk.size <= spanBytes) {
                spans.last().end = index + 1;
                spanned += chunk.size;
                continue;
            }
        }
        spans.append({index, index + 1});
        spanned = chunk.size;
    }
    return spans;
}

} // namespace

void ContentStore::copyOutPacked(const Stored& content, const ChunkList& list, const QString& destination,
                                 bool executable, bool synchronize) const
{
    // The identity is the list's: checked before anything is read, so each chunk is checked once
    // and the whole file never.
    if (list.identity() != content.hash)
        throw StorageError::corrupt(pathFor(*content.chunks), QStringLiteral("The list is not one of this file."));
    notePlaces(list);
    notePackEnds(*content.chunks, list);
    const std::shared_ptr<ChunkSource> local = chunkSource();
    // What the share gave goes to the chunk source; a cache on this computer's disk reads it back
    // from the file written, later, so that the copy-out writes its bytes to the disk only once.
    StoredChunks fromShare(local);
    OpenPacks packs(*this, list);
    const bool fromDisk = m_chunkBounds->onThisComputer(m_folder);
    const Reading reading = fromDisk ? onDisk : onShare;
    const QList<Span> spans = spansOf(list, reading.bytes);
    PackedCopy copy(list);
    // Where the list's chunks in each pack end: a pack the share holds shorter lacks some.
    QList<qint64> ends(list.packs.size(), 0);
    for (const ChunkList::Chunk& chunk : list.chunks)
        ends[chunk.pack] = std::max(ends.at(chunk.pack), chunk.offset + chunk.size);

    // A chunk the chunk source gives is not read from the share, which may have lost it: its pack
    // is looked for there (opened by name, once per copy-out), for the repairs after the copy.
    const auto lookForPack = [&](qint32 pack) {
        if (!m_writable || !copy.firstLook(pack))
            return;
        try {
            if (packFoundAtLeast(list.packs.at(pack), ends.at(pack)) < 0)
                copy.noteUnseen(pack);
        } catch (const StorageError&) {
            // The share can't tell now: nothing is put back.
        }
    };
    // A chunk read from its pack that does not check out is read once more, by itself: a fault
    // of the read (a flaky mount, bad memory) is not the pack's. Only a second bad read marks the
    // pack damaged, so that no check-in relies on it unread any more.
    const auto readAgain = [&](int fd, const ChunkList::Chunk& chunk, char* into, const QString& path) {
        const qint64 read = chunk_lookup::readAt(fd, into, chunk.size, chunk.offset, path);
        fault_injection::corruptRead(fault_injection::Point::packRead, path, into, read);
        if (read == chunk.size && hashBytes(QByteArrayView(into, chunk.size)) == chunk.hash)
            return true;
        if (copy.noteDamaged(chunk.pack) && m_writable)
            damage_marks::mark(path);
        return false;
    };
    // A chunk its pack can't give is looked for by its hash; found nowhere, the copy-out fails as
    // its pack did (notFound for a missing pack, corrupt for a damaged one).
    const auto findElsewhere = [&](qsizetype index, char* into, const StorageError& failure) {
        const ChunkList::Chunk& chunk = list.chunks.at(index);
        const std::optional<FoundChunk> found = findChunk(chunk, list.packs.at(chunk.pack), copy);
        if (!found)
            throw failure;
        std::memcpy(into, found->bytes.constData(), size_t(chunk.size));
        copy.noteFound(index, found->loose);
    };
    const auto damaged = [](const QString& path, const ChunkList::Chunk& chunk) {
        return StorageError::corrupt(path,
                                     QStringLiteral("The chunk at %1 is damaged or cut short.").arg(chunk.offset));
    };
    // Per chunk of the list, each written by the one thread that fetches its span and read by
    // the writing thread once the span is handed over: whether the chunk source gave it, and
    // whether it was read from its pack and is still to be checked against its hash.
    std::vector<char> given(size_t(list.chunks.size()), false);
    std::vector<char> unchecked(size_t(list.chunks.size()), false);
    chunk_fetch::SpanPool& buffers = fromDisk ? m_chunkBounds->spansOnDisk : m_chunkBounds->spansOnShare;
    const chunk_fetch::SpanPool::Use inUse(buffers);
    // A span's bytes: each chunk from the chunk source when it has it, the others read from the
    // pack, one request for each run of them.
    const auto fetch = [&](qsizetype spanIndex) {
        const Span span = spans.at(spanIndex);
        const qint64 start = list.chunks.at(span.first).offset;
        const ChunkList::Chunk& lastChunk = list.chunks.at(span.end - 1);
        const qint64 size = lastChunk.offset + lastChunk.size - start;
        QByteArray bytes = buffers.take();
        bytes.reserve(std::max(size, reading.bytes));
        bytes.resize(size);
        if (local) {
            for (qsizetype index = span.first; index < span.end; ++index) {
                const ChunkList::Chunk& chunk = list.chunks.at(index);
                std::optional<QByteArray> taken = local->take(chunk.hash, chunk.size);
                if (taken && taken->size() == chunk.size && (local->checksTaken() || hashBytes(*taken) == chunk.hash)) {
                    std::memcpy(bytes.data() + (chunk.offset - start), taken->constData(), size_t(chunk.size));
                    given[size_t(index)] = true;
                    lookForPack(chunk.pack);
                }
            }
        }
        const qint32 packIndex = list.chunks.at(span.first).pack;
        const QString path = packPathFor(list.packs.at(packIndex));
        for (qsizetype index = span.first; index < span.end;) {
            if (given[size_t(index)]) {
                ++index;
                continue;
            }
            qsizetype runEnd = index + 1;
            while (runEnd < span.end && !given[size_t(runEnd)])
                ++runEnd;
            const qint64 from = list.chunks.at(index).offset;
            const ChunkList::Chunk& runLast = list.chunks.at(runEnd - 1);
            const qint64 wanted = runLast.offset + runLast.size - from;
            const OpenPacks::Opened pack = packs.open(packIndex);
            qint64 read = 0;
            if (pack.fd) {
                read = chunk_lookup::readAt(pack.fd->get(), bytes.data() + (from - start), wanted, from, path);
                fault_injection::corruptRead(fault_injection::Point::packRead, path, bytes.data() + (from - start),
                                             read);
            }
            for (; index < runEnd; ++index) {
                const ChunkList::Chunk& chunk = list.chunks.at(index);
                char* into = bytes.data() + (chunk.offset - start);
                if (!pack.fd)
                    findElsewhere(index, into, *pack.failure);
                else if (chunk.offset + chunk.size <= from + read)
                    unchecked[size_t(index)] = true;
                else if (!readAgain(pack.fd->get(), chunk, into, path))
                    findElsewhere(index, into, damaged(path, chunk));
            }
        }
        return bytes;
    };
    // A span's chunks read whole from their pack are checked against their hashes, each once: by
    // the writing thread, which otherwise waits for the reads, so that a reading thread asks the
    // share for its next span as soon as the bytes are in; from this computer's disk also by the
    // reading thread, when it could fetch nothing more yet and the writing thread is busy (on
    // smbnetfs that held up the spans the writing thread was about to wait for). A bad one is
    // read again, else found elsewhere, before it is written.
    const auto check = [&](qsizetype spanIndex, QByteArray& bytes) {
        const Span span = spans.at(spanIndex);
        const qint64 start = list.chunks.at(span.first).offset;
        for (qsizetype index = span.first; index < span.end; ++index) {
            if (!unchecked[size_t(index)])
                continue;
            const ChunkList::Chunk& chunk = list.chunks.at(index);
            char* into = bytes.data() + (chunk.offset - start);
            if (hashBytes(QByteArrayView(into, chunk.size)) != chunk.hash) {
                const QString path = packPathFor(list.packs.at(chunk.pack));
                if (!readAgain(packs.open(chunk.pack).fd->get(), chunk, into, path))
                    findElsewhere(index, into, damaged(path, chunk));
            }
            unchecked[size_t(index)] = false;
        }
    };
    const std::function<void(qsizetype, QByteArray&)> checkAhead = check;
    {
        std::counting_semaphore<>& running = m_chunkBounds->runningCopies;
        running.acquire();
        const auto release = qScopeGuard([&running] { running.release(); });
        content_store::writeDestination(destination, executable, synchronize, [&](int target) {
            chunk_fetch::fetchInOrder(
                spans.size(), fetch,
                [&](qsizetype spanIndex, QByteArray& bytes) {
                    check(spanIndex, bytes);
                    const Span span = spans.at(spanIndex);
                    const qint64 start = list.chunks.at(span.first).offset;
                    for (qsizetype index = span.first; index < span.end && local; ++index) {
                        const ChunkList::Chunk& chunk = list.chunks.at(index);
                        if (!given[size_t(index)])
                            fromShare.stored(index, chunk.hash,
                                             QByteArrayView(bytes.constData() + (chunk.offset - start), chunk.size));
                    }
                    writeAll(target, bytes.constData(), size_t(bytes.size()), destination);
                    buffers.give(std::move(bytes));
                },
                reading.ahead, &buffers.bound(), fromDisk ? checkAhead : nullptr);
        });
    }
    fromShare.finish(destination, list.chunks);
    // Written whole, every chunk checked: what the share lacked is put back from the file.
    if (m_writable && copy.needsRepair())
        repairPacks(copy, destination);
}

} // namespace vantrel
