// Copying a chunked content out of the store: its chunks fetched a few at a time, in parallel,
// from the chunk source or the store, and written in order, each checked, then the whole.

#include "engine/storage/atomic_file.h"
#include "engine/storage/chunks/chunk_fetch.h"
#include "engine/storage/chunks/chunk_pack.h"
#include "engine/storage/chunks/chunker.h"
#include "engine/storage/collection/damage_marks.h"
#include "engine/storage/content_store.h"
#include "engine/storage/content_store_temporary.h"
#include "engine/storage/chunks/ordered_hasher.h"
#include "engine/storage/parallel_jobs.h"
#include "engine/storage/storage_error.h"

#include <QScopeGuard>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vantrel {

using namespace posix;

namespace chunk_fetch {

void fetchInOrder(qsizetype count, const std::function<QByteArray(qsizetype)>& fetch,
                  const std::function<void(qsizetype, QByteArray&)>& consume, qsizetype window,
                  std::counting_semaphore<>* bound, const std::function<void(qsizetype, QByteArray&)>& ahead)
{
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::optional<QByteArray>> ready(static_cast<size_t>(window));
    qsizetype next = 0;
    qsizetype consumed = 0;
    bool stop = false;
    std::exception_ptr failure;
    qsizetype holding = 0; // slots of the indexes taken and not yet consumed
    qsizetype awaited = -1; // the index consume() waits for, if it waits
    const auto work = [&] {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return stop || next >= count || next < consumed + window; });
            if (stop || next >= count)
                return;
            if (bound && !bound->try_acquire()) {
                // Held by other fetches: waited for without the lock, and looking at `stop` now
                // and then, then the index to take looked at again.
                lock.unlock();
                const bool taken = bound->try_acquire_for(std::chrono::milliseconds(50));
                lock.lock();
                if (!taken)
                    continue;
                if (stop || next >= count || next >= consumed + window) {
                    bound->release();
                    continue;
                }
            }
            if (bound)
                ++holding;
            const qsizetype index = next++;
            lock.unlock();
            std::optional<QByteArray> bytes;
            std::exception_ptr error;
            try {
                bytes = fetch(index);
                if (ahead) {
                    bool idle = false;
                    {
                        const std::lock_guard guard(mutex);
                        idle = !stop && awaited != index && (next >= count || next >= consumed + window);
                    }
                    if (idle)
                        ahead(index, *bytes);
                }
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            if (error) {
                if (!failure)
                    failure = error;
                stop = true;
            } else {
                ready[size_t(index % window)] = std::move(bytes);
            }
            changed.notify_all();
        }
    };
    std::vector<std::thread> threads;
    const auto end = [&] {
        {
            const std::lock_guard lock(mutex);
            stop = true;
            changed.notify_all();
        }
        for (std::thread& thread : threads)
            thread.join();
        if (bound && holding > 0)
            bound->release(holding);
        holding = 0;
    };
    const qsizetype threadCount = std::min<qsizetype>({qsizetype(storageWorkerCount()), window, count});
    try {
        for (qsizetype i = 0; i < threadCount; ++i)
            threads.emplace_back(work);
        for (qsizetype index = 0; index < count; ++index) {
            QByteArray bytes;
            {
                std::unique_lock lock(mutex);
                auto& slot = ready[size_t(index % window)];
                awaited = index;
                changed.wait(lock, [&] { return slot.has_value() || failure; });
                awaited = -1;
                if (!slot)
                    std::rethrow_exception(failure);
                bytes = std::move(*slot);
                slot.reset();
                consumed = index + 1;
                changed.notify_all();
            }
            consume(index, bytes);
            if (bound) {
                {
                    const std::lock_guard lock(mutex);
                    --holding;
                }
                bound->release();
            }
        }
    } catch (...) {
        end();
        throw;
    }
    end();
}

QByteArray SpanPool::take()
{
    const std::lock_guard lock(m_mutex);
    if (m_spare.empty())
        return {};
    QByteArray buffer = std::move(m_spare.back());
    m_spare.pop_back();
    return buffer;
}

void SpanPool::give(QByteArray&& buffer)
{
    const std::lock_guard lock(m_mutex);
    if (m_users > 0)
        m_spare.push_back(std::move(buffer));
}

SpanPool::Use::Use(SpanPool& pool) : m_pool(pool)
{
    const std::lock_guard lock(m_pool.m_mutex);
    ++m_pool.m_users;
}

SpanPool::Use::~Use()
{
    std::vector<QByteArray> spare;
    {
        const std::lock_guard lock(m_pool.m_mutex);
        if (--m_pool.m_users == 0)
            spare.swap(m_pool.m_spare);
    }
}

namespace {

std::atomic<int> loggedRepairs{0};

} // namespace

void logRepairFailure(const char* what, const StorageError& error)
{
    const int count = ++loggedRepairs;
    if (count <= 8)
        qWarning("A chunk could not be %s: %s", what, qUtf8Printable(error.debugDescription()));
}

} // namespace chunk_fetch

using chunk_fetch::logRepairFailure;

namespace {

// A chunk found missing is looked for once more after this pause before the copy-out reports
// it: a client of the release before moves a chunk it read damaged aside for a moment, reads it
// there once more and puts it back when intact.
constexpr auto missingPause = std::chrono::milliseconds(100);

} // namespace

void ContentStore::setChunkSource(std::shared_ptr<ChunkSource> source)
{
    const std::lock_guard lock(m_sourceMutex);
    m_chunkSource = std::move(source);
}

std::shared_ptr<ChunkSource> ContentStore::chunkSource() const
{
    const std::lock_guard lock(m_sourceMutex);
    return m_chunkSource;
}

QByteArray ContentStore::readChunk(const ChunkList::Chunk& chunk, ChunkSource* local) const
{
    if (local) {
        // Checked once: here, unless the source checked it as it read it.
        std::optional<QByteArray> bytes = local->take(chunk.hash, chunk.size);
        if (bytes && bytes->size() == chunk.size && (local->checksTaken() || hashBytes(*bytes) == chunk.hash)) {
            // The share is not read for it: what the share lost (a restore, a sync tool, a damaged
            // copy a teammate's copy-out set aside) is stored again from here.
            try {
                if (m_writable && !foundAtSize(chunk.hash, chunk.size))
                    const_cast<ContentStore*>(this)->storeBytes(*bytes); // only the share changes
            } catch (const StorageError& error) {
                logRepairFailure("stored again", error);
            }
            return std::move(*bytes);
        }
    }
    // Never more than the list says it holds, which is within the bound of a chunk; read again
    // (damage_marks::readTwice()), within the bound of any chunk, so that one the list gives the
    // wrong size is told from a damaged one (its size is checked below). A chunk still damaged is
    // marked, never moved: every version naming it keeps finding it, and writers store it again.
    const QString path = pathFor(chunk.hash);
    const auto read = [&](bool again) { return readBytes(chunk.hash, again ? chunking::maxSize : chunk.size); };
    QByteArray bytes;
    try {
        bytes = damage_marks::readTwice(path, m_writable, read);
    } catch (const StorageError& error) {
        if (error.kind() != StorageError::Kind::notFound)
            throw;
        std::this_thread::sleep_for(missingPause);
        bytes = damage_marks::readTwice(path, m_writable, read);
    }
    if (bytes.size() != chunk.size)
        throw StorageError::corrupt(
            pathFor(chunk.hash),
            QStringLiteral("The chunk holds %1 bytes instead of %2.").arg(bytes.size()).arg(chunk.size));
    if (local)
        local->keep(chunk.hash, bytes);
    return bytes;
}

void ContentStore::copyOut(const Stored& content, const QString& destination, bool executable, bool synchronize) const
{
    if (!content.chunks) {
        copyOut(content.hash, content.size, destination, executable, synchronize);
        return;
    }
    // Read and checked before the destination is made: a damaged list writes nothing.
    const ChunkList list = ChunkList::read(*this, *content.chunks, content.size);
    if (list.packed()) {
        copyOutPacked(content, list, destination, executable, synchronize);
        return;
    }
    const std::shared_ptr<ChunkSource> local = chunkSource();
    // Among this store's own: a share that hangs holds up no other team bundle's copies.
    std::counting_semaphore<>& running = m_chunkBounds->runningCopies;
    running.acquire();
    const auto release = qScopeGuard([&running] { running.release(); });
    content_store::writeDestination(destination, executable, synchronize, [&](int target) {
        OrderedHasher whole; // beside the writing
        chunk_fetch::fetchInOrder(
            list.chunks.size(), [&](qsizetype index) { return readChunk(list.chunks.at(index), local.get()); },
            [&](qsizetype, const QByteArray& bytes) {
                whole.add(bytes);
                writeAll(target, bytes.constData(), size_t(bytes.size()), destination);
            });
        const ContentHash found = whole.finish();
        if (found != content.hash)
            throw StorageError::corrupt(destination, QStringLiteral("The chunks listed in %1 make up SHA-256 %2.")
                                                         .arg(pathFor(*content.chunks), found.toHex()));
    });
}

bool ContentStore::storedAtSize(const ContentHash& hash, qint64 size) const
{
    struct stat status {};
    const QString path = pathFor(hash);
    openRegularFile(path, status, path);
    // One a copy-out found damaged is not relied on unread: whoever has its bytes stores it again.
    return status.st_size == size && !damage_marks::marked(path);
}

bool ContentStore::foundAtSize(const ContentHash& hash, qint64 size) const
{
    try {
        return storedAtSize(hash, size);
    } catch (const StorageError& error) {
        // Nothing there, or something else than a file (notRegularFile is corrupt).
        if (error.kind() == StorageError::Kind::notFound || error.kind() == StorageError::Kind::corrupt)
            return false;
        throw;
    }
}

bool ContentStore::holds(const Stored& content) const
{
    if (!content.chunks)
        return storedAtSize(content.hash, content.size);
    std::optional<PackEnds> known = packEndsOf(*content.chunks);
    if (known) {
        // Read or stored whole by this process before: the list is looked for by name only.
        if (!std::all_of(known->lists.cbegin(), known->lists.cend(),
                         [&](const auto& list) { return storedAtSize(list.first, list.second); }))
            return false;
    } else {
        const ChunkList list = ChunkList::read(*this, *content.chunks, content.size);
        if (!list.packed())
            return std::all_of(list.chunks.cbegin(), list.chunks.cend(),
                               [&](const ChunkList::Chunk& chunk) { return storedAtSize(chunk.hash, chunk.size); });
        known = notePackEnds(*content.chunks, list);
    }
    return std::all_of(known->ends.cbegin(), known->ends.cend(),
                       [&](const auto& pack) { return packFoundAtLeast(pack.first, pack.second) >= 0; });
}

std::vector<char> ContentStore::holdsEach(const QList<Stored>& contents) const
{
    const auto missingOrDamaged = [](const StorageError& error) {
        return error.kind() == StorageError::Kind::notFound || error.kind() == StorageError::Kind::corrupt;
    };
    // First what each content needs: files of their size (the content, or its list and, in
    // format 3, its chunks) and packs reaching as far as its chunks.
    struct Needs {
        bool listRead = true;
        QList<std::pair<ContentHash, qint64>> files;
        QList<std::pair<ContentHash, qint64>> packs;
    };
    std::vector<Needs> needs(size_t(contents.size()));
    runInParallel(
        contents.size(),
        [&](qsizetype index) {
            const Stored& content = contents.at(index);
            Needs& need = needs[size_t(index)];
            if (!content.chunks) {
                need.files.append({content.hash, content.size});
                return qint64(0);
            }
            if (const auto known = packEndsOf(*content.chunks)) {
                // Read or stored whole by this process before: the list is looked for by name only.
                need.files = known->lists;
                need.packs = known->ends;
                return qint64(0);
            }
            try {
                const ChunkList list = ChunkList::read(*this, *content.chunks, content.size);
                if (list.packed()) {
                    // Its parts were read with it.
                    need.packs = notePackEnds(*content.chunks, list).ends;
                } else {
                    for (const ChunkList::Chunk& chunk : list.chunks)
                        need.files.append({chunk.hash, chunk.size});
                }
            } catch (const StorageError& error) {
                if (!missingOrDamaged(error))
                    throw;
                need.listRead = false;
            }
            return qint64(0);
        },
        0, {});

    // Then each file and pack once: a file found at its size or not, a pack's size (-1: missing,
    // or marked damaged).
    QHash<std::pair<ContentHash, qint64>, bool> files;
    QHash<ContentHash, qint64> packs;
    for (const Needs& need : needs) {
        for (const auto& file : need.files)
            files.insert(file, false);
        for (const auto& pack : need.packs)
            packs.insert(pack.first, -1);
    }
    const QList<std::pair<ContentHash, qint64>> fileList = files.keys();
    const QList<ContentHash> packList = packs.keys();
    std::vector<qint64> found(size_t(fileList.size() + packList.size()), -1);
    runInParallel(
        qsizetype(found.size()),
        [&](qsizetype index) {
            if (index < fileList.size()) {
                const auto& [hash, size] = fileList.at(index);
                found[size_t(index)] = foundAtSize(hash, size) ? size : -1;
            } else {
                found[size_t(index)] = packFoundAtLeast(packList.at(index - fileList.size()), 0);
            }
            return qint64(0);
        },
        0, {});
    for (qsizetype index = 0; index < fileList.size(); ++index)
        files[fileList.at(index)] = found[size_t(index)] >= 0;
    for (qsizetype index = 0; index < packList.size(); ++index)
        packs[packList.at(index)] = found[size_t(fileList.size() + index)];

    std::vector<char> held(needs.size(), 0);
    for (size_t index = 0; index < needs.size(); ++index) {
        const Needs& need = needs[index];
        held[index] = need.listRead
                      && std::all_of(need.files.cbegin(), need.files.cend(),
                                     [&](const auto& file) { return files.value(file); })
                      && std::all_of(need.packs.cbegin(), need.packs.cend(), [&](const auto& pack) {
                             const qint64 size = packs.value(pack.first, -1);
                             return size >= 0 && size >= pack.second;
                         });
    }
    return held;
}

} // namespace vantrel
