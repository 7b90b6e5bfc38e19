// Finding a chunk of a packed content by its hash when the place its list names fails it (its
// pack lost, cut short or damaged), and what one copy-out found of its packs, so that it can put
// back for the team what it had to find elsewhere (see engine/README.md, "Chunked contents").
#pragma once

#include "engine/storage/chunks/chunk_list.h"
#include "engine/storage/content_store.h"

#include <QByteArray>
#include <QList>
#include <QMultiHash>
#include <QSet>

#include <chrono>
#include <mutex>
#include <optional>

namespace vantrel {

namespace chunk_lookup {

// Reads up to `size` bytes at `offset`: fewer only at the end of the file.
qint64 readAt(int fd, char* into, qint64 size, qint64 offset, const QString& path);

// One chunk of a pack, as its index gives it.
struct Entry {
    ContentHash hash;
    qint64 offset = 0;
    qint64 size = 0;
};

// The index of the pack named `name`, read from `fd`, a regular file of `fileSize` bytes, with
// one request: none when the file is not that pack (a footer of another magic or format, counts
// that don't match the index's length, an index or a chunk beyond the file or beyond the largest
// pack the writer makes, or an index whose SHA-256 is not the name). Throws StorageError when
// the file can't be read.
std::optional<QList<Entry>> readIndex(int fd, qint64 fileSize, const ContentHash& name, const QString& path);
// The index of a pack holding `entries` at their offsets, in the pack's format.
QByteArray indexOf(const QList<Entry>& entries);
// What follows the chunks in a pack with that index: the index and the footer.
QByteArray tailOf(const QByteArray& index);

} // namespace chunk_lookup

// Where the store's packs hold each chunk, as their own indexes say: built by listing the packs
// and reading each one's index, at most once per copy-out that misses a chunk in it, and kept
// for the next copy-outs. Bounded: past `mostPlaces` only the chunks of the list being copied
// out are kept.
struct ContentStore::PackIndex {
    static constexpr qsizetype mostPlaces = 1 << 18; // some 20 MiB, the chunks of some 150 GiB
    static constexpr qsizetype mostPacks = 1 << 18;

    struct Place {
        qint32 pack = 0; // in `packs`
        qint64 size = 0;
        qint64 offset = 0;
    };

    std::mutex rebuilding; // one rebuild at a time; the others wait for it and use it
    std::mutex mutex;      // guards what follows
    QList<ContentHash> packs;
    QMultiHash<ContentHash, Place> places;
    std::chrono::steady_clock::time_point built{}; // when the last rebuild began listing
};

// What one packed copy-out found of the packs its list names, from the threads that fetch its
// chunks: the repairs after it (ContentStore::repairPacks()) put back what the share lacked.
struct ContentStore::PackedCopy {
    explicit PackedCopy(const ChunkList& list) : list(list), began(std::chrono::steady_clock::now()) {}

    const ChunkList& list;
    const std::chrono::steady_clock::time_point began;

    // Chunk `index` of the list was not had at its place, but by its hash (a loose object when
    // `loose`).
    void noteFound(qsizetype index, bool loose)
    {
        const std::lock_guard lock(mutex);
        failed.insert(index);
        if (loose)
            foundLoose.insert(index);
    }
    // Whether pack `pack` was not found damaged before in this copy-out; it is now.
    bool noteDamaged(qint32 pack)
    {
        const std::lock_guard lock(mutex);
        const qsizetype before = damaged.size();
        damaged.insert(pack);
        return damaged.size() > before;
    }
    // Whether the share was not asked yet for pack `pack`, whose chunks the chunk source gives.
    bool firstLook(qint32 pack)
    {
        const std::lock_guard lock(mutex);
        const qsizetype before = looked.size();
        looked.insert(pack);
        return looked.size() > before;
    }
    // The share lacks pack `pack` as the list names it (missing, short or marked), and none of
    // its chunks were read from it: all of them are put back.
    void noteUnseen(qint32 pack)
    {
        const std::lock_guard lock(mutex);
        unseen.insert(pack);
    }
    bool needsRepair() const
    {
        const std::lock_guard lock(mutex);
        return !failed.isEmpty() || !damaged.isEmpty() || !unseen.isEmpty();
    }

    mutable std::mutex mutex;
    QSet<qsizetype> failed;
    QSet<qsizetype> foundLoose;
    QSet<qint32> damaged;
    QSet<qint32> looked;
    QSet<qint32> unseen;
};

} // namespace vantrel
