// Making a claim folder whole. Where the file system renames a folder without replacing what is
// there (a local one), a claim is prepared under a name of its own with the file that names its
// maker, then renamed into place: a process that ends at any moment leaves either no claim or one
// that says whose it is, never one naming nobody, which only a force unlock clears. On a share
// the claim is made in place by mkdir, which every share the probe accepts keeps exclusive
// between computers, and named right after.

#include "engine/locks/lock_files.h"

#include "engine/storage/change_watcher.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace vantrel::lock_files {

namespace {

// Whether claims in `folder` are made whole: on a local file system, where the kernel renames
// without replacing. Asked once per folder and process.
bool makesWholeClaims(const QString& folder)
{
    static std::mutex mutex;
    static QHash<QString, bool> known;
    std::lock_guard lock(mutex);
    if (const auto found = known.constFind(folder); found != known.cend())
        return *found;
    struct statfs status {};
    const bool local = ::statfs(QFile::encodeName(folder).constData(), &status) == 0
        && isLocalFileSystemType(quint64(status.f_type));
    known.insert(folder, local);
    return local;
}

} // namespace

void removePreparedClaim(const QString& folder, const QString& name)
{
    ::unlink(QFile::encodeName(folder + QLatin1Char('/') + name).constData());
    ::rmdir(QFile::encodeName(folder).constData());
}

int makeWholeClaim(const QString& path, const QString& name, const QByteArray& contents)
{
    if (!makesWholeClaims(QFileInfo(path).path()))
        return -1;
    const QString prepared = asideName(path, name);
    const QByteArray nativePrepared = QFile::encodeName(prepared);
    if (::mkdir(nativePrepared.constData(), 0775) != 0)
        return -1;
    const int file = ::open(QFile::encodeName(prepared + QLatin1Char('/') + name).constData(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0664);
    bool named = file >= 0;
    if (named) {
        named = ::write(file, contents.constData(), size_t(contents.size())) == contents.size();
        ::close(file);
    }
    int result = -1;
    if (named) {
        do
            result = ::renameat2(AT_FDCWD, nativePrepared.constData(), AT_FDCWD, QFile::encodeName(path).constData(),
                                 RENAME_NOREPLACE);
        while (result != 0 && errno == EINTR);
    }
    if (result == 0)
        return 0;
    const int error = named ? errno : 0;
    removePreparedClaim(prepared, name);
    // Taken: by another claim, or by anything else of that name.
    return error == EEXIST || error == ENOTEMPTY ? EEXIST : -1;
}

} // namespace vantrel::lock_files
