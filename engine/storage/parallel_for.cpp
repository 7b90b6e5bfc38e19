// The pool of threads parallelFor() shares among its calls.

#include "engine/storage/parallel_for.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace vantrel::parallel_for {

namespace {

// One call's share of the work: the threads running it, and whether its caller is done with it.
struct Call {
    const std::function<void()>* run = nullptr;
    std::mutex mutex;
    std::condition_variable done;
    int running = 0;
    bool closed = false;
};

class Pool {
public:
    explicit Pool(qsizetype threads)
    {
        for (qsizetype i = 0; i < threads; ++i)
            std::thread([this] { loop(); }).detach();
    }

    void post(const std::shared_ptr<Call>& call, qsizetype helpers)
    {
        const std::lock_guard lock(m_mutex);
        for (qsizetype i = 0; i < helpers; ++i)
            m_waiting.push_back(call);
        m_wake.notify_all();
    }

    // Takes back what no pool thread took yet: they would find it closed anyway.
    void withdraw(const std::shared_ptr<Call>& call)
    {
        const std::lock_guard lock(m_mutex);
        std::erase(m_waiting, call);
    }

private:
    void loop()
    {
        for (;;) {
            std::shared_ptr<Call> call;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [&] { return !m_waiting.empty(); });
                call = std::move(m_waiting.front());
                m_waiting.pop_front();
            }
            {
                const std::lock_guard lock(call->mutex);
                if (call->closed)
                    continue;
                ++call->running;
            }
            (*call->run)();
            const std::lock_guard lock(call->mutex);
            if (--call->running == 0)
                call->done.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::shared_ptr<Call>> m_waiting;
};

Pool& pool()
{
    // Never destroyed: its threads wait for work until the process ends.
    static Pool* const shared = new Pool(threadLimit() - 1);
    return *shared;
}

} // namespace

void runShared(qsizetype helpers, const std::function<void()>& run)
{
    const auto call = std::make_shared<Call>();
    call->run = &run;
    pool().post(call, std::min(helpers, threadLimit() - 1));
    run();
    {
        std::unique_lock lock(call->mutex);
        call->closed = true;
        call->done.wait(lock, [&] { return call->running == 0; });
    }
    pool().withdraw(call);
}

} // namespace vantrel::parallel_for
