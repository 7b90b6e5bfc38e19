/*
 * Remembers, per absolute path, a file's stat state, content hash and recording time in a map
 * guarded by one mutex, and persists the map as a versioned QDataStream file. load() parses
 * outside the lock and swaps the result in whole; save() serializes under the lock and writes the
 * file after releasing it. unchangedHash() combines lookup(), sameState() and settled() so a
 * caller can skip rereading a file.
 */
#include "engine/storage/statcache.h"

#include "engine/storage/atomic_file.h"
#include "engine/storage/read_limits.h"

#include <QDataStream>
#include <QIODevice>
#include <QMutexLocker>

#include <algorithm>
#include <sys/stat.h>
#include <vector>

namespace vantrel {

namespace {

constexpr quint32 magic = 0x56545343; // "VTSC"
constexpr quint32 formatVersion = 2;
constexpr quint32 formatWithoutFineTimes = 1; // read: its records settle as coarse ones

qint64 nanoseconds(const timespec& time)
{
    // Example: tv_sec 3 and tv_nsec 500 give 3000000500.
    return qint64(time.tv_sec) * 1000000000 + time.tv_nsec;
}

} // namespace

StatCache::Entry StatCache::Entry::fromStat(const struct ::stat& status)
{
    Entry entry;
    entry.size = status.st_size;
    entry.modifiedNs = nanoseconds(status.st_mtim);
    entry.changedNs = nanoseconds(status.st_ctim);
    entry.inode = status.st_ino;
    entry.device = status.st_dev;
    return entry;
}

bool StatCache::Entry::settled() const
{
    // Fine times measure from the later of modification and change: recorded at 10.20 s with mtime
    // 10.05 s and ctime 10.08 s leaves 120 ms, which settles; coarse records ignore ctime and need
    // 2 s. A negative gap, from a clock behind the file's times, never settles.
    if (fineTimes)
        return recordedNs - std::max(modifiedNs, changedNs) >= fineSettleTimeNs;
    return recordedNs - modifiedNs >= settleTimeNs;
}

bool StatCache::Entry::sameState(const Entry& other) const
{
    // Hash, recordedNs and fineTimes are left out, so a fresh fromStat() entry compares equal to a
    // recorded one.
    return size == other.size && modifiedNs == other.modifiedNs && changedNs == other.changedNs && inode == other.inode
           && device == other.device;
}

StatCache::StatCache(QString filePath) : m_filePath(std::move(filePath)) {}

void StatCache::load()
{
    QByteArray data;
    try {
        data = readWholeFile(m_filePath, readLimits::statCache);
    } catch (const StorageError&) {
        // An unreadable or oversized file leaves data empty; the header read then fails and the
        // cache starts empty.
        data.clear();
    }
    QHash<QString, Entry> entries;
    QDataStream stream(data);
    stream.setVersion(QDataStream::Qt_6_4);
    quint32 fileMagic = 0;
    quint32 version = 0;
    qint64 count = 0;
    stream >> fileMagic >> version >> count;
    // Count is bounded by capacity before reserve(), so a damaged count can't request a huge
    // allocation.
    if (stream.status() == QDataStream::Ok && fileMagic == magic
        && (version == formatVersion || version == formatWithoutFineTimes) && count >= 0
        && count <= capacity) {
        entries.reserve(count);
        for (qint64 i = 0; i < count && stream.status() == QDataStream::Ok; ++i) {
            QString path;
            Entry entry;
            QByteArray hash;
            stream >> path >> entry.size >> entry.modifiedNs >> entry.changedNs >> entry.inode >> entry.device >> hash
                >> entry.recordedNs;
            // Version 1 records have no fineTimes field; it stays false and settled() applies the
            // coarse rule.
            if (version == formatVersion)
                stream >> entry.fineTimes;
            const auto parsed = ContentHash::fromBytes(hash);
            if (!parsed) {
                // One malformed hash marks the stream corrupt, which discards every entry below.
                stream.setStatus(QDataStream::ReadCorruptData);
                break;
            }
            entry.hash = *parsed;
            entries.insert(path, entry);
        }
        // Trailing bytes or any read error drop all entries, so a partly parsed file never loads.
        if (stream.status() != QDataStream::Ok || !stream.atEnd())
            entries.clear();
    }
    QMutexLocker locker(&m_mutex);
    m_entries = std::move(entries);
}

void StatCache::save() const
{
    QByteArray data;
    {
        QMutexLocker locker(&m_mutex);
        // Iterators stay valid only because the lock is held until serialization ends.
        std::vector<QHash<QString, Entry>::const_iterator> kept;
        kept.reserve(static_cast<size_t>(m_entries.size()));
        for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it)
            kept.push_back(it);
        if (kept.size() > static_cast<size_t>(capacity)) {
            // Partitioning on descending recordedNs keeps the capacity newest records; ties are
            // broken arbitrarily and the kept order is unsorted.
            std::nth_element(kept.begin(), kept.begin() + capacity, kept.end(),
                             [](const auto& a, const auto& b) { return a->recordedNs > b->recordedNs; });
            kept.resize(static_cast<size_t>(capacity));
        }
        QDataStream stream(&data, QIODevice::WriteOnly);
        stream.setVersion(QDataStream::Qt_6_4);
        // Always written in the current format, so a version 1 file is upgraded on its next save.
        stream << magic << formatVersion << qint64(kept.size());
        for (const auto& it : kept) {
            const Entry& entry = it.value();
            stream << it.key() << entry.size << entry.modifiedNs << entry.changedNs << entry.inode << entry.device
                   << entry.hash.bytes() << entry.recordedNs << entry.fineTimes;
        }
    }
    // The directory and file are written after the lock is released, so lookups and records are
    // not blocked by disk I/O.
    ensureDirectory(posix::parentPath(m_filePath));
    writeFileAtomically(m_filePath, data, Durability::replaceable); // a lost cache is only a slower next snapshot
}

std::optional<StatCache::Entry> StatCache::lookup(const QString& absolutePath) const
{
    QMutexLocker locker(&m_mutex);
    const auto it = m_entries.constFind(absolutePath);
    if (it == m_entries.cend())
        return std::nullopt;
    return *it;
}

void StatCache::record(const QString& absolutePath, const Entry& entry)
{
    QMutexLocker locker(&m_mutex);
    m_entries.insert(absolutePath, entry);
}

void StatCache::forget(const QString& absolutePath)
{
    QMutexLocker locker(&m_mutex);
    m_entries.remove(absolutePath);
}

qsizetype StatCache::size() const
{
    QMutexLocker locker(&m_mutex);
    return m_entries.size();
}

std::optional<ContentHash> StatCache::unchangedHash(const QString& absolutePath, const Entry& current) const
{
    const auto recorded = lookup(absolutePath);
    // All three must hold: a known path, an identical state, and a record made late enough to be
    // trusted.
    if (!recorded || !recorded->sameState(current) || !recorded->settled())
        return std::nullopt;
    return recorded->hash;
}

} // namespace vantrel
