// Storing a large file in chunks: read once, cut where its bytes say, each chunk hashed and, when
// new, stored on a worker thread while the reading goes on.

#include "engine/storage/chunks/chunk_pack.h"
#include "engine/storage/chunks/chunker.h"
#include "engine/storage/content_store.h"
#include "engine/storage/content_store_temporary.h"
#include "engine/storage/parallel_for.h"
#include "engine/storage/chunks/ordered_hasher.h"
#include "engine/storage/parallel_jobs.h"
#include "engine/storage/storage_error.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <semaphore>
#include <thread>
#include <vector>

namespace vantrel {

using namespace posix;

namespace {

// Read at once, and cut on several threads; the next blocks are asked of the disk meanwhile. A
// file being stored holds about three blocks at once (the one read into, and those its chunks
// being hashed and written lie in): with reads of 4 MiB, an import of many files on 8
// processors peaked at 45-51 MiB, with 3 MiB at 43-47, as fast.
constexpr qsizetype readSize = 3 << 20;
// Asked of the disk ahead of the block being cut: with one block ahead, a disk that reads 2 GB/s
// waited for the reading often enough to make a check-in of 2 GiB a sixth slower than a cold read
// of the file where enough processors hash it.
constexpr qsizetype readAhead = 16 << 20;

// Asks the kernel for the bytes ahead of the reading on a thread of its own. Asking is not free:
// the kernel allocates the pages and queues their reads before it returns, which held up a
// check-in's reading thread for 0.3 s of 2 GiB, time in which no block was read or cut.
class ReadingAhead {
public:
    explicit ReadingAhead(int source) : m_source(source), m_thread([this] { run(); }) {}
    ~ReadingAhead()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_ending = true;
        }
        m_changed.notify_one();
        m_thread.join();
    }
    ReadingAhead(const ReadingAhead&) = delete;
    ReadingAhead& operator=(const ReadingAhead&) = delete;

    // The file is wanted up to `end`; returns at once.
    void upTo(qint64 end)
    {
        {
            const std::lock_guard lock(m_mutex);
            if (end <= m_wanted)
                return;
            m_wanted = end;
        }
        m_changed.notify_one();
    }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [&] { return m_ending || m_wanted > m_asked; });
            if (m_ending)
                return;
            const qint64 from = m_asked;
            const qint64 to = m_wanted;
            lock.unlock();
            // Advice only: a file that can't take it is read as it comes.
            ::posix_fadvise(m_source, off_t(from), off_t(to - from), POSIX_FADV_WILLNEED);
            lock.lock();
            m_asked = to;
        }
    }

    const int m_source;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    qint64 m_wanted = 0;
    qint64 m_asked = 0;
    bool m_ending = false;
    std::thread m_thread; // last: started once the rest is ready
};

// Hands chunks to a few threads, holding at most a few more in memory than there are threads:
// reading waits while they are all busy (a slow share then paces the reading). Each chunk also
// takes one of `held`, shared by every file its store stores at once.
class ChunkWorkers {
public:
    using Work = std::function<void(qsizetype, ChunkList::Chunk&, const QByteArray&)>;

    ChunkWorkers(std::counting_semaphore<>& held, Work work)
        : m_work(std::move(work)),
          m_held(held),
          m_limit(storageWorkerCount() + 2)
    {
        m_pool.setMaxThreadCount(storageWorkerCount());
    }
    ~ChunkWorkers() { m_pool.waitForDone(); }

    void add(QByteArray bytes)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_running < m_limit || m_failure; });
        if (m_failure)
            std::rethrow_exception(m_failure);
        lock.unlock();
        // Not while holding the lock: this file's workers need it to end and give slots back.
        m_held.acquire();
        lock.lock();
        const qsizetype index = qsizetype(m_chunks.size());
        m_chunks.push_back({{}, bytes.size()});
        ChunkList::Chunk* chunk = &m_chunks.back(); // a deque keeps it where it is
        ++m_running;
        lock.unlock();
        // Started in order, so taken by the pool in order: a chunk waiting for the ones before
        // it (PackWriter::place()) never waits for one without a thread.
        m_pool.start([this, index, chunk, bytes = std::move(bytes)] {
            std::exception_ptr failure;
            try {
                m_work(index, *chunk, bytes);
            } catch (...) {
                failure = std::current_exception();
            }
            m_held.release();
            const std::lock_guard lock(m_mutex);
            if (failure && !m_failure)
                m_failure = failure;
            --m_running;
            m_changed.notify_all();
        });
    }

    // Every chunk, in order, once all are done.
    QList<ChunkList::Chunk> finish()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_running == 0; });
        if (m_failure)
            std::rethrow_exception(m_failure);
        return QList<ChunkList::Chunk>(m_chunks.begin(), m_chunks.end());
    }

private:
    const Work m_work;
    std::counting_semaphore<>& m_held;
    const int m_limit;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<ChunkList::Chunk> m_chunks;
    int m_running = 0;
    std::exception_ptr m_failure;
    QThreadPool m_pool; // last: waited for before the rest goes
};

StorageError tooManyChunks(const QString& path)
{
    return StorageError(StorageError::Kind::io, path,
                        QCoreApplication::translate("Engine", "“%1” is too large to be kept in a version.").arg(path));
}

// The blocks a file is read into. A chunk handed on is a part of its block, not a copy: it holds
// the block as a copy of it would (QByteArray's count), so the bytes go from the read to SHA-256
// and into a pack without being copied again, and stay valid however long a chunk is kept. A
// block is read into again once nothing holds a part of it: after the first few blocks, reading
// a file allocates nothing and touches no new page.
class ReadBlocks {
public:
    // A block nothing else holds, other than `busy`.
    QByteArray& next(const QByteArray* busy)
    {
        for (QByteArray& block : m_blocks) {
            if (&block != busy && block.isDetached()) {
                // The parts' last reads happened before the count fell to one.
                std::atomic_thread_fence(std::memory_order_acquire);
                return block;
            }
        }
        return m_blocks.emplace_back(blockSize, Qt::Uninitialized);
    }

    // `size` bytes of `block` from `offset` on, sharing its memory.
    static QByteArray part(QByteArray& block, qsizetype offset, qsizetype size)
    {
        QByteArray::DataPointer& whole = block.data_ptr();
        whole.d_ptr()->ref();
        return QByteArray(QByteArray::DataPointer(whole.d_ptr(), whole.data() + offset, size));
    }

    // Room for a read and for the start of a chunk carried from the block before (under maxSize):
    // a chunk that long leaves room to read 512 KiB; one under 1.5 MiB, as nearly all are, a
    // whole read.
    static constexpr qsizetype blockSize = readSize + (3 << 19);
    static_assert(blockSize - chunking::maxSize >= (512 << 10));

private:
    std::deque<QByteArray> m_blocks; // a deque keeps each where it is
};

// Reads up to `size` bytes of `source` from `offset` on into `buffer`, in pieces read side by
// side: one thread copying a whole block out of the page cache would hold up the cutting and
// hashing that wait for it, and a file not yet in memory is asked of the disk several pieces at
// once. How many bytes were read, in one run from the start: a piece cut short is where the file
// ends (one that changes meanwhile is found by checkUnchanged()).
size_t readAt(int source, char* buffer, size_t size, qint64 offset, const QString& path)
{
    constexpr size_t piece = 1 << 20;
    const qsizetype count = qsizetype((size + piece - 1) / piece);
    std::vector<ssize_t> got(static_cast<size_t>(count)); // each piece's bytes, or -errno
    parallelFor(count, 1, [&](qsizetype index) {
        const size_t from = size_t(index) * piece;
        const size_t wanted = std::min(piece, size - from);
        size_t done = 0;
        while (done < wanted) {
            const ssize_t read = ::pread(source, buffer + from + done, wanted - done, off_t(offset) + off_t(from + done));
            if (read < 0 && errno == EINTR)
                continue;
            if (read < 0) {
                got[size_t(index)] = -errno;
                return;
            }
            if (read == 0)
                break;
            done += size_t(read);
        }
        got[size_t(index)] = ssize_t(done);
    });
    size_t total = 0;
    for (qsizetype index = 0; index < count; ++index) {
        const ssize_t read = got[size_t(index)];
        if (read < 0)
            throw StorageError::fromErrno(int(-read), path, QStringLiteral("read"));
        total += size_t(read);
        if (size_t(read) < std::min(piece, size - size_t(index) * piece))
            break;
    }
    return total;
}

// Reads the file once, cutting it into chunks handed to `add` in order; its size. Each chunk is
// a part of the block it was read into: only the start of a chunk that goes on past a block's
// end is copied, to the start of the next block, so that every chunk lies in one block.
qint64 readInChunks(int source, const QString& path, const std::function<void(QByteArray)>& add)
{
    ReadBlocks blocks;
    ReadingAhead ahead(source);
    QByteArray* block = &blocks.next(nullptr);
    BlockChunker chunker;
    qsizetype carried = 0; // the current chunk's bytes so far, at the start of *block
    qint64 size = 0;
    for (;;) {
        char* const start = block->data();
        const size_t count =
            readAt(source, start + carried, size_t(std::min(readSize, ReadBlocks::blockSize - carried)), size, path);
        if (count == 0)
            break;
        size += qint64(count);
        // The kernel reads the next blocks while this one is cut and hashed.
        ahead.upTo(size + readAhead);
        qsizetype offset = 0;
        for (const qsizetype cut : chunker.cuts(QByteArrayView(start + carried, qsizetype(count)))) {
            add(ReadBlocks::part(*block, offset, carried + cut - offset));
            offset = carried + cut;
        }
        const qsizetype filled = carried + qsizetype(count);
        carried = filled - offset;
        // A block that is all one chunk so far is read on into (a chunk is shorter than its room).
        if (offset > 0) {
            QByteArray& following = blocks.next(block);
            std::memcpy(following.data(), start + offset, size_t(carried));
            block = &following;
        }
    }
    if (carried > 0)
        add(ReadBlocks::part(*block, 0, carried));
    return size;
}

} // namespace

ContentStore::Stored ContentStore::Batch::storeChunked(const QString& path, const KnownChunks& known)
{
    if (m_store.packsChunks())
        return storePacked(path, known);
    struct stat before {};
    const UniqueFd source = content_store::openSource(path, before);
    StoredChunks local(m_store.chunkSource());
    ChunkWorkers workers(m_store.m_chunkBounds->heldChunks, [&](qsizetype index, ChunkList::Chunk& chunk, const QByteArray& bytes) {
        chunk.hash = hashBytes(bytes);
        // What the base names is relied on once the share is seen to hold it, opened by name and
        // not read (an open per chunk, not a read of the whole file); one that is gone or cut
        // short (a restore, a sync tool, a damaged copy a copy-out set aside) is stored again
        // from these bytes.
        const bool named = known.chunks.contains(chunk.hash);
        if (named && m_store.foundAtSize(chunk.hash, bytes.size()))
            return;
        // Any other chunk the store holds is reused the same way, and touched: reading it back
        // to check it would cost a read of the share for every chunk it holds.
        if (named || !keepStoredChunk(chunk.hash, bytes.size()))
            storeHashed(chunk.hash, bytes, named);
        local.stored(index, chunk.hash, bytes);
    });

    OrderedHasher whole;
    const qint64 size = readInChunks(source.get(), path, [&](QByteArray chunk) {
        whole.add(chunk);
        workers.add(std::move(chunk));
    });
    content_store::checkUnchanged(source.get(), path, before, size);

    ChunkList list;
    list.chunks = workers.finish();
    const ContentHash listHash = storeList(path, list, known);
    local.finish(path, list.chunks);
    return {whole.finish(), size, listHash};
}

// One hash pass: each chunk is hashed once, on a worker, and the file's identity is its list's.
ContentStore::Stored ContentStore::Batch::storePacked(const QString& path, const KnownChunks& known)
{
    struct stat before {};
    const UniqueFd source = content_store::openSource(path, before);
    StoredChunks local(m_store.chunkSource());
    PackWriter packs(m_store, *this, known);
    ChunkWorkers workers(m_store.m_chunkBounds->heldChunks,
                         [&](qsizetype index, ChunkList::Chunk& chunk, const QByteArray& bytes) {
                             chunk.hash = hashBytes(bytes);
                             if (packs.place(index, chunk, bytes))
                                 local.stored(index, chunk.hash, bytes);
                         });
    qint64 size = 0;
    try {
        size = readInChunks(source.get(), path, [&](QByteArray chunk) { workers.add(std::move(chunk)); });
        content_store::checkUnchanged(source.get(), path, before, size);
    } catch (...) {
        packs.abandon();
        throw;
    }
    ChunkList list;
    list.chunks = workers.finish();
    list.packs = packs.finish();
    m_store.notePlaces(list);
    const ContentHash listHash = storeList(path, list, known);
    m_store.notePackEnds(listHash, list);
    local.finish(path, list.chunks);
    return {list.identity(), size, listHash};
}

// Each chunk hashed on a worker while the reading goes on, as when storing: a check-in looks
// at a file it stored a moment ago again this way (one saved in the same moment looks unchanged).
ContentStore::Stored ContentStore::identityInChunks(int source, const QString& path, const struct stat& before) const
{
    std::counting_semaphore<> held(ChunkBounds::storing);
    ChunkWorkers workers(held, [](qsizetype, ChunkList::Chunk& chunk, const QByteArray& bytes) { chunk.hash = hashBytes(bytes); });
    const qint64 size = readInChunks(source, path, [&](QByteArray chunk) { workers.add(std::move(chunk)); });
    content_store::checkUnchanged(source, path, before, size);
    ChunkList list;
    list.chunks = workers.finish();
    return {list.identity(), size, std::nullopt};
}

ContentHash ContentStore::Batch::storeList(const QString& path, ChunkList& list, const KnownChunks& known)
{
    ChunkList::Encoded encoded = list.encodeInParts(m_store.m_listPartChunks);
    // In parts, no more chunks than a list stored whole may hold, as readers refuse more.
    if (encoded.list.size() > readLimits::chunkList
        || (!encoded.parts.isEmpty() && qint64(list.chunks.size()) * ChunkList::packedEntrySize > readLimits::chunkList))
        throw tooManyChunks(path);
    // A part the base's list names is relied on once it is found at its size, as the list is:
    // an edit stores only the parts around it. Side by side: on a share each look is a round trip.
    runInParallel(
        encoded.parts.size(),
        [&](qsizetype index) {
            const ChunkList::Part& part = encoded.parts.at(index);
            if (!known.listParts.contains(part.hash))
                storeHashed(part.hash, encoded.partBytes.at(index));
            else if (!m_store.foundAtSize(part.hash, part.size))
                storeHashed(part.hash, encoded.partBytes.at(index), true);
            return qint64(0);
        },
        0, {});
    list.parts = std::move(encoded.parts);
    const ContentHash listHash = hashBytes(encoded.list);
    if (listHash != known.list)
        storeHashed(listHash, encoded.list);
    else if (!m_store.foundAtSize(listHash, encoded.list.size()))
        storeHashed(listHash, encoded.list, true);
    return listHash;
}

} // namespace vantrel
