/*
 * Keeps the armed faults in a list under a mutex, with an atomic count of its entries so that
 * fails() returns without locking while nothing is armed. arm() appends an entry, disarm() empties
 * the list, and fails() uses up one pass of the first matching entry, dropping that entry when its
 * count reaches zero.
 */
#include "engine/storage/fault_injection.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace vantrel::fault_injection {

namespace {

struct Armed {
    Point point;
    int count;
    QString suffix;
};

std::atomic<int> armedCount{0};
std::mutex mutex;
std::vector<Armed> armed;

} // namespace

void arm(Point point, int count, const QString& pathSuffix)
{
    const std::lock_guard lock(mutex);
    armed.push_back({point, count, pathSuffix});
    armedCount.fetch_add(1);
}

void disarm()
{
    const std::lock_guard lock(mutex);
    armed.clear();
    armedCount.store(0);
}

bool fails(Point point, const QString& path)
{
    if (armedCount.load(std::memory_order_relaxed) == 0)
        return false;
    const std::lock_guard lock(mutex);
    // Entries are tried in the order they were armed. One armed with a count of zero or less never
    // matches, yet it stays in the list and keeps the count above zero until disarm().
    for (auto it = armed.begin(); it != armed.end(); ++it) {
        if (it->point != point || it->count <= 0 || !path.endsWith(it->suffix))
            continue;
        if (--it->count == 0) {
            armed.erase(it);
            armedCount.fetch_sub(1);
        }
        return true;
    }
    return false;
}

void corruptRead(Point point, const QString& path, char* data, qint64 size)
{
    if (size > 0 && fails(point, path))
        data[0] = char(data[0] ^ 0x5a);
}

} // namespace vantrel::fault_injection
