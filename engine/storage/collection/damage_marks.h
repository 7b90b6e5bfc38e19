// Marks beside stored objects that a copy-out found damaged: `<name>.damaged`, empty, beside the
// object in its shard folder (a loose object, `objects/ab/<64 hex>`, or a pack,
// `objects/packs/ab/<64 hex>`). A mark never moves or removes the object: readers still try it
// (every read is checked against its hash), writers no longer rely on it unread, and whoever
// puts a good copy in place clears it. The collection removes a mark with its object, and one
// whose object is gone once it is older than the grace period.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace vantrel::damage_marks {

inline const QString suffix = QStringLiteral(".damaged");

// Leaves the mark beside the object at `objectPath`. Made through the object's folder opened
// without following a link, so that a shard folder a teammate replaced by a link to somewhere
// outside the store is never written through. Best effort: a failure is logged, never thrown.
void mark(const QString& objectPath) noexcept;
// Whether the mark is there, opened by name (a share's cached listing is not asked). Throws
// StorageError when the share can't tell (it can't be reached).
bool marked(const QString& objectPath);
// Removes the mark: a good copy of the object was just put in place. Best effort.
void clear(const QString& objectPath) noexcept;

// Reads the object at `objectPath` with `read(false)`, which checks what it reads against the
// object's hash. Found damaged (StorageError corrupt), it is read once more, with `read(true)`:
// a fault of the read (a flaky mount, bad memory) may be all there was. Damaged the second time
// too, it is marked when `writable` (this user may write the store) and the error is thrown; it
// is never moved nor removed, so that every version naming it keeps finding it. Any other
// failure (not there, the share can't be reached) is thrown as it is and marks nothing.
QByteArray readTwice(const QString& objectPath, bool writable, const std::function<QByteArray(bool again)>& read);

} // namespace vantrel::damage_marks
