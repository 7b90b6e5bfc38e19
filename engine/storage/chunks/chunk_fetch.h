// What the copy-outs of chunked contents share: fetching ahead of the writing, in order, and
// logging the repairs that failed.
#pragma once

#include "engine/storage/storage_error.h"

#include <QByteArray>

#include <cstddef>
#include <functional>
#include <mutex>
#include <semaphore>
#include <vector>

namespace vantrel::chunk_fetch {

// Chunks fetched ahead of the one being written: on a share each read waits for the network.
constexpr qsizetype fetchWindow = 8;

// Runs fetch(0) ... fetch(count - 1) on threads of its own, at most `window` ahead of consume(),
// which gets each index with its result, in order, on the calling thread (and may change the
// bytes before it writes them). The first failure stops the fetching and is rethrown once every
// thread has ended.
// With `bound`, each index also holds one of its slots from before its fetch until its consume()
// has returned: fetches that share it hold no more than it has. Slots are taken in the order of
// the indexes, so the one consume() waits for always holds one.
// `ahead`, when given, is run on a result by the thread that fetched it, before it is handed over,
// when consume() is not waiting for it and the thread could fetch nothing more now: work of
// consume()'s done while the thread would otherwise wait.
void fetchInOrder(qsizetype count, const std::function<QByteArray(qsizetype)>& fetch,
                  const std::function<void(qsizetype, QByteArray&)>& consume, qsizetype window = fetchWindow,
                  std::counting_semaphore<>* bound = nullptr,
                  const std::function<void(qsizetype, QByteArray&)>& ahead = {});

// The buffers that copy-outs of one store fetch into, with the slots that bound how many they hold
// at once, fetched ahead or being written: the bound is the store's, however many copy-outs run.
// A buffer given back is used again (the allocator kept the spans one thread freed and another
// asked for apart); the spares are freed when the last copy-out using them ends.
class SpanPool {
public:
    explicit SpanPool(std::ptrdiff_t spans) : m_bound(spans) {}

    std::counting_semaphore<>& bound() { return m_bound; }
    // A spare buffer, or an empty one.
    QByteArray take();
    void give(QByteArray&& buffer);

    // One copy-out using the pool, for as long as it lives.
    class Use {
    public:
        explicit Use(SpanPool& pool);
        ~Use();
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

    private:
        SpanPool& m_pool;
    };

private:
    std::counting_semaphore<> m_bound;
    std::mutex m_mutex;
    std::vector<QByteArray> m_spare;
    int m_users = 0;
};

// At most a few lines per process: a share that refuses every write would log every chunk.
void logRepairFailure(const char* what, const StorageError& error);

} // namespace vantrel::chunk_fetch
