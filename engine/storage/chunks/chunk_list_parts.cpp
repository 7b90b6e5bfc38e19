// Lists stored in parts (list format 3): cutting a packed list into parts where its chunks' hashes
// say, and reading one back whole.

#include "engine/storage/chunks/chunk_list.h"

#include "engine/storage/chunks/chunker.h"
#include "engine/storage/content_store.h"
#include "engine/storage/parallel_jobs.h"
#include "engine/storage/read_limits.h"
#include "engine/storage/storage_error.h"

#include <QHash>
#include <QtEndian>

#include <cstring>
#include <vector>

namespace vantrel {

namespace {

// The same magic opens every chunk list; only the format word after it sets a list in parts apart
// from one stored whole.
constexpr char magic[4] = {'V', 'C', 'H', 'L'};
constexpr quint32 partedFormatVersion = 3;

// The first four bytes of the hash, read as a little-endian number. encodeInParts() cuts where
// this is a multiple of the wanted part length, so whether a part ends after a chunk depends on
// that chunk's hash alone.
quint32 leadingWord(const ContentHash& hash)
{
    return qFromLittleEndian<quint32>(hash.data().data());
}

ContentHash hashAt(const uchar* at)
{
    // Callers point into an entry holding at least ContentHash::byteCount bytes, exactly the
    // length taken here.
    return *ContentHash::fromBytes(QByteArrayView(reinterpret_cast<const char*>(at), ContentHash::byteCount));
}

} // namespace

bool operator==(const ChunkList& a, const ChunkList& b)
{
    if (a.chunks.size() != b.chunks.size() || a.packed() != b.packed())
        return false;
    for (qsizetype i = 0; i < a.chunks.size(); ++i) {
        const ChunkList::Chunk& one = a.chunks.at(i);
        const ChunkList::Chunk& other = b.chunks.at(i);
        if (one.hash != other.hash || one.size != other.size || one.offset != other.offset)
            return false;
        // Pack indexes are local to each list (readParts() renumbers them into one table), so the
        // packs' names are compared rather than the indexes.
        if (a.packed() && a.packs.value(one.pack) != b.packs.value(other.pack))
            return false;
    }
    return true;
}

ChunkList::Encoded ChunkList::encodeInParts(qsizetype partChunks) const
{
    Encoded encoded;
    QList<qsizetype> ends;
    if (partChunks > 0 && packed()) {
        // With partChunks 16: least is 4 and most is 128. A hash-chosen cut at the third chunk of
        // a part is passed over; one at the fourth ends the part; a run of 128 chunks without such
        // a hash ends there anyway.
        const qsizetype least = std::max<qsizetype>(1, partChunks / 4);
        const qsizetype most = partChunks * 8;
        qsizetype start = 0;
        for (qsizetype i = 0; i < chunks.size(); ++i) {
            const qsizetype held = i + 1 - start;
            // The last chunk always closes the final part, so a non-empty packed list gets at
            // least one end, and the last end is chunks.size().
            if (i + 1 == chunks.size() || held >= most
                || (held >= least && leadingWord(chunks.at(i).hash) % quint32(partChunks) == 0)) {
                ends.append(i + 1);
                start = i + 1;
            }
        }
    }
    // No ends (not packed, partChunks 0, no chunks) or a single end gives format 1 or 2. A format
    // 3 list therefore always has two parts or more.
    if (ends.size() <= 1) {
        encoded.list = encode();
        return encoded;
    }
    QByteArray& top = encoded.list;
    // The exact size of the top list: 24 header bytes, then 40 per part.
    top.reserve(qsizetype(partedHeaderSize + partEntrySize * ends.size()));
    top.append(magic, 4);
    little_endian::append32(top, partedFormatVersion);
    little_endian::append64(top, quint64(totalSize()));
    little_endian::append32(top, quint32(chunks.size()));
    little_endian::append32(top, quint32(ends.size()));
    qsizetype start = 0;
    for (const qsizetype end : std::as_const(ends)) {
        // Each part names only the packs its own chunks lie in.
        ChunkList part;
        // Maps the whole list's pack index to this part's own, in order of first use. Chunks in
        // packs 5, 2, 5 name two packs, numbered 0 and 1 in the part.
        QHash<qint32, qint32> packIndex;
        for (qsizetype i = start; i < end; ++i) {
            Chunk chunk = chunks.at(i);
            auto found = packIndex.constFind(chunk.pack);
            if (found == packIndex.constEnd()) {
                found = packIndex.insert(chunk.pack, qint32(part.packs.size()));
                part.packs.append(packs.at(chunk.pack));
            }
            chunk.pack = *found;
            part.chunks.append(chunk);
        }
        // Each part is a format 2 list, since its chunks lie in packs. The SHA-256 of these bytes
        // is the part's name, and the caller stores partBytes[i] under parts[i].hash.
        QByteArray bytes = part.encode();
        const ContentHash hash = hashBytes(bytes);
        top.append(reinterpret_cast<const char*>(hash.data().data()), ContentHash::byteCount);
        // The chunk count and byte size let readParts() bound each part before reading it.
        little_endian::append32(top, quint32(end - start));
        little_endian::append32(top, quint32(bytes.size()));
        encoded.parts.append({hash, bytes.size()});
        encoded.partBytes.append(std::move(bytes));
        start = end;
    }
    return encoded;
}

bool ChunkList::isParted(QByteArrayView bytes)
{
    // Only the first eight bytes are looked at. readParts() uses this to turn away a part that is
    // itself in parts.
    return bytes.size() >= 8 && std::memcmp(bytes.data(), magic, 4) == 0
           && qFromLittleEndian<quint32>(bytes.data() + 4) == partedFormatVersion;
}

ChunkList ChunkList::readParts(const ContentStore& store, QByteArrayView bytes, qint64 fileSize, const QString& path)
{
    const auto fail = [&](const QString& why) { return StorageError::corrupt(path, why); };
    if (bytes.size() < partedHeaderSize)
        throw fail(QStringLiteral("It is not a list of chunks."));
    const auto* data = reinterpret_cast<const uchar*>(bytes.data());
    const auto size = qFromLittleEndian<quint64>(data + 8);
    const quint32 count = qFromLittleEndian<quint32>(data + 16);
    const quint32 partCount = qFromLittleEndian<quint32>(data + 20);
    // The part entries must fill exactly the bytes after the header. There must be at least one
    // part, and no more parts than chunks, since a part holds at least one chunk.
    if (qint64(partCount) * partEntrySize != bytes.size() - partedHeaderSize || partCount == 0 || partCount > count)
        throw fail(QStringLiteral("The list claims %1 parts in %2 bytes.").arg(partCount).arg(bytes.size()));
    if (fileSize < 0 || size != quint64(fileSize))
        throw fail(QStringLiteral("The list is of %1 bytes, its file of %2.").arg(size).arg(fileSize));
    // No more chunks than the file has room for, nor than a list stored whole may hold: what the
    // parts are read into is bounded as a whole list is.
    if (qint64(count) > fileSize / chunking::minSize + 1 || qint64(count) * packedEntrySize > readLimits::chunkList)
        throw fail(QStringLiteral("The list claims %1 chunks.").arg(count));
    struct Claimed {
        ContentHash hash;
        quint32 chunks = 0;
        qint64 size = 0;
    };
    std::vector<Claimed> claimed(partCount);
    qint64 chunksClaimed = 0;
    for (quint32 i = 0; i < partCount; ++i) {
        const uchar* at = data + partedHeaderSize + partEntrySize * i;
        Claimed& part = claimed[i];
        part.hash = hashAt(at);
        part.chunks = qFromLittleEndian<quint32>(at + ContentHash::byteCount);
        part.size = qFromLittleEndian<quint32>(at + ContentHash::byteCount + 4);
        const qint64 chunksIn = part.chunks;
        // A format 2 part names at least one pack and at most one per chunk. Three chunks thus
        // need 24 + 32 + 144 = 200 to 24 + 80 × 3 = 264 bytes.
        if (chunksIn == 0 || part.size < packedHeaderSize + packNameSize + packedEntrySize * chunksIn
            || part.size > packedHeaderSize + (packNameSize + packedEntrySize) * chunksIn
            || part.size > readLimits::chunkList)
            throw fail(QStringLiteral("Part %1 claims %2 chunks in %3 bytes.").arg(i).arg(part.chunks).arg(part.size));
        chunksClaimed += chunksIn;
    }
    // The parts' counts must add up to the header's count. This bounds what is read into parts,
    // since the count was checked against the limits above.
    if (chunksClaimed != count)
        throw fail(QStringLiteral("The parts claim %1 chunks, the list %2.").arg(chunksClaimed).arg(count));

    // Side by side: on a share each read waits for the network.
    std::vector<ChunkList> parts(partCount);
    // Each job writes only its own slot of `parts`, so the jobs share nothing they change.
    runInParallel(qsizetype(partCount),
                  [&](qsizetype index) {
                      const Claimed& part = claimed[size_t(index)];
                      const QString partPath = store.pathFor(part.hash);
                      // Read within the claimed size. A shorter result, or a part that is itself
                      // in parts, is taken as damage below.
                      const QByteArray partBytes = store.readBytes(part.hash, part.size);
                      if (partBytes.size() != part.size || isParted(partBytes))
                          throw StorageError::corrupt(partPath, QStringLiteral("It is not the part its list claims."));
                      // Its own size is in its header; the sum is checked against the file's below.
                      const qint64 partFileSize =
                          qint64(qFromLittleEndian<quint64>(partBytes.constData() + 8) & 0x7fffffffffffffff);
                      // decode() needs the size its chunks must sum to. Here that comes from the
                      // part's own header: the mask keeps it non-negative, and the min keeps one
                      // part from claiming more than the whole file. The sum over all parts is
                      // checked at the end.
                      ChunkList list = decode(partBytes, std::min(partFileSize, fileSize), partPath);
                      // A part must be format 2 and hold exactly the chunks its entry claims.
                      if (!list.packed() || list.chunks.size() != qsizetype(part.chunks))
                          throw StorageError::corrupt(partPath, QStringLiteral("It is not the part its list claims."));
                      parts[size_t(index)] = std::move(list);
                      return qint64(0);
                  },
                  0, {});

    ChunkList list;
    list.chunks.reserve(count);
    QHash<ContentHash, qint32> packIndex;
    qint64 total = 0;
    for (quint32 i = 0; i < partCount; ++i) {
        const ChunkList& part = parts[i];
        // A part's last chunk may be short only when it is the file's last.
        if (i + 1 < partCount && part.chunks.last().size < chunking::minSize)
            throw fail(QStringLiteral("Part %1 ends with a chunk of %2 bytes.").arg(i).arg(part.chunks.last().size));
        total += part.totalSize();
        // Stops early once the sizes pass the file's. The check after the loop then throws.
        if (total > fileSize)
            break;
        // Each chunk is copied and renumbered into the whole list's pack table, which lists each
        // pack name once, in order of first use.
        for (Chunk chunk : part.chunks) {
            const ContentHash& pack = part.packs.at(chunk.pack);
            auto found = packIndex.constFind(pack);
            if (found == packIndex.constEnd()) {
                found = packIndex.insert(pack, qint32(list.packs.size()));
                list.packs.append(pack);
            }
            chunk.pack = *found;
            list.chunks.append(chunk);
        }
        // Recorded in order, so the list read back names the parts it came from.
        list.parts.append({claimed[i].hash, claimed[i].size});
    }
    if (total != fileSize)
        throw fail(QStringLiteral("The chunks add up to %1 bytes, the file holds %2.").arg(total).arg(fileSize));
    return list;
}

} // namespace vantrel
