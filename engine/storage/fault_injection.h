// Faults that tests ask for where a real share's are hard to bring about on cue: a read that
// comes back with a byte flipped (bad memory, a flaky mount), a flush that fails once (a
// write-back error, which Linux reports once per file). Nothing is armed unless a test arms it,
// and an unarmed check costs one atomic load.
#pragma once

#include <QString>

namespace vantrel::fault_injection {

enum class Point {
    objectRead,      // a whole object read from the store (a chunk in format 3, a list, a tree)
    packRead,        // bytes read from a pack by a copy-out
    backgroundFlush, // the flush of a closed pack started while the next one is written
    publishedFlush,  // the flush of a folder right after a record was made in it (see the path of the record)
};

// The next `count` passes of `point` whose path ends with `pathSuffix` (any path when empty) fail.
void arm(Point point, int count, const QString& pathSuffix = {});
// Nothing fails any more.
void disarm();
// Whether this pass of `point` for `path` fails; a failure is used up.
bool fails(Point point, const QString& path);
// Flips the first byte of `data` when this pass of `point` for `path` fails.
void corruptRead(Point point, const QString& path, char* data, qint64 size);

} // namespace vantrel::fault_injection
