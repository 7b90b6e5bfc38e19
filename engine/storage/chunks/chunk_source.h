// Where chunks of stored files may be found on this computer before the store is asked.
#pragma once

#include "engine/storage/chunks/chunk_list.h"
#include "engine/storage/content_hash.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace vantrel {

// A local place for chunks (a cache), consulted by every copy-out of a chunked content before
// the store on the share, and told of every chunk stored or read from the store. It is never
// needed for correctness: what take() gives is checked against the hash (by the source itself
// when it says so), and a chunk it lacks or gives damaged is read from the store. Called from many threads at once.
class ChunkSource {
public:
    virtual ~ChunkSource() = default;

    // The chunk's `size` bytes, when held here.
    virtual std::optional<QByteArray> take(const ContentHash& hash, qint64 size) = 0;
    // Whether take() gives only bytes it checked against the hash itself (as a cache that reads
    // them from the disk must, to drop a damaged entry): they are then not checked again.
    virtual bool checksTaken() const { return false; }
    // A chunk that was just stored or read from the store (checked against `hash`), shared, not
    // copied: a source may hold on to it for a while.
    virtual void keep(const ContentHash& hash, const QByteArray& bytes) = 0;

    // A chunk just stored from a file, where it lies in that file.
    struct InFile {
        ContentHash hash;
        qint64 offset = 0;
        qint64 size = 0;
    };
    // Whether the chunks a store stores from a file go to keepFromFile() once it has stored them
    // all, rather than each to keep() as it is stored: so that a source writing them to this
    // computer's disk doubles no store's writes while the store runs.
    virtual bool keepsStoredLater() const { return false; }
    // Chunks just stored from the file at `path`: the source may read them from there later, each
    // checked against its hash (the file may have changed since).
    virtual void keepFromFile(const QString& path, std::vector<InFile> chunks) { Q_UNUSED(path) Q_UNUSED(chunks) }
};

// Gives the chunk source the chunks a store stored, or a copy-out read from the store: each as it
// comes, or, to a source that would rather read them later, all of them from the file (the one
// stored, or the one written) once it holds them all.
class StoredChunks {
public:
    explicit StoredChunks(std::shared_ptr<ChunkSource> source)
        : m_source(std::move(source)),
          m_later(m_source && m_source->keepsStoredLater())
    {
    }

    // Chunk `index` of the file; called from any thread, in any order. Copied only for a source
    // that keeps chunks as they come.
    void stored(qsizetype index, const ContentHash& hash, QByteArrayView bytes)
    {
        if (!m_source)
            return;
        if (!m_later) {
            m_source->keep(hash, bytes.toByteArray());
            return;
        }
        const std::lock_guard lock(m_mutex);
        m_indexes.push_back(index);
    }

    // Once every chunk of the file at `path` is in it: `chunks`, the file's, in order.
    void finish(const QString& path, const QList<ChunkList::Chunk>& chunks)
    {
        if (!m_later || m_indexes.empty())
            return;
        std::sort(m_indexes.begin(), m_indexes.end());
        std::vector<ChunkSource::InFile> later;
        later.reserve(m_indexes.size());
        qint64 offset = 0;
        auto next = m_indexes.begin();
        for (qsizetype i = 0; i < chunks.size() && next != m_indexes.end(); ++i) {
            if (*next == i) {
                later.push_back({chunks.at(i).hash, offset, chunks.at(i).size});
                ++next;
            }
            offset += chunks.at(i).size;
        }
        m_source->keepFromFile(path, std::move(later));
    }

private:
    const std::shared_ptr<ChunkSource> m_source;
    const bool m_later;
    std::mutex m_mutex;
    std::vector<qsizetype> m_indexes;
};

} // namespace vantrel
