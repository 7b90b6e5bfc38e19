// The chunk cache's writer: chunks handed over in memory, and chunks a store stored, read back
// from their file once the store is over.

#include "engine/storage/chunks/chunk_cache.h"

#include "engine/storage/atomic_file.h"
#include "engine/storage/chunks/chunk_lookup.h"
#include "engine/storage/storage_error.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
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

struct ChunkCache::LaterFile {
    QString path;
    posix::UniqueFd fd;
    std::shared_ptr<std::atomic<int>> held; // the files held open, counting this one when it is

    ~LaterFile()
    {
        if (fd.isOpen())
            --*held;
    }
};

void ChunkCache::keepFromFile(const QString& path, std::vector<InFile> chunks)
{
    auto file = std::make_shared<LaterFile>();
    file->path = path;
    file->held = m_heldFiles;
    if (m_heldFiles->fetch_add(1) < heldFiles) {
        const QByteArray native = QFile::encodeName(path);
        int fd;
        do {
            fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        file->fd = posix::UniqueFd(fd);
    }
    if (!file->fd.isOpen())
        --*m_heldFiles;
    const std::lock_guard lock(m_mutex);
    for (const InFile& chunk : chunks) {
        if (qsizetype(m_later.size()) >= laterBound)
            break;
        if (chunk.size <= largestEntry) {
            m_later.emplace_back(file, chunk);
            m_laterByHash.insert(chunk.hash, m_later.back());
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
    Later later = std::move(m_later.front());
    m_later.pop_front();
    m_laterByHash.remove(later.second.hash);
    m_readingLater = true;
    lock.unlock();
    writeFromFile(later);
    later = {}; // the file let go of without the lock held
    lock.lock();
    m_readingLater = false;
    if (m_later.empty())
        m_hurry = false;
    m_queueChanged.notify_all();
}

void ChunkCache::writeFromFile(const Later& later)
{
    if (const std::optional<QByteArray> bytes = readFromFile(later))
        write(later.second.hash, *bytes);
}

std::optional<QByteArray> ChunkCache::readFromFile(const Later& later)
{
    const InFile& chunk = later.second;
    QByteArray bytes(chunk.size, Qt::Uninitialized);
    if (later.first->fd.isOpen()) {
        try {
            if (chunk_lookup::readAt(later.first->fd.get(), bytes.data(), chunk.size, chunk.offset, later.first->path)
                != chunk.size)
                return std::nullopt;
        } catch (const StorageError&) {
            return std::nullopt;
        }
    } else {
        QFile file(later.first->path);
        if (!file.open(QIODevice::ReadOnly) || !file.seek(chunk.offset))
            return std::nullopt; // gone since it was stored: the share still holds the chunk
        bytes = file.read(chunk.size);
    }
    // The file may have changed since: only the bytes the store stored are kept.
    if (bytes.size() != chunk.size || hashBytes(bytes) != chunk.hash)
        return std::nullopt;
    return bytes;
}

std::optional<ChunkCache::Later> ChunkCache::waitingLater(const ContentHash& hash, qint64 size)
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_laterByHash.constFind(hash);
    if (found == m_laterByHash.constEnd() || found->second.size != size)
        return std::nullopt;
    return *found;
}

} // namespace vantrel
