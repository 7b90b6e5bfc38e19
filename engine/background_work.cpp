/*
 * Keeps track of work that must end before the process tears down: adopted threads and shutdown
 * steps, both guarded by one mutex. At application start a post routine is registered that runs
 * the steps in order and then waitForBackgroundWork().
 */
#include "engine/background_work.h"

#include "engine/storage/tree_snapshot.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <mutex>
#include <vector>

namespace vantrel {

namespace {

std::mutex finishingMutex;
std::vector<std::thread>& finishingThreads()
{
    static auto* threads = new std::vector<std::thread>(); // never destroyed: used until exit
    return *threads;
}

std::vector<void (*)()>& shutdownSteps()
{
    static auto* steps = new std::vector<void (*)()>(); // never destroyed: used until exit
    return *steps;
}

} // namespace

void detail::adoptFinishingThread(std::thread thread)
{
    std::lock_guard lock(finishingMutex);
    finishingThreads().push_back(std::move(thread));
}

void detail::addShutdownStep(void (*step)())
{
    std::lock_guard lock(finishingMutex);
    shutdownSteps().push_back(step);
}

void waitForBackgroundWork()
{
    QThreadPool::globalInstance()->waitForDone();
    waitForFileLookups();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(finishingMutex);
        // Swapped out under the lock and joined outside it, so an ending thread that hands over
        // another doesn't deadlock on the mutex.
        threads.swap(finishingThreads());
    }
    for (auto& thread : threads) {
        if (thread.joinable() && thread.get_id() != std::this_thread::get_id())
            thread.join();
        else if (thread.joinable())
            thread.detach();
    }
}

} // namespace vantrel

namespace {

void waitForEngineWorkAtShutdown()
{
    std::vector<void (*)()> steps;
    {
        std::lock_guard lock(vantrel::finishingMutex);
        // Copied under the lock and run outside it, so a step can take the same mutex.
        steps = vantrel::shutdownSteps();
    }
    for (const auto step : steps)
        step();
    vantrel::waitForBackgroundWork();
}

void registerEngineShutdown()
{
    qAddPostRoutine(waitForEngineWorkAtShutdown);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(registerEngineShutdown)
