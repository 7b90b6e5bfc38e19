// The list of a chunked content's chunks: what a folder tree's file entry names when the file is
// stored in chunks (see engine/README.md, "Chunked contents").
#pragma once

#include "engine/storage/content_hash.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

namespace vantrel {

class ContentStore;

// Appending the fields of the store's binary formats (chunk lists, packs).
namespace little_endian {
void append32(QByteArray& out, quint32 value);
void append64(QByteArray& out, quint64 value);
} // namespace little_endian

// Binary, little-endian: the magic "VCHL", the format (u32), the file's size (u64), the number
// of chunks (u32). Format 1 then holds per chunk its SHA-256 (32 bytes) and size (u32). Format 2
// (chunks in packs, see chunk_pack.h) holds the number of packs (u32) and their names (32 bytes
// each), then per chunk its SHA-256, size (u32), pack (u32, an index into the names) and offset
// in the pack (u64). The list is stored as a content of its own, by the SHA-256 of these bytes.
//
// Format 3 (bundles of format 5) stores a long list in parts, so that a version that changed a
// few chunks of a large file stores a part or two and a short list instead of a whole new list:
// the header of format 1, the number of parts (u32), then per part its SHA-256 (32 bytes), its
// number of chunks (u32) and its size in bytes (u32). Each part is a list in format 2 of its own
// run of chunks (its size the sum of theirs), stored as a content of its own. A part ends after a
// chunk whose hash says so (see encodeInParts()), so that an edit leaves the parts around it as
// they were.
struct ChunkList {
    struct Chunk {
        ContentHash hash;
        qint64 size = 0;
        // In format 2: where it lies (`pack` an index into `packs`); -1 in format 1.
        qint32 pack = -1;
        qint64 offset = 0;
        friend bool operator==(const Chunk&, const Chunk&) = default;
    };

    static constexpr qint64 headerSize = 20;
    static constexpr qint64 entrySize = 36;
    static constexpr qint64 packedHeaderSize = 24;
    static constexpr qint64 packNameSize = 32;
    static constexpr qint64 packedEntrySize = 48;
    static constexpr qint64 partedHeaderSize = 24;
    static constexpr qint64 partEntrySize = 40;

    // A part of a list stored in parts, by the hash and size of its stored bytes.
    struct Part {
        ContentHash hash;
        qint64 size = 0;
    };

    QList<Chunk> chunks;
    // The packs the chunks lie in: empty in format 1.
    QList<ContentHash> packs;
    // The parts the list was read from or stored in (format 3); empty otherwise.
    QList<Part> parts;

    qint64 totalSize() const;
    bool packed() const { return !packs.isEmpty(); }
    // Format 2 when the chunks lie in packs, else format 1.
    QByteArray encode() const;
    // The list in format 1, whatever the chunks' places: its SHA-256 is a packed file's identity,
    // the same wherever its chunks lie, found without hashing the file a second time.
    QByteArray identityBytes() const;
    ContentHash identity() const;
    // The bytes a packed list is stored in, when its parts are to hold about `partChunks`
    // chunks: a part ends after a chunk whose hash's first four bytes (little-endian) are a
    // multiple of `partChunks`, once it holds a quarter of that, and at eight times that at the
    // latest. A list that makes one part, or one not packed, or `partChunks` 0: encode() alone.
    struct Encoded {
        QByteArray list;
        QList<Part> parts;
        QList<QByteArray> partBytes;
    };
    Encoded encodeInParts(qsizetype partChunks) const;
    // The list in `bytes`, which must be one of a file of `fileSize` bytes: every field checked
    // against the bounds (readLimits::chunkList; every chunk but the last chunking::minSize to
    // chunking::maxSize, as the chunker cuts them; in format 2 every pack index within the names
    // and every chunk within chunking::largestPack) and the sizes adding up to `fileSize` before
    // anything is kept. Throws StorageError corrupt naming `path` otherwise. A list in parts is
    // read with read() only.
    static ChunkList decode(QByteArrayView bytes, qint64 fileSize, const QString& path);
    // The list stored under `hash` for a file of `fileSize` bytes, read within its bound and
    // checked against its hash. A list that is missing is notFound, one that is damaged corrupt,
    // one that can't be read as the share fails (io): the tree naming it can't be written out.
    // A list in parts is read with its parts (side by side), each checked as a list of its own
    // run of chunks, and given as one list, `parts` naming them.
    static ChunkList read(const ContentStore& store, const ContentHash& hash, qint64 fileSize);

    // The same chunks in the same places, however stored.
    friend bool operator==(const ChunkList& a, const ChunkList& b);

private:
    static bool isParted(QByteArrayView bytes);
    static ChunkList readParts(const ContentStore& store, QByteArrayView bytes, qint64 fileSize, const QString& path);
};

} // namespace vantrel
