// Marks beside stored objects that a copy-out found damaged: `<name>.damaged`, empty, beside the
// object in its shard folder (a loose object, `objects/ab/<64 hex>`, or a pack,
// `objects/packs/ab/<64 hex>`). A mark never moves or removes the object: readers still try it
// (every read is checked against its hash), writers no longer rely on it unread, and whoever
// puts a good copy in place clears it. The collection removes a mark with its object.
#pragma once

#include <QString>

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

} // namespace vantrel::damage_marks
