// The chunk cache's writer: chunks handed over in memory, and chunks a store stored, read back
// from their file once the store is over.

#include "engine/storage/chunks/chunk_cache.h"

#include <QFile>

#include <sys/syscall.h>
#include <unistd.h>

namespace vantrel {

namespace {

// The calling thread's reads wait for every other reader of the disk (the kernel's idle class):
// what the cache reads back is never worth delaying the user's work.
void setIdleIoPriority()
{
    constexpr int whoThread = 1; // IOPRIO_WHO_PROCESS: with 0, the calling thread
    constexpr int idleClass = 3; // IOPRIO_CLASS_IDLE
    constexpr int classShift = 13;
    ::syscall(SYS_ioprio_set, whoThread, 0, idleClass << classShift);
}

} // namespace

void ChunkCache::keepFromFile(const QString& path, std::vector<InFile> chunks)
{
    const std::lock_guard lock(m_mutex);
    for (const InFile& chunk : chunks) {
        if (qsizetype(m_later.size()) >= laterBound)
            break;
        if (chunk.size <= largestEntry) {
            m_later.emplace_back(path, chunk);
            m_laterByHash.insert(chunk.hash, {path, chunk});
        }
    }
    m_laterFrom = std::chrono::steady_clock::now() + laterDelay;
    m_queueChanged.notify_all();
}

void ChunkCache::writeLoop()
{
    setIdleIoPriority();
    std::unique_lock lock(m_mutex);
    while (true) {
        const auto ready = [this] { return !m_queue.empty() || m_stopping || laterDue(); };
        if (m_later.empty())
            m_queueChanged.wait(lock, ready);
        else
            m_queueChanged.wait_until(lock, m_laterFrom, ready);
        // What still waits is dropped: closing never waits for a cache.
        if (m_stopping)
            break;
        if (m_queue.empty()) {
            if (laterDue())
                writeLater(lock);
            continue;
        }
        const ContentHash hash = m_queue.front();
        m_queue.pop_front();
        const QByteArray bytes = m_queued.value(hash);
        lock.unlock();
        write(hash, bytes);
        lock.lock();
        m_queued.remove(hash);
        m_queuedBytes -= bytes.size();
        m_queueChanged.notify_all();
    }
}


// Reads one chunk waiting in m_later (the lock held on entry and on return, not meanwhile).
void ChunkCache::writeLater(std::unique_lock<std::mutex>& lock)
{
    const auto [path, chunk] = m_later.front();
    m_later.pop_front();
    m_laterByHash.remove(chunk.hash);
    m_readingLater = true;
    lock.unlock();
    writeFromFile(path, chunk);
    lock.lock();
    m_readingLater = false;
    if (m_later.empty())
        m_hurry = false;
    m_queueChanged.notify_all();
}

void ChunkCache::writeFromFile(const QString& path, const InFile& chunk)
{
    if (const std::optional<QByteArray> bytes = readFromFile(path, chunk))
        write(chunk.hash, *bytes);
}

std::optional<QByteArray> ChunkCache::readFromFile(const QString& path, const InFile& chunk)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(chunk.offset))
        return std::nullopt; // gone since it was stored: the share still holds the chunk
    QByteArray bytes = file.read(chunk.size);
    // The file may have changed since: only the bytes the store stored are kept.
    if (bytes.size() != chunk.size || hashBytes(bytes) != chunk.hash)
        return std::nullopt;
    return bytes;
}

std::optional<std::pair<QString, ChunkSource::InFile>> ChunkCache::waitingLater(const ContentHash& hash, qint64 size)
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_laterByHash.constFind(hash);
    if (found == m_laterByHash.constEnd() || found->second.size != size)
        return std::nullopt;
    return *found;
}

} // namespace vantrel
