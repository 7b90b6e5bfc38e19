#pragma once

#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

namespace vantrel {

namespace parallel_for {

// The threads parallelFor() uses at most, the calling one included.
inline qsizetype threadLimit()
{
    return std::min<qsizetype>(qsizetype(std::max(1u, std::thread::hardware_concurrency())), 8);
}

// Runs `run` on the calling thread and on up to `helpers` threads of one pool the process keeps
// (threadLimit() - 1 threads, started on first use and never ended), and returns once every
// thread that ran it is done. A helper that gets to it only after the calling thread finished
// does not run it, so a caller never waits for a pool thread that is busy elsewhere (also when
// it is a pool thread itself).
void runShared(qsizetype helpers, const std::function<void()>& run);

} // namespace parallel_for

// Runs work(0) ... work(count - 1) on a few threads, the calling one included, in batches of
// `perThread`; on the calling thread alone when there are too few to share. The other threads are
// those of one pool kept across calls, so a call starts none. For short CPU-bound work that does
// not throw (decoding records, building bundle states, finding where chunks end), or for reads
// of a file in pieces: a read that waits holds a pool thread, never the caller.
template<typename Work>
void parallelFor(qsizetype count, qsizetype perThread, const Work& work)
{
    const qsizetype threads = std::min(parallel_for::threadLimit(), count / perThread);
    if (threads <= 1) {
        for (qsizetype i = 0; i < count; ++i)
            work(i);
        return;
    }
    std::atomic<qsizetype> next{0};
    parallel_for::runShared(threads - 1, [&] {
        for (qsizetype from; (from = next.fetch_add(perThread)) < count;) {
            for (qsizetype i = from; i < std::min(count, from + perThread); ++i)
                work(i);
        }
    });
}

} // namespace vantrel
