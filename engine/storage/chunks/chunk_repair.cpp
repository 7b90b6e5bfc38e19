// Putting back for the team what a packed copy-out found the share lacking, from the file it just
// wrote: a pack its list names whole is written again under its name, byte for byte, so that
// every list naming it reads it again (also on clients that don't look chunks up by hash); any
// other chunk it had to take elsewhere is stored as a loose object by its hash, where every
// copy-out looks for it.

#include "engine/storage/atomic_file.h"
#include "engine/storage/chunks/chunk_fetch.h"
#include "engine/storage/chunks/chunk_lookup.h"
#include "engine/storage/chunks/chunk_pack.h"
#include "engine/storage/collection/damage_marks.h"
#include "engine/storage/content_store_temporary.h"
#include "engine/storage/storage_error.h"

#include <algorithm>
#include <sys/stat.h>

namespace vantrel {

using namespace posix;
using chunk_fetch::logRepairFailure;

namespace {

// The chunk at `position` of the file written, checked against its hash.
QByteArray chunkOfFile(int file, qint64 position, const ChunkList::Chunk& chunk, const QString& path)
{
    QByteArray bytes(chunk.size, Qt::Uninitialized);
    if (chunk_lookup::readAt(file, bytes.data(), chunk.size, position, path) != chunk.size
        || hashBytes(bytes) != chunk.hash)
        throw StorageError::corrupt(path, QStringLiteral("The file changed since it was written."));
    return bytes;
}

} // namespace

void ContentStore::repairPacks(const PackedCopy& copy, const QString& destination) const noexcept
{
    try {
        const ChunkList& list = copy.list;
        QSet<qsizetype> failed;
        QSet<qsizetype> foundLoose;
        QSet<qint32> unseen;
        QSet<qint32> lacking;
        {
            const std::lock_guard lock(copy.mutex);
            failed = copy.failed;
            foundLoose = copy.foundLoose;
            unseen = copy.unseen;
            lacking = copy.damaged | copy.unseen;
        }
        for (const qsizetype index : failed)
            lacking.insert(list.chunks.at(index).pack);
        QList<qint64> positions;
        positions.reserve(list.chunks.size());
        qint64 position = 0;
        for (const ChunkList::Chunk& chunk : list.chunks) {
            positions.append(position);
            position += chunk.size;
        }
        struct stat status {};
        const UniqueFd file = openRegularFile(destination, status, destination);
        QSet<ContentHash> stored;
        for (const qint32 pack : std::as_const(lacking)) {
            try {
                if (rebuildPack(list, pack, positions, file.get(), destination))
                    continue;
            } catch (const StorageError& error) {
                logRepairFailure("put back into its pack", error);
                if (error.kind() == StorageError::Kind::io)
                    return; // the share fails: nothing more is tried
            }
            // Of a pack read from the share, the chunks it lacked; of one not read, all.
            for (qsizetype index = 0; index < list.chunks.size(); ++index) {
                const ChunkList::Chunk& chunk = list.chunks.at(index);
                if (chunk.pack != pack || foundLoose.contains(index) || stored.contains(chunk.hash)
                    || !(unseen.contains(pack) || failed.contains(index)))
                    continue;
                try {
                    // Only the share changes.
                    const_cast<ContentStore*>(this)->storeBytes(
                        chunkOfFile(file.get(), positions.at(index), chunk, destination));
                    damage_marks::clear(pathFor(chunk.hash));
                    stored.insert(chunk.hash);
                } catch (const StorageError& error) {
                    logRepairFailure("stored again", error);
                    if (error.kind() == StorageError::Kind::io)
                        return;
                }
            }
        }
    } catch (const StorageError& error) {
        logRepairFailure("stored again", error);
    } catch (...) {
        // Only allocation can fail: the next copy-out that meets the loss tries again.
    }
}

bool ContentStore::rebuildPack(const ChunkList& list, qint32 pack, const QList<qint64>& positions, int file,
                               const QString& destination) const
{
    // The list's chunks in that pack, by offset: the pack is known whole only when they follow
    // each other from its start and make up the index it is named after.
    QList<qsizetype> order;
    for (qsizetype index = 0; index < list.chunks.size(); ++index)
        if (list.chunks.at(index).pack == pack)
            order.append(index);
    std::stable_sort(order.begin(), order.end(), [&](qsizetype left, qsizetype right) {
        return list.chunks.at(left).offset < list.chunks.at(right).offset;
    });
    QList<chunk_lookup::Entry> entries;
    QList<qsizetype> sources;
    qint64 end = 0;
    for (const qsizetype index : std::as_const(order)) {
        const ChunkList::Chunk& chunk = list.chunks.at(index);
        if (!entries.isEmpty() && chunk.offset == entries.last().offset) {
            // A chunk the file holds twice, named at one place.
            if (chunk.hash != entries.last().hash || chunk.size != entries.last().size)
                return false;
            continue;
        }
        if (chunk.offset != end)
            return false;
        entries.append({chunk.hash, chunk.offset, chunk.size});
        sources.append(index);
        end += chunk.size;
    }
    const QByteArray index = chunk_lookup::indexOf(entries);
    const ContentHash name = list.packs.at(pack);
    if (entries.isEmpty() || hashBytes(index) != name)
        return false;

    // Streamed chunk by chunk from the file written, each checked again, through a temporary
    // file beside the packs' shards, as a writer writes one.
    ContentStore* const store = const_cast<ContentStore*>(this); // only the share changes
    Temporary temporary =
        store->createTemporaryIn(chunk_pack::folder(m_folder), content_store::shardTemporaryPrefix + temporaryName());
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QByteArray bytes =
            chunkOfFile(file, positions.at(sources.at(i)), list.chunks.at(sources.at(i)), destination);
        writeAll(temporary.fd.get(), bytes.constData(), size_t(bytes.size()), m_folder);
    }
    const QByteArray tail = chunk_lookup::tailOf(index);
    writeAll(temporary.fd.get(), tail.constData(), size_t(tail.size()), m_folder);
    syncFile(temporary.fd.get(), m_folder);
    temporary.fd.close(m_folder);
    // Over whatever is there: nothing, a copy cut short or damaged, or the same bytes a teammate
    // put back meanwhile.
    const QString target = packPathFor(name);
    store->claimFolder(parentPath(target));
    renameFile(temporary.path, target, m_folder, heldOpenBound::retriedByPoll);
    temporary.release();
    fsyncDirectory(parentPath(target));
    damage_marks::clear(target);
    qInfo("A pack was put back from the file a copy-out wrote: %s", qUtf8Printable(target));
    return true;
}

} // namespace vantrel
