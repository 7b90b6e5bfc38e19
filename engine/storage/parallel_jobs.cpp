/*
 * Runs `count` jobs on a thread pool of its own, each job returning the bytes it handled, and
 * blocks the calling thread until every job has ended. The caller's thread only waits on `changed`
 * and turns the shared byte total, starting from `doneBefore`, into progress reports. After a job
 * throws, jobs that have not begun skip their work but still count down, so the wait always ends.
 * The first failure is rethrown once the pool is idle; an exception from `progress` stops the jobs
 * the same way and is rethrown after them.
 */
#include "engine/storage/parallel_jobs.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>

namespace vantrel {

int storageWorkerCount()
{
    // The ideal count is held between 4 and 16: 2 cores give 4 workers, 32 give 16.
    return std::clamp(QThread::idealThreadCount(), 4, 16);
}

void runInParallel(qsizetype count, const std::function<qint64(qsizetype)>& job, qint64 totalBytes,
                   const TreeProgress& progress, qint64 doneBefore)
{
    if (progress) {
        progress(0, totalBytes);
        // Two reports when resuming: with 300 of 1000 bytes already done, (0, 1000) comes first,
        // then (300, 1000).
        if (doneBefore > 0)
            progress(doneBefore, totalBytes);
    }
    if (count == 0)
        return;

    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        qsizetype remaining = 0;
        qint64 doneBytes = 0;
        std::exception_ptr failure;
        std::atomic<bool> stop = false;
    } state;
    state.remaining = count;
    state.doneBytes = doneBefore;

    QThreadPool pool;
    pool.setMaxThreadCount(int(std::min<qsizetype>(storageWorkerCount(), count)));
    for (qsizetype index = 0; index < count; ++index) {
        pool.start([&state, &job, index] {
            qint64 bytes = 0;
            std::exception_ptr failure;
            // Once `stop` is set, a job adds 0 bytes and still decrements `remaining`; otherwise
            // the waiting loop would never see 0.
            if (!state.stop.load()) {
                try {
                    bytes = job(index);
                } catch (...) {
                    failure = std::current_exception();
                    state.stop = true;
                }
            }
            const std::lock_guard lock(state.mutex);
            // Only the first failure recorded under the lock is kept; later ones are dropped.
            if (failure && !state.failure)
                state.failure = failure;
            state.doneBytes += bytes;
            --state.remaining;
            state.changed.notify_all();
        });
    }

    try {
        // Jobs may end while `progress` runs unlocked: what they did is reported before the
        // loop waits again or ends, so the last report is always of every job.
        std::unique_lock lock(state.mutex);
        qint64 reported = doneBefore;
        for (;;) {
            // After a failure no more progress is reported, but the loop still waits for
            // `remaining` to reach 0.
            if (progress && !state.stop && state.doneBytes != reported) {
                reported = state.doneBytes;
                lock.unlock();
                progress(reported, totalBytes);
                lock.lock();
                continue;
            }
            if (state.remaining == 0)
                break;
            state.changed.wait(lock);
        }
    } catch (...) {
        state.stop = true;
        // The jobs hold references to `state` and `job`, both living in this frame, so they must
        // all end before the exception leaves it.
        pool.waitForDone();
        throw;
    }
    pool.waitForDone();
    if (state.failure)
        std::rethrow_exception(state.failure);
}

} // namespace vantrel
