#include "engine/storage/collection/damage_marks.h"

#include "engine/storage/atomic_file.h"
#include "engine/storage/storage_error.h"

#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace vantrel::damage_marks {

using namespace posix;

namespace {

// The shard folder as an anchor for the mark's name only: never a link, and never opened for
// reading (on a FUSE share that is a round trip of its own, for every object put in place).
constexpr int folderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

QByteArray markName(const QString& objectPath)
{
    return nativePath(QFileInfo(objectPath).fileName() + suffix);
}

} // namespace

void mark(const QString& objectPath) noexcept
{
    try {
        const UniqueFd folder(::open(nativePath(parentPath(objectPath)).constData(), folderFlags));
        int fd = -1;
        if (folder.isOpen())
            fd = ::openat(folder.get(), markName(objectPath).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            qWarning("A damaged object was marked: %s", qUtf8Printable(objectPath));
        } else if (errno != EEXIST) {
            const int error = folder.isOpen() ? errno : ENOTDIR;
            qWarning("A damaged object could not be marked: %s",
                     qUtf8Printable(StorageError::fromErrno(error, objectPath, QStringLiteral("open")).debugDescription()));
        }
    } catch (...) {
        // Only allocation can fail: the next copy-out that meets the damage marks it.
    }
}

bool marked(const QString& objectPath)
{
    const QString path = objectPath + suffix;
    const int fd = ::open(nativePath(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    // A link or another odd file in its place is a mark too: nothing relies on the object unread.
    if (errno == ELOOP || errno == ENXIO || errno == EACCES)
        return true;
    if (errno != ENOENT)
        throw StorageError::fromErrno(errno, path, QStringLiteral("open"));
    return false;
}

void clear(const QString& objectPath) noexcept
{
    try {
        const UniqueFd folder(::open(nativePath(parentPath(objectPath)).constData(), folderFlags));
        if (folder.isOpen())
            ::unlinkat(folder.get(), markName(objectPath).constData(), 0);
    } catch (...) {
    }
}

QByteArray readTwice(const QString& objectPath, bool writable, const std::function<QByteArray(bool again)>& read)
{
    try {
        return read(false);
    } catch (const StorageError& error) {
        if (error.kind() != StorageError::Kind::corrupt)
            throw;
    }
    try {
        return read(true);
    } catch (const StorageError& error) {
        if (error.kind() == StorageError::Kind::corrupt && writable)
            mark(objectPath);
        throw;
    }
}

} // namespace vantrel::damage_marks
