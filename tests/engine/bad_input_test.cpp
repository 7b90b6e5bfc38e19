// Bad input and broken storage: every case ends in a clear error, and the team bundle is left as
// it was (same bundles, same journal files, every version exporting the same bytes).

#include "desktop/system_services.h"
#include "engine/bundle/team_bundle.h"
#include "engine/bundle/version_bundles.h"
#include "engine/engine_errors.h"
#include "engine/storage/content_hash.h"
#include "engine/storage/storage_error.h"
#include "engine/versioning/versioning_service.h"
#include "foundation/error.h"
#include "support/engine_test_support.h"
#include "support/sync_wait.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <unistd.h>

using namespace vantrel;
using namespace vantrel::testing;

namespace {

using Service = std::shared_ptr<VersioningService>;
using Team = std::shared_ptr<TeamBundle>;

// ---- Driving the engine ----------------------------------------------------------------------

Service importItem(const Team& team, const QString& source, std::optional<QString> name = std::nullopt)
{
    // Runs the asynchronous import to its end through syncWait, so a refused source arrives here
    // as an exception that failureOf can catch. With no name given, the item is named from its
    // source: later tests expect "Edit", "Yan" and "Small".
    return syncWait(VersioningService::import(VersioningServiceType::document, source, std::move(name), std::nullopt,
                                              std::nullopt, QStringLiteral("Imported"), DocumentApplication::none(),
                                              team, nullptr, nullptr));
}

Service makeCollection(const Team& team, const QString& name)
{
    // Waits for the new collection's service. A refused name or a storage failure is thrown from
    // here, which the empty-name and read-only tests rely on.
    return syncWait(VersioningService::createCollection(name, team, nullptr, nullptr));
}

void nest(const Service& container, const Service& child)
{
    // Nests `child` inside `container` and waits. Every nesting in these tests passes the same
    // empty string and default factory, so only the two services vary.
    syncWait(container->addNestedVersionBundle(child, QString(), defaultS3Factory()));
}

QString exportTo(const Service& service, const QString& folder, std::optional<IdFor<Versions>> version = std::nullopt)
{
    // Returns the path the engine exported to. Callers take that path's file name to find the
    // export inside `folder`, because the engine chooses the name, as the names test checks.
    return syncWait(service->exportVersion(version, folder, defaultS3Factory()));
}

Service serviceFor(const Team& team, const VersionBundle::Summary& summary)
{
    // Reopens a service from an index summary, taking the service type from the summary's document
    // type. One helper therefore serves documents and collections, live or trashed.
    return syncWait(VersioningService::open(VersioningService::serviceType(summary.documentType()), summary.id(),
                                            std::nullopt, std::nullopt, team, nullptr, nullptr, defaultS3Factory()));
}

// A client of the team bundle at `root` with its local folders under `local`; `create` makes the
// team bundle first.
Team openClient(const QString& root, const QString& local, const QString& user, bool create = false)
{
    // Each client gets its own data, cache and downloads folders under `local`, away from the team
    // bundle. The full-disk tests put `local` beside the small volume, so only the team bundle
    // uses the volume's space.
    const auto files = std::make_shared<SystemFileManager>(
        local + QStringLiteral("/data"), local + QStringLiteral("/cache"), local + QStringLiteral("/downloads"));
    // The client id is "CLIENT-" plus the upper-cased user: "ana" gives CLIENT-ANA, the journal
    // folder that the damaged-records test edits by name.
    const ClientIdentity identity{QStringLiteral("CLIENT-") + user.toUpper(),
                                  UserIdentity{user, user + QStringLiteral(" Editor"), QStringLiteral("host-") + user}};
    const auto workspace = std::make_shared<RecordingWorkspace>();
    // Creation and opening both throw on failure. The read-only test expects creation to throw a
    // readOnly storage error, and the non-team-bundle test drives both calls directly.
    Team team = create ? TeamBundle::create(root, files, workspace, identity)
                       : TeamBundle::open(root, files, workspace, identity);
    // With an hour between polls, no background poll runs during a test. A client therefore sees
    // other clients' changes only after an explicit poll(), as ana does in the damaged-records
    // test.
    team->setPollInterval(std::chrono::hours(1)); // tests poll by hand
    return team;
}

// ---- Judging failures ------------------------------------------------------------------------

std::shared_ptr<const Error> failureOf(const std::function<void()>& operation)
{
    // Runs `operation` and turns whatever it throws into an Error. A null result means it
    // succeeded; storageErrorProblem reports that as a problem of its own.
    try {
        operation();
    } catch (...) {
        return errorFrom(std::current_exception());
    }
    return nullptr;
}

// Empty when `error` is a StorageError of `kind` whose description is a sentence and names
// `named` (when given); otherwise what is wrong with it.
QString storageErrorProblem(const std::shared_ptr<const Error>& error, StorageError::Kind kind,
                            const QString& named = {})
{
    // The checks run in order, and the first one that fails is reported. A success, a foreign
    // error type, a wrong kind and a missing description therefore each give a distinct message.
    if (!error)
        return QStringLiteral("the operation succeeded");
    const auto* storage = dynamic_cast<const StorageError*>(error.get());
    if (!storage)
        return QStringLiteral("not a StorageError: ") + error->debugDescription();
    if (storage->kind() != kind)
        return QStringLiteral("another kind: ") + storage->debugDescription();
    // Ten characters after trimming is the least that counts as a sentence here, so an empty or
    // code-like description fails.
    if (storage->localizedDescription().trimmed().size() < 10)
        return QStringLiteral("no description: ") + storage->debugDescription();
    // An empty `named` skips this check; the corrupt-content revert passes QString() for that
    // reason.
    if (!named.isEmpty() && !storage->localizedDescription().contains(named))
        return QStringLiteral("the description does not name %1: %2").arg(named, storage->debugDescription());
    return {};
}

// The do/while(false) makes the macro a single statement, even after an if. Because QVERIFY2
// returns from the enclosing function, the macro belongs directly in a test slot. The operation is
// pasted into a lambda that captures by reference, so it can use the slot's locals.
#define VERIFY_STORAGE_ERROR(operation, kind, named)                                                                   \
    do {                                                                                                               \
        const QString problem_ = storageErrorProblem(failureOf([&] { operation; }), kind, named);                      \
        QVERIFY2(problem_.isEmpty(), qPrintable(problem_));                                                            \
    } while (false)

template<typename E>
std::optional<E> errorOfType(const std::shared_ptr<const Error>& error)
{
    // Yields a copy of the error as `E`, or nothing when the error has another type. dynamic_cast
    // of a null pointer gives null, so a success also yields nothing.
    if (const auto* typed = dynamic_cast<const E*>(error.get()))
        return *typed;
    return std::nullopt;
}

// ---- What must survive -----------------------------------------------------------------------

QStringList bundleList(const Team& team)
{
    // Builds one line per bundle, e.g. `live <id> <type> "Reel" in []`. Comparing these lists
    // shows a bundle that was added, renamed, restored or trashed, and any change in what holds
    // it.
    QStringList list;
    const auto describe = [&](const VersionBundle::Summary& summary, const QString& where) {
        QStringList containers;
        for (const auto& container : summary.activeContainers)
            containers << container.id.toString();
        list << QStringLiteral("%1 %2 %3 \"%4\" in [%5]")
                    .arg(where, summary.id().toString(), summary.documentType().identifier(), summary.name(),
                         containers.join(u','));
    };
    // Live bundles are listed before trashed ones, so a bundle moving between the two indexes
    // changes its line's prefix.
    for (const auto& summary : team->versionBundles().liveIndex().all)
        describe(summary, QStringLiteral("live"));
    for (const auto& summary : team->versionBundles().trashIndex().all)
        describe(summary, QStringLiteral("trash"));
    return list;
}

QStringList journalFiles(const QString& root)
{
    QStringList files;
    // Hidden and system files are listed as well, so a dot file or a temporary left in the journal
    // changes the list.
    QDirIterator it(root + QStringLiteral("/journal"), QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QString entry = QDir(root).relativeFilePath(path);
        // A head file's content goes into its entry. A moved head therefore shows even when no
        // file was added; other records are compared by path only.
        if (QFileInfo(path).fileName() == QLatin1String("head")) {
            QFile head(path);
            head.open(QIODevice::ReadOnly);
            entry += QStringLiteral(" = ") + QString::fromLatin1(head.readAll());
        }
        files << entry;
    }
    // QDirIterator gives no fixed order; sorting lets two listings of an unchanged journal compare
    // equal.
    files.sort();
    return files;
}

// Half-written files a failure may leave in a team bundle.
QStringList leftovers(const QString& root)
{
    QStringList found;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(root).relativeFilePath(path);
        // Two patterns count as half-written: any entry anywhere whose name starts with ".tmp-",
        // and anything under objects/tmp/. For example, "objects/tmp/x" and "journal/.tmp-1" both
        // match, and the comparison expects none.
        if (QFileInfo(path).fileName().startsWith(QLatin1String(".tmp-"))
            || relative.startsWith(QLatin1String("objects/tmp/")))
            found << relative;
    }
    return found;
}

// Every version of every bundle, exported into `folder`: "<bundle>/<version>/<path>" -> content.
QMap<QString, QByteArray> exportEverything(const Team& team, const QString& folder)
{
    QMap<QString, QByteArray> result;
    int count = 0;
    // Trashed bundles are included, so damage to a trashed document's content would also show in
    // the exports.
    const auto all = team->versionBundles().liveIndex().all + team->versionBundles().trashIndex().all;
    for (const auto& summary : all) {
        // Collections are skipped here; their membership is compared through bundleList's
        // container lists instead.
        if (summary.documentType().isCollection())
            continue;
        const auto service = serviceFor(team, summary);
        for (const auto& version : service->versionIDs()) {
            // Each version is exported into a fresh numbered folder (1, 2, …), so items with the
            // same name never collide. The number stays out of the map's keys, so two runs into
            // different folders still compare equal.
            const QString into = folder + QStringLiteral("/") + QString::number(++count);
            QDir().mkpath(into);
            exportTo(service, into, version);
            const auto tree = describeTree(into);
            for (auto it = tree.cbegin(); it != tree.cend(); ++it)
                result.insert(summary.id().toString() + u'/' + version.toString() + u'/' + it.key(), it.value());
        }
    }
    return result;
}

// What a failure must leave untouched: the bundle lines, the journal listing with its heads, and
// every exported byte.
struct Baseline {
    QStringList bundles;
    QStringList journal;
    QMap<QString, QByteArray> exports;
};

Baseline capture(const Team& team, const QString& exportFolder)
{
    // `exportFolder` must differ from the one later used for comparison (the tests pass "before"
    // and "after"). Otherwise the second export would land in numbered folders that are already
    // filled.
    return Baseline{bundleList(team), journalFiles(team->rootPath()), exportEverything(team, exportFolder)};
}

// Compares four things in order: bundle lines, journal files and heads, the absence of leftovers,
// and byte-identical exports of every version. The first mismatch returns from the test.
#define VERIFY_UNCHANGED(team, baseline, exportFolder)                                                                 \
    do {                                                                                                               \
        QCOMPARE(bundleList(team), (baseline).bundles);                                                                \
        QCOMPARE(journalFiles((team)->rootPath()), (baseline).journal);                                                \
        QCOMPARE(leftovers((team)->rootPath()), QStringList());                                                        \
        QCOMPARE(exportEverything(team, exportFolder), (baseline).exports);                                            \
    } while (false)

QStringList entriesOf(const QString& folder)
{
    // Includes hidden entries, leaves out . and .., and sorts by name, so two listings of the same
    // folder compare equal.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QByteArray randomBytes(qsizetype size)
{
    // Starts uninitialized, then fills size/4 random 32-bit words. 40000 bytes, for example, are
    // 10000 words; every size passed in this file is a multiple of four.
    QByteArray bytes(size, Qt::Uninitialized);
    // Random bytes keep each call's content distinct from anything already stored, so a content
    // store cannot share them with earlier data.
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

void makeSymlink(const QString& target, const QString& link)
{
    QDir().mkpath(QFileInfo(link).path());
    // symlink() stores `target` as given, relative or absolute, and needs no file there. The
    // dangling, looping and climbing links depend on that. A failure stops the whole run.
    if (::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) != 0)
        qFatal("cannot link %s", qPrintable(link));
}

// Moves the modification time of `path` ten minutes back: a record that old is not one still
// being written.
void age(const QString& path)
{
    // Opening for writing needs write permission on the file. The time moves back 600 seconds.
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite)
        || !file.setFileTime(QDateTime::currentDateTime().addSecs(-600), QFileDevice::FileModificationTime))
        qFatal("cannot age %s", qPrintable(path));
}

// Changes one byte in the middle of the file at `path`, keeping its size.
void damage(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        qFatal("cannot open %s", qPrintable(path));
    QByteArray bytes = file.readAll();
    // XORs the middle byte with 0x20, flipping one bit. In a 50000-byte file that is byte 25000.
    // The size stays the same, so only a check of the content can notice.
    bytes[bytes.size() / 2] = char(bytes.at(bytes.size() / 2) ^ 0x20);
    // Writes the whole buffer back from offset 0, over the same range.
    file.seek(0);
    file.write(bytes);
}

// ---- Storage that fails on purpose -----------------------------------------------------------

// A small tmpfs, mounted for one test and unmounted when the test ends, whether it passes or not.
// Sources, exports and the clients' local folders go beside it, never on it.
class SmallVolume {
public:
    explicit SmallVolume(const QByteArray& options)
    {
        // The mount point lies inside a temporary folder. Folders made by beside() share that
        // temporary folder but sit outside the tmpfs.
        m_path = m_dir.filePath(QStringLiteral("volume"));
        QDir().mkpath(m_path);
        // Mounting a tmpfs needs privileges; the tests skip with errno's text when it fails.
        // Options such as "size=2m,mode=0755" cap the volume at 2 MiB.
        if (::mount("tmpfs", QFile::encodeName(m_path).constData(), "tmpfs", 0, options.constData()) == 0)
            m_mounted = true;
        else
            m_failure = QString::fromLocal8Bit(std::strerror(errno));
    }
    ~SmallVolume()
    {
        // Unmounting happens in the body, before the members are destroyed, so QTemporaryDir
        // removes its folder only after the tmpfs is gone. A busy mount is detached lazily
        // instead.
        if (m_mounted && ::umount2(QFile::encodeName(m_path).constData(), 0) != 0)
            ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
    }
    SmallVolume(const SmallVolume&) = delete;
    SmallVolume& operator=(const SmallVolume&) = delete;

    bool isMounted() const { return m_mounted; }
    QString failure() const { return m_failure; }
    QString path() const { return m_path; }
    QString beside(const QString& name) const
    {
        // The folder is created in the temporary folder, outside the mount, so sources, exports
        // and local folders written there never take the volume's space.
        const QString path = m_dir.filePath(name);
        QDir().mkpath(path);
        return path;
    }
    bool setReadOnly(bool readOnly)
    {
        // With MS_REMOUNT and no MS_RDONLY, the same call makes the volume writable again. It
        // returns true when the kernel accepts the remount.
        return ::mount(nullptr, QFile::encodeName(m_path).constData(), nullptr, MS_REMOUNT | (readOnly ? MS_RDONLY : 0),
                       nullptr)
               == 0;
    }
    qint64 freeBytes() const
    {
        // If statvfs fails, the zero-initialized struct stays as it is and the result is 0.
        struct statvfs status {};
        ::statvfs(QFile::encodeName(m_path).constData(), &status);
        // f_bavail counts the blocks free to unprivileged users, times the fragment size; the test
        // compares this before and after the failed import.
        return qint64(status.f_bavail) * qint64(status.f_frsize);
    }
    // Fills the volume with one file, then frees `pages` pages of it.
    void fill(int pages) const
    {
        // The filler file is appended to, so a second fill() adds to the same file and fills the
        // volume again.
        const QByteArray filler = QFile::encodeName(m_path + QStringLiteral("/filler"));
        const int fd = ::open(filler.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0)
            qFatal("cannot fill the volume");
        const QByteArray page(4096, 'f');
        // Writes 4096-byte pages until one comes back short or fails, which is how a full volume
        // shows. The empty loop body is the whole filling.
        while (::write(fd, page.constData(), size_t(page.size())) == page.size()) {
        }
        struct stat status {};
        ::fstat(fd, &status);
        // Gives back `pages` pages, never truncating below zero: fill(1) frees 4096 bytes at the
        // end of the filler.
        if (::ftruncate(fd, std::max<off_t>(0, status.st_size - off_t(pages) * 4096)) != 0)
            qFatal("cannot free pages");
        ::close(fd);
    }

private:
    // Declared first, so it exists before m_path is taken from it and is destroyed after the
    // destructor body has unmounted.
    QTemporaryDir m_dir;
    QString m_path;
    bool m_mounted = false;
    QString m_failure;
};

// Holds every opening of the folder `watched` until `action` has run once, at the first of
// them. The engine opens a folder of a package only after it has listed the folder above it,
// and it reads no file before it has walked the whole package: an action that removes a file
// listed there makes the file vanish between the listing and the reading.
class FirstOpening {
public:
    FirstOpening(const QString& watched, std::function<void()> action) : m_action(std::move(action))
    {
        // FAN_CLASS_CONTENT is the class that permission events such as FAN_OPEN_PERM need. It
        // usually requires CAP_SYS_ADMIN; when the call fails, the reason is kept and isWatching()
        // is false.
        m_fanotify = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC | O_LARGEFILE);
        if (m_fanotify < 0) {
            m_failure = QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        // Marks only the inode of `watched`, with FAN_ONDIR so that openings of a folder are
        // reported. Openings of files inside it are not marked and pass freely.
        if (::fanotify_mark(m_fanotify, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_ONDIR, AT_FDCWD,
                            QFile::encodeName(watched).constData())
            != 0) {
            m_failure = QString::fromLocal8Bit(std::strerror(errno));
            ::close(m_fanotify);
            m_fanotify = -1;
            return;
        }
        // The eventfd lets the destructor wake the thread, which would otherwise block in poll()
        // forever. The thread starts only after both descriptors exist.
        m_stop = ::eventfd(0, EFD_CLOEXEC);
        m_thread = std::thread([this] { answer(); });
    }
    ~FirstOpening()
    {
        if (m_thread.joinable()) {
            // Writing 1 to the eventfd makes poll() report the stop descriptor, and answer()
            // returns. The thread is joined before the descriptors it uses are closed.
            const quint64 one = 1;
            [[maybe_unused]] const auto written = ::write(m_stop, &one, sizeof one);
            m_thread.join();
        }
        if (m_stop >= 0)
            ::close(m_stop);
        if (m_fanotify >= 0)
            ::close(m_fanotify); // lets any opening still held through
    }
    FirstOpening(const FirstOpening&) = delete;
    FirstOpening& operator=(const FirstOpening&) = delete;

    bool isWatching() const { return m_fanotify >= 0; }
    QString failure() const { return m_failure; }
    bool hasActed() const { return m_acted; }

private:
    void answer()
    {
        // Aligned for the metadata casts below. One read can bring several variable-length events.
        alignas(fanotify_event_metadata) char buffer[4096];
        for (;;) {
            // Waits with no timeout on both descriptors. The stop descriptor is checked first, so
            // a pending stop wins over pending events.
            pollfd fds[2] = {{m_fanotify, POLLIN, 0}, {m_stop, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (fds[1].revents != 0)
                return;
            // A failed or empty read just goes back to polling.
            ssize_t length = ::read(m_fanotify, buffer, sizeof buffer);
            if (length <= 0)
                continue;
            auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
            // FAN_EVENT_OK and FAN_EVENT_NEXT walk the variable-length records without going past
            // `length`.
            for (; FAN_EVENT_OK(event, length); event = FAN_EVENT_NEXT(event, length)) {
                if (event->mask & FAN_OPEN_PERM) {
                    // exchange() makes the action run only once, at the first opening, even when
                    // several openings arrive together. The opener stays blocked until the answer
                    // below, so it already sees what the action did.
                    if (!m_acted.exchange(true))
                        m_action();
                    // Every permission event needs an answer, or the opener would stay blocked;
                    // later openings are allowed straight away.
                    const fanotify_response response{event->fd, FAN_ALLOW};
                    [[maybe_unused]] const auto written = ::write(m_fanotify, &response, sizeof response);
                }
                // Each event carries an open descriptor of the opened object, which must be closed
                // for every event.
                if (event->fd >= 0)
                    ::close(event->fd);
            }
        }
    }

    std::function<void()> m_action;
    int m_fanotify = -1;
    int m_stop = -1;
    // Atomic because the watcher thread writes it while the test thread reads it through
    // hasActed().
    std::atomic<bool> m_acted = false;
    QString m_failure;
    std::thread m_thread;
};

// Makes every thread of the process act as another user until destroyed (glibc changes the
// effective user of all threads, the engine's workers included).
class EffectiveUser {
public:
    // seteuid changes only the effective user. The real user stays root, which lets the destructor
    // switch back. The object is active only if the switch succeeded.
    explicit EffectiveUser(uid_t user) : m_active(::seteuid(user) == 0) {}
    ~EffectiveUser()
    {
        // A failure to become root again aborts the run, since later tests would otherwise run as
        // the other user.
        if (m_active && ::seteuid(0) != 0)
            qFatal("cannot become root again");
    }
    EffectiveUser(const EffectiveUser&) = delete;
    EffectiveUser& operator=(const EffectiveUser&) = delete;
    bool isActive() const { return m_active; }

private:
    bool m_active;
};

// Opens the folders below `path` to everyone, so that another user can write the team bundle.
void openToEveryone(const QString& path)
{
    // In Qt's flags, 0x7777 grants read, write and execute to owner, user, group and others. Only
    // `path` and the folders below it change; files keep their own bits.
    QFile::setPermissions(path, QFileDevice::Permissions(0x7777));
    QDirIterator it(path, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        QFile::setPermissions(it.next(), QFileDevice::Permissions(0x7777));
}

// A file whose name is not valid text; QTemporaryDir can't remove it, so it goes by its bytes.
struct RawName {
    QByteArray path;
    // Holds the name as raw bytes, which never pass through QString.
    explicit RawName(QByteArray bytes) : path(std::move(bytes)) {}
    // Copying is deleted, so exactly one object unlinks the file.
    RawName(const RawName&) = delete;
    RawName& operator=(const RawName&) = delete;
    ~RawName() { ::unlink(path.constData()); }
};

bool makeSocket(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must fit in sun_path with room for the terminating zero, which the zero-initialized
    // address supplies. A longer path returns false before any socket is made.
    if (size_t(native.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // bind() creates the socket entry on disk. Closing the descriptor afterwards removes the
    // listener but leaves that entry in the package.
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0)
        ::close(fd); // the socket file stays
    return bound;
}

// A team bundle with a little of everything: a document with two versions, a package, a
// collection holding both, and a trashed document.
struct Studio {
    // The edit holds two versions, which exportEverything exports one by one.
    Service edit;
    Service session;
    Service reel;
    Service trashed;
};

Studio populate(const Team& team, const QString& sources)
{
    Studio studio;
    // Edit gets two versions: "first cut" on import, then "second cut, longer" checked in as a
    // second version.
    writeFile(sources + QStringLiteral("/Edit.kdenlive"), "first cut");
    studio.edit = importItem(team, sources + QStringLiteral("/Edit.kdenlive"));
    writeFile(sources + QStringLiteral("/Edit.kdenlive"), "second cut, longer");
    syncWait(studio.edit->storeVersion(sources + QStringLiteral("/Edit.kdenlive"), QStringLiteral("Tightened"),
                                       VersionOrigin::checkedIn));
    writeFile(sources + QStringLiteral("/Session.ardour-session/session.ardour"), "session");
    // The package gets a 20000-byte file beside its session file, so exporting it covers a nested
    // folder.
    writeFile(sources + QStringLiteral("/Session.ardour-session/audio/take.wav"), QByteArray(20000, 'w'));
    studio.session = importItem(team, sources + QStringLiteral("/Session.ardour-session"));
    studio.reel = makeCollection(team, QStringLiteral("Reel"));
    // Reel holds Edit and Session, so their bundle lines carry Reel's id in their container lists.
    nest(studio.reel, studio.edit);
    nest(studio.reel, studio.session);
    writeFile(sources + QStringLiteral("/Old.kdenlive"), "old");
    studio.trashed = importItem(team, sources + QStringLiteral("/Old.kdenlive"));
    // Removing with no container given puts Old in the trash, where bundleList and
    // exportEverything still reach it.
    syncWait(studio.trashed->removeOrDelete(nullptr, defaultS3Factory()));
    return studio;
}

} // namespace

class BadInputTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // ---- Sources that can't be kept ---------------------------------------------------------

    void sourcesThatCannotBeKeptAreRefused()
    {
        // Every test in this group follows one pattern: populate, capture a baseline into
        // "before", provoke refusals, then compare against exports into "after".
        TeamFixture fixture;
        const auto team = fixture.client(QStringLiteral("ana"));
        const QString sources = fixture.scratch(QStringLiteral("sources"));
        populate(team, sources);
        const Baseline before = capture(team, fixture.scratch(QStringLiteral("before")));

        // A file replaced by a link that leads nowhere, and a link to a real file.
        writeFile(sources + QStringLiteral("/Real.kdenlive"), "real");
        // Deleted.kdenlive is never written, so the link leads nowhere. The expected kind is
        // notFound, and the description must name the link.
        makeSymlink(sources + QStringLiteral("/Deleted.kdenlive"), sources + QStringLiteral("/Dangling.kdenlive"));
        makeSymlink(sources + QStringLiteral("/Real.kdenlive"), sources + QStringLiteral("/Alias.kdenlive"));
        VERIFY_STORAGE_ERROR(importItem(team, sources + QStringLiteral("/Dangling.kdenlive")),
                             StorageError::Kind::notFound, QStringLiteral("Dangling.kdenlive"));
        // A link to a readable file is refused as an io error rather than followed, and the
        // description again names the link.
        VERIFY_STORAGE_ERROR(importItem(team, sources + QStringLiteral("/Alias.kdenlive")), StorageError::Kind::io,
                             QStringLiteral("Alias.kdenlive"));

        // A pipe where a file was expected: refused without waiting for a writer.
        QVERIFY(::mkfifo(QFile::encodeName(sources + QStringLiteral("/Pipe.kdenlive")).constData(), 0644) == 0);
        // Opening a pipe for reading would block until a writer appears. The test expects an io
        // error instead of a hang.
        VERIFY_STORAGE_ERROR(importItem(team, sources + QStringLiteral("/Pipe.kdenlive")), StorageError::Kind::io,
                             QStringLiteral("Pipe.kdenlive"));

        // Packages holding a pipe, a socket, or a name that is not valid text.
        const QString withPipe = sources + QStringLiteral("/Piped.ardour-session");
        writeFile(withPipe + QStringLiteral("/session.ardour"), "session with a pipe");
        QVERIFY(::mkfifo(QFile::encodeName(withPipe + QStringLiteral("/monitor")).constData(), 0644) == 0);
        // Inside a package, the description must name the offending entry, "monitor", not only the
        // package.
        VERIFY_STORAGE_ERROR(importItem(team, withPipe), StorageError::Kind::io, QStringLiteral("monitor"));

        const QString withSocket = sources + QStringLiteral("/Sock.ardour-session");
        writeFile(withSocket + QStringLiteral("/session.ardour"), "session with a socket");
        QVERIFY(makeSocket(withSocket + QStringLiteral("/control")));
        // The socket entry left by makeSocket must be refused like the pipe and named as
        // "control".
        VERIFY_STORAGE_ERROR(importItem(team, withSocket), StorageError::Kind::io, QStringLiteral("control"));

        const QString withBadName = sources + QStringLiteral("/Bytes.ardour-session");
        writeFile(withBadName + QStringLiteral("/session.ardour"), "session with a bad name");
        // The name's bytes are not valid text, so the expected description names the package
        // rather than the file.
        const RawName badName{QFile::encodeName(withBadName) + "/take-\xff\xfe.wav"};
        const int fd = ::open(badName.path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        QVERIFY(fd >= 0);
        ::close(fd);
        VERIFY_STORAGE_ERROR(importItem(team, withBadName), StorageError::Kind::io,
                             QStringLiteral("Bytes.ardour-session"));

        // Nine refused imports later, the team bundle must be exactly as the baseline recorded it.
        VERIFY_UNCHANGED(team, before, fixture.scratch(QStringLiteral("after")));
    }

    void fileVanishingDuringImportLeavesNoTrace()
    {
        TeamFixture fixture;
        const auto team = fixture.client(QStringLiteral("ana"));
        const QString sources = fixture.scratch(QStringLiteral("sources"));
        populate(team, sources);
        const Baseline before = capture(team, fixture.scratch(QStringLiteral("before")));

        // Once the engine has listed the package, the file is deleted; in the second round it is
        // replaced by a pipe.
        for (const bool replacedByPipe : {false, true}) {
            // Two rounds. In "Gone" the file is deleted, and notFound is expected; in "Piped" it
            // becomes a pipe, and io is expected. Both errors must name victim.wav.
            const QString package = sources + (replacedByPipe ? QStringLiteral("/Piped") : QStringLiteral("/Gone"))
                                    + QStringLiteral(".ardour-session");
            writeFile(package + QStringLiteral("/session.ardour"), "session");
            writeFile(package + QStringLiteral("/victim.wav"), randomBytes(40000));
            writeFile(package + QStringLiteral("/sub/inner.txt"), "inner");
            const QByteArray victim = QFile::encodeName(package + QStringLiteral("/victim.wav"));
            // Watches "sub". Per the class comment, the engine opens sub only after listing the
            // package's top, so victim.wav is listed but not yet read when the action runs. The
            // lambda copies the path bytes because it runs on the watcher thread.
            FirstOpening gate(package + QStringLiteral("/sub"), [victim, replacedByPipe] {
                ::unlink(victim.constData());
                if (replacedByPipe)
                    ::mkfifo(victim.constData(), 0644);
            });
            // Without fanotify permission events, the removal cannot be timed between listing and
            // reading, so the test skips rather than rely on luck.
            if (!gate.isWatching())
                QSKIP(qPrintable(QStringLiteral("Openings can't be held here (fanotify: %1); "
                                                "nothing else times the removal exactly.")
                                     .arg(gate.failure())));
            VERIFY_STORAGE_ERROR(importItem(team, package),
                                 replacedByPipe ? StorageError::Kind::io : StorageError::Kind::notFound,
                                 QStringLiteral("victim.wav"));
            // Confirms the removal took place. Without it, the expected error could have come from
            // something else.
            QVERIFY(gate.hasActed());
        }

        VERIFY_UNCHANGED(team, before, fixture.scratch(QStringLiteral("after")));
    }

    void unreadableFileOrFolderIsRefused()
    {
        TeamFixture fixture;
        const auto team = fixture.client(QStringLiteral("ana"));
        const QString sources = fixture.scratch(QStringLiteral("sources"));
        populate(team, sources);
        const Baseline before = capture(team, fixture.scratch(QStringLiteral("before")));

        const QString lockedFile = sources + QStringLiteral("/LockedFile.ardour-session");
        writeFile(lockedFile + QStringLiteral("/session.ardour"), "readable");
        writeFile(lockedFile + QStringLiteral("/audio/locked.wav"), "nobody may read this");
        // Empty permissions mean mode 0, so only root can still read the file.
        QVERIFY(QFile::setPermissions(lockedFile + QStringLiteral("/audio/locked.wav"), QFileDevice::Permissions()));
        const QString lockedFolder = sources + QStringLiteral("/LockedFolder.ardour-session");
        writeFile(lockedFolder + QStringLiteral("/session.ardour"), "readable too");
        writeFile(lockedFolder + QStringLiteral("/private/notes.txt"), "private");
        QVERIFY(QFile::setPermissions(lockedFolder + QStringLiteral("/private"), QFileDevice::Permissions()));

        {
            // Scoped by the braces around it, so the switch back to root happens before the final
            // comparison reads the team bundle.
            std::optional<EffectiveUser> otherUser;
            if (::geteuid() == 0) {
                // Permission bits don't stop root: read as nobody, with the team bundle and the
                // folders that lead to it open to everyone.
                QFile::setPermissions(QFileInfo(fixture.root()).path(), QFileDevice::Permissions(0x7755));
                openToEveryone(fixture.root());
                // 65534 is the user the comment above calls nobody. A non-root run skips this
                // branch and relies on the permission bits alone.
                otherUser.emplace(65534);
                if (!otherUser->isActive())
                    QSKIP("Running as root, and the tests can't act as another user: permission bits can't be tested.");
            }
            // The folder case expects the locked folder's name, "private", in the description; the
            // file case expects "locked.wav".
            VERIFY_STORAGE_ERROR(importItem(team, lockedFile), StorageError::Kind::permissionDenied,
                                 QStringLiteral("locked.wav"));
            VERIFY_STORAGE_ERROR(importItem(team, lockedFolder), StorageError::Kind::permissionDenied,
                                 QStringLiteral("private"));
        }

        // Runs as the original user again, after otherUser was destroyed.
        VERIFY_UNCHANGED(team, before, fixture.scratch(QStringLiteral("after")));
    }

    // ---- A full disk -----------------------------------------------------------------------

    void fullDiskRefusesTheImportAndKeepsWhatWasThere()
    {
        // 2 MiB holds the team bundle but not the 3 MiB import below.
        SmallVolume volume("size=2m,mode=0755");
        if (!volume.isMounted())
            QSKIP(qPrintable(QStringLiteral("A small volume can't be mounted here (%1).").arg(volume.failure())));
        const QString teamName = QStringLiteral("Studio.vantrelteam"); // what the errors must name
        // Only the team bundle lives on the volume; everything else goes beside it.
        const QString root = volume.path() + u'/' + teamName;
        const QString sources = volume.beside(QStringLiteral("sources"));
        Baseline before;
        {
            // Scoped, so ana's client is destroyed before ben opens the same team bundle.
            const auto ana = openClient(root, volume.beside(QStringLiteral("ana")), QStringLiteral("ana"), true);
            const Studio studio = populate(ana, sources);
            before = capture(ana, volume.beside(QStringLiteral("before")));
            // Measured after populate and capture, so only the failing import's bytes count
            // against it.
            const qint64 freeBefore = volume.freeBytes();

            // 3 MiB of random bytes is more than the whole 2 MiB volume, so this import cannot fit
            // in any case.
            writeFile(sources + QStringLiteral("/Huge.kdenlive"), randomBytes(3 * 1024 * 1024));
            // The description must name Studio.vantrelteam, so the user learns which place ran out
            // of space.
            VERIFY_STORAGE_ERROR(importItem(ana, sources + QStringLiteral("/Huge.kdenlive")),
                                 StorageError::Kind::diskFull, teamName);
            // The half-written content is gone again: the space is free.
            QVERIFY2(volume.freeBytes() >= freeBefore - 16 * 1024,
                     qPrintable(QStringLiteral("%1 bytes free, %2 before").arg(volume.freeBytes()).arg(freeBefore)));

            // A package too large, and a new version too large.
            writeFile(sources + QStringLiteral("/Big.ardour-session/session.ardour"), "big session");
            // The two 1200 KiB files, 2400 KiB together, exceed the volume's 2 MiB, so the package
            // import has to fail partway through its files.
            writeFile(sources + QStringLiteral("/Big.ardour-session/audio/a.wav"), randomBytes(1200 * 1024));
            writeFile(sources + QStringLiteral("/Big.ardour-session/audio/b.wav"), randomBytes(1200 * 1024));
            VERIFY_STORAGE_ERROR(importItem(ana, sources + QStringLiteral("/Big.ardour-session")),
                                 StorageError::Kind::diskFull, teamName);
            // A new version of Edit from the 3 MiB source is refused the same way, and Edit keeps
            // its two versions.
            VERIFY_STORAGE_ERROR(
                syncWait(studio.edit->storeVersion(sources + QStringLiteral("/Huge.kdenlive"),
                                                   QStringLiteral("Too long"), VersionOrigin::checkedIn)),
                StorageError::Kind::diskFull, teamName);

            // Compares against exports written beside the volume, so the comparison does not
            // itself run out of space.
            VERIFY_UNCHANGED(ana, before, volume.beside(QStringLiteral("after")));
        }

        // The team bundle opens again, reads the same, and takes a small import.
        const auto ben = openClient(root, volume.beside(QStringLiteral("ben")), QStringLiteral("ben"));
        // A new client reads the same bundle lines from the journal alone.
        QCOMPARE(bundleList(ben), before.bundles);
        // No problems means no half record was left in the journal.
        QCOMPARE(ben->problems(), QStringList());
        QCOMPARE(exportEverything(ben, volume.beside(QStringLiteral("ben-exports"))), before.exports);
        writeFile(sources + QStringLiteral("/Small.kdenlive"), "small");
        // The small import succeeds, so the space freed by the failures really is usable again.
        QCOMPARE(importItem(ben, sources + QStringLiteral("/Small.kdenlive"))->name(), QStringLiteral("Small"));
    }

    void fullDiskAfterTheRecordReportsWhatHappened()
    {
        SmallVolume volume("size=2m,mode=0755");
        if (!volume.isMounted())
            QSKIP(qPrintable(QStringLiteral("A small volume can't be mounted here (%1).").arg(volume.failure())));
        const QString root = volume.path() + QStringLiteral("/Studio.vantrelteam");
        const QString sources = volume.beside(QStringLiteral("sources"));
        // Created on the volume while there is still room; only later operations meet the full
        // disk.
        const auto ana = openClient(root, volume.beside(QStringLiteral("ana")), QStringLiteral("ana"), true);
        writeFile(sources + QStringLiteral("/Take.kdenlive"), "take");
        // This import stores "take"'s content, which the second import below will reuse.
        importItem(ana, sources + QStringLiteral("/Take.kdenlive"));
        const auto reel = makeCollection(ana, QStringLiteral("Reel"));

        // One page left: room for a change record, none for what is written after it.
        volume.fill(1);
        // Attempted with one free page left. Either outcome is allowed here; only consistency with
        // what ben later reads is checked.
        const auto renaming = failureOf([&] { syncWait(reel->rename(QStringLiteral("Final Reel"))); });
        const QString renameProblem = storageErrorProblem(renaming, StorageError::Kind::diskFull);
        // The same bytes again: their contents are stored already, only the record is new.
        volume.fill(1);
        // The source lives beside the volume, so writing it does not take the one free page.
        writeFile(sources + QStringLiteral("/again/Take.kdenlive"), "take");
        // The bytes are already stored, so at most a record needs writing.
        const auto importing = failureOf([&] { importItem(ana, sources + QStringLiteral("/again/Take.kdenlive")); });
        const QString importProblem = storageErrorProblem(importing, StorageError::Kind::diskFull);

        // A full volume still opens and reads. Whatever each operation answered must be what
        // everybody sees: a change reported as failed must not show up later.
        const auto ben = openClient(root, volume.beside(QStringLiteral("ben")), QStringLiteral("ben"));
        // A failure is accepted only as diskFull. Any other error fails the test, while a success
        // passes without this check.
        QVERIFY2(!renaming || renameProblem.isEmpty(), qPrintable(renameProblem));
        QVERIFY2(!importing || importProblem.isEmpty(), qPrintable(importProblem));
        // If renaming threw, ben must still see "Reel"; if it returned, ben must see "Final Reel".
        // A change reported as failed may not appear.
        QCOMPARE(serviceFor(ben, *ben->versionBundles().liveIndex().summary(reel->id()))->name(),
                 renaming ? QStringLiteral("Reel") : QStringLiteral("Final Reel"));
        // One document when the second import threw, two when it returned.
        QCOMPARE(ben->versionBundles().liveIndex().documents.size(), importing ? 1 : 2);
    }

    // ---- A read-only volume ------------------------------------------------------------------

    void readOnlyTeamBundleRefusesChangesAndStillReads()
    {
        // 8 MiB leaves room for the whole populated studio before the volume becomes read-only.
        SmallVolume volume("size=8m,mode=0755");
        if (!volume.isMounted())
            QSKIP(qPrintable(QStringLiteral("A small volume can't be mounted here (%1).").arg(volume.failure())));
        const QString teamName = QStringLiteral("Studio.vantrelteam"); // what the errors must name
        const QString root = volume.path() + u'/' + teamName;
        const QString sources = volume.beside(QStringLiteral("sources"));
        const auto ana = openClient(root, volume.beside(QStringLiteral("ana")), QStringLiteral("ana"), true);
        const Studio studio = populate(ana, sources);
        const Baseline before = capture(ana, volume.beside(QStringLiteral("before")));
        // Remounted read-only after the baseline. The clients' local folders lie beside the volume
        // and stay writable.
        QVERIFY(volume.setReadOnly(true));

        writeFile(sources + QStringLiteral("/New.kdenlive"), "new");
        const auto readOnly = StorageError::Kind::readOnly;
        // Each change below must be refused as readOnly and name the team bundle. Together they
        // cover import, collection creation, rename, new version, removal, restore and event
        // creation.
        VERIFY_STORAGE_ERROR(importItem(ana, sources + QStringLiteral("/New.kdenlive")), readOnly, teamName);
        VERIFY_STORAGE_ERROR(makeCollection(ana, QStringLiteral("Promos")), readOnly, teamName);
        VERIFY_STORAGE_ERROR(syncWait(studio.reel->rename(QStringLiteral("Renamed"))), readOnly, teamName);
        VERIFY_STORAGE_ERROR(syncWait(studio.edit->storeVersion(sources + QStringLiteral("/New.kdenlive"),
                                                                QStringLiteral("New"), VersionOrigin::checkedIn)),
                             readOnly, teamName);
        // Removing Session from Reel must fail, leaving Session in Reel's container list.
        VERIFY_STORAGE_ERROR(syncWait(studio.session->removeOrDelete(studio.reel, defaultS3Factory())), readOnly,
                             teamName);
        // Restoring the trashed document must fail, leaving it in the trash index.
        VERIFY_STORAGE_ERROR(
            syncWait(ana->versionBundles().restore(*ana->versionBundles().trashIndex().summary(studio.trashed->id()))),
            readOnly, teamName);
        VERIFY_STORAGE_ERROR(syncWait(VersioningService::createEvent(QStringLiteral("Day 1"), ana, nullptr, nullptr)),
                             readOnly, teamName);
        // Creating a new team bundle on the same volume fails too, and its description names the
        // new bundle's folder, not Studio's.
        VERIFY_STORAGE_ERROR(openClient(volume.path() + QStringLiteral("/Other.vantrelteam"),
                                        volume.beside(QStringLiteral("x")), QStringLiteral("ana"), true),
                             readOnly, QStringLiteral("Other.vantrelteam"));
        // The refused creation leaves no folder behind.
        QVERIFY(!QFileInfo::exists(volume.path() + QStringLiteral("/Other.vantrelteam")));

        // Reading and exporting still work, since the exports land beside the volume.
        VERIFY_UNCHANGED(ana, before, volume.beside(QStringLiteral("after")));
        // Another client opens it and reads everything.
        const auto ben = openClient(root, volume.beside(QStringLiteral("ben")), QStringLiteral("ben"));
        // A client opening the read-only team bundle reads the same bundle lines and the same
        // exported bytes.
        QCOMPARE(bundleList(ben), before.bundles);
        QCOMPARE(exportEverything(ben, volume.beside(QStringLiteral("ben-exports"))), before.exports);
    }

    // ---- Names -------------------------------------------------------------------------------

    void namesAreDataAndExportUnderSafeUniqueFileNames()
    {
        TeamFixture fixture;
        const auto team = fixture.client(QStringLiteral("ana"));
        const QString sources = fixture.scratch(QStringLiteral("sources"));
        // Eighteen names covering separators, path climbing, dots, format specifiers, control
        // characters, an embedded zero, a direction override, overlong names, characters outside
        // the basic plane, and case variants. Each must be kept exactly.
        const QStringList names{
            QStringLiteral("a/b"),
            QStringLiteral("a_b"), // what "a/b" becomes as a file name
            QStringLiteral("/"),
            QStringLiteral(".."),
            QStringLiteral("."),
            QStringLiteral("../../Escaped"),
            QStringLiteral("/tmp/Absolute"),
            QStringLiteral(".hidden"),
            QStringLiteral("%@ %d %1 %n %s"),
            QStringLiteral("tab\there\nline\r\x01\x1b[31m\x7f"),
            QStringLiteral("nul") + QChar(0) + QStringLiteral("inside"),
            QString::fromUtf8("\xe2\x80\xae") + QStringLiteral("gnp.exe"), // right-to-left override
            QString(1000, u'x'),
            QString(1000, QChar(0xe9)),
            QString::fromUtf8("\xf0\x9f\x8e\xac").repeated(300), // outside the basic plane
            QStringLiteral("Cut"),
            QStringLiteral("cut"),
            QStringLiteral("CUT"),
        };

        // Every document is also nested in "Everything", so the collection export below must name
        // all eighteen distinctly within one folder.
        const auto all = makeCollection(team, QStringLiteral("Everything"));
        QList<Service> collections;
        QList<Service> documents;
        for (int i = 0; i < names.size(); ++i) {
            collections << makeCollection(team, names[i]);
            // The name comes back from the service unchanged, with no trimming or replacing.
            QCOMPARE(collections.last()->name(), names[i]);
            const QString source = sources + QStringLiteral("/Take %1.kdenlive").arg(i);
            writeFile(source, "take " + QByteArray::number(i));
            // Odd indices pass the name to the import and even ones rename afterwards. "/" (index
            // 2) therefore goes through rename, while ".." (index 3) goes through import.
            documents << importItem(team, source, i % 2 ? std::optional<QString>(names[i]) : std::nullopt);
            if (i % 2 == 0)
                syncWait(documents.last()->rename(names[i]));
            QCOMPARE(documents.last()->name(), names[i]);
            nest(all, documents.last());
        }
        // Another client reads every name back as it was given.
        const auto ben = fixture.client(QStringLiteral("ben"));
        for (int i = 0; i < names.size(); ++i) {
            // Ben reads the names from the journal, so this shows each name survives storage, not
            // only memory.
            QCOMPARE(ben->versionBundles().liveIndex().summary(collections[i]->id())->name(), names[i]);
            QCOMPARE(ben->versionBundles().liveIndex().summary(documents[i]->id())->name(), names[i]);
        }

        // Exports: every item gets a file of its own, inside the folder.
        const QString parent = fixture.scratch(QStringLiteral("exports"));
        const QString out = fixture.scratch(QStringLiteral("exports/documents"));
        const QString outCollections = fixture.scratch(QStringLiteral("exports/collections"));
        // Captured after both export folders were made. Any entry added later, in the parent or in
        // the scratch folder above it, means an export escaped its folder.
        const QStringList parentBefore = entriesOf(parent);
        const QStringList scratchBefore = entriesOf(QFileInfo(parent).path());
        QSet<QString> folded;
        const auto checkFileName = [&](const QString& exported, const QString& folder) {
            // The rules a file name must meet follow.
            const QString name = QFileInfo(exported).fileName();
            // The export must sit directly in the chosen folder; a name such as "../../Escaped"
            // must not lead elsewhere.
            QCOMPARE(QFileInfo(exported).absolutePath(), QFileInfo(folder).absoluteFilePath());
            // The name is non-empty, not hidden, and at most 255 bytes in UTF-8. 1000 "é" take
            // 2000 bytes and 300 four-byte characters take 1200, so both must be shortened.
            QVERIFY2(!name.isEmpty() && !name.startsWith(u'.') && name.toUtf8().size() <= 255, qPrintable(name));
            for (const QChar c : name)
                QVERIFY2(c.unicode() >= 0x20 && c.unicode() != 0x7f && c != u'/' && c.category() != QChar::Other_Format,
                         qPrintable(name));
            // Names must also differ once case-folded, so "Cut", "cut" and "CUT" need three
            // different file names.
            QVERIFY2(!folded.contains(name.toCaseFolded()), qPrintable(name));
            folded.insert(name.toCaseFolded());
        };
        // An export that tries to write where it shouldn't fails; report it as this test's failure.
        const auto exportOrFail = [](const Service& service, const QString& folder) {
            QString exported;
            const auto failure = failureOf([&] { exported = exportTo(service, folder); });
            // qFail records the failure but does not leave the slot, and a QVERIFY inside a lambda
            // returns only from the lambda. That is why each call is followed by a
            // currentTestFailed() check.
            if (failure)
                QTest::qFail(qPrintable(failure->debugDescription()), __FILE__, __LINE__);
            return exported;
        };
        for (int i = 0; i < names.size(); ++i) {
            const QString exported = exportOrFail(documents[i], out);
            if (QTest::currentTestFailed())
                return;
            checkFileName(exported, out);
            if (QTest::currentTestFailed())
                return;
            // The exported file holds "take i", read back by file name.
            QCOMPARE(describeTree(out).value(QFileInfo(exported).fileName()), "take " + QByteArray::number(i));
        }
        // Cleared because collections export into a folder of their own, where document names
        // don't clash.
        folded.clear();
        for (int i = 0; i < names.size(); ++i) {
            const QString exported = exportOrFail(collections[i], outCollections);
            if (QTest::currentTestFailed())
                return;
            checkFileName(exported, outCollections);
            if (QTest::currentTestFailed())
                return;
        }
        // Nothing was overwritten, nothing was written beside the chosen folders.
        QCOMPARE(entriesOf(out).size(), names.size());
        // Eighteen entries in each folder means no export overwrote another.
        QCOMPARE(entriesOf(outCollections).size(), names.size());
        // Neither the exports parent nor the scratch folder above it gained an entry.
        QCOMPARE(entriesOf(parent), parentBefore);
        QCOMPARE(entriesOf(QFileInfo(parent).path()), scratchBefore);

        // A collection holding them all exports each under a name of its own.
        const QString collectionFolder = exportOrFail(all, fixture.scratch(QStringLiteral("everything")));
        // Stops here if the collection export failed, since the folder it returned would be empty.
        if (QTest::currentTestFailed())
            return;
        QStringList contents;
        folded.clear();
        for (const QString& name : entriesOf(collectionFolder)) {
            // Names inside the collection folder follow the same rules, with duplicates checked
            // only among themselves.
            checkFileName(collectionFolder + u'/' + name, collectionFolder);
            contents << QString::fromUtf8(describeTree(collectionFolder).value(name));
        }
        // Eighteen entries, and each "take i" is found among their contents.
        QCOMPARE(contents.size(), names.size());
        for (int i = 0; i < names.size(); ++i)
            QVERIFY2(contents.contains(QStringLiteral("take %1").arg(i)), qPrintable(QString::number(i)));
    }

    void emptyNamesAreRefused()
    {
        TeamFixture fixture;
        const auto team = fixture.client(QStringLiteral("ana"));
        const QString source = fixture.scratch(QStringLiteral("s")) + QStringLiteral("/Cut.kdenlive");
        writeFile(source, "cut");
        const auto cut = importItem(team, source);
        const Baseline before = capture(team, fixture.scratch(QStringLiteral("before")));

        const auto invalidName = [](const std::shared_ptr<const Error>& error) {
            const auto versioning = errorOfType<VersioningError>(error);
            // A versioning error of kind invalidName with a non-empty description.
            return versioning && versioning->kind() == VersioningError::Case::invalidName
                   && !versioning->localizedDescription().isEmpty();
        };
        // A name of only whitespace counts as empty.
        QVERIFY(invalidName(failureOf([&] { syncWait(cut->rename(QStringLiteral(" \t\n"))); })));
        QVERIFY(invalidName(failureOf([&] { importItem(team, source, QStringLiteral("  ")); })));
        // An empty library name is refused the same way.
        QVERIFY(invalidName(
            failureOf([&] { syncWait(VersioningService::createLibrary(QString(), team, nullptr, nullptr)); })));
        // The refused names left no record behind.
        VERIFY_UNCHANGED(team, before, fixture.scratch(QStringLiteral("after")));

        // createCollection() takes any name: an empty one makes a collection nobody can tell
        // apart, which rename() would refuse.
        QVERIFY(invalidName(failureOf([&] { makeCollection(team, QStringLiteral("   ")); })));
    }

    // ---- Links -------------------------------------------------------------------------------

    void linksLeadingOutsideAreKeptAsLinks()
    {
        TeamFixture fixture;
        const auto team = fixture.client(QStringLiteral("ana"));
        // The scratch folder's root, taken as the parent of "outside", so the relative links below
        // can reach it.
        const QString scratch = QFileInfo(fixture.scratch(QStringLiteral("outside"))).path();
        const QString outside = scratch + QStringLiteral("/outside");
        writeFile(outside + QStringLiteral("/secret.txt"), "outside: secret");
        writeFile(outside + QStringLiteral("/folder/deeper.txt"), "outside: deeper");
        // A snapshot of the outside folder, to show later that neither the import nor the exports
        // touched it.
        const auto outsideBefore = describeTree(outside);

        const QString package = fixture.scratch(QStringLiteral("src")) + QStringLiteral("/Links.ardour-session");
        writeFile(package + QStringLiteral("/session.ardour"), "session");
        // The package sits at <scratch>/src/Links.ardour-session. From there, "../.." is
        // <scratch>, so "../../outside/secret.txt" reaches the outside file, and sub/deep-link
        // needs one more "..". "loop" points at itself and "dangling" at nothing.
        makeSymlink(QStringLiteral("../.."), package + QStringLiteral("/up-two"));
        makeSymlink(QStringLiteral(".."), package + QStringLiteral("/sub/up-one"));
        makeSymlink(QStringLiteral("../../outside/secret.txt"), package + QStringLiteral("/secret-link"));
        makeSymlink(QStringLiteral("../../../outside/folder/deeper.txt"), package + QStringLiteral("/sub/deep-link"));
        makeSymlink(outside + QStringLiteral("/folder"), package + QStringLiteral("/absolute-folder"));
        makeSymlink(QStringLiteral("loop"), package + QStringLiteral("/loop"));
        makeSymlink(QStringLiteral("nowhere/at/all"), package + QStringLiteral("/dangling"));

        const auto imported = importItem(team, package);
        // Neither outside file's content is in the content store, so no link was followed on
        // import.
        QVERIFY(!team->contents().contains(hashBytes("outside: secret")));
        QVERIFY(!team->contents().contains(hashBytes("outside: deeper")));

        // Exported here and by another client: the same links, with the same text.
        for (const auto& client : {team, fixture.client(QStringLiteral("ben"))}) {
            const auto service = serviceFor(client, *client->versionBundles().liveIndex().summary(imported->id()));
            const QString exported = exportTo(service, fixture.scratch(QStringLiteral("out-") + client->clientId()));
            // The exported tree must match the source tree.
            QCOMPARE(describeTree(exported), describeTree(package));
            for (const QString& link :
                 {QStringLiteral("up-two"), QStringLiteral("sub/up-one"), QStringLiteral("secret-link"),
                  QStringLiteral("sub/deep-link"), QStringLiteral("absolute-folder"), QStringLiteral("loop"),
                  QStringLiteral("dangling")})
                QVERIFY2(QFileInfo(exported + u'/' + link).isSymLink(), qPrintable(link));
        }
        // The outside folder is unchanged.
        QCOMPARE(describeTree(outside), outsideBefore);

        // In a library, a link named like an event folder is a link, not an event.
        const QString library = fixture.scratch(QStringLiteral("src")) + QStringLiteral("/Film.videolibrary");
        writeFile(library + QStringLiteral("/Settings.plist"), "settings");
        // The link carries an event folder's extension but leads outside.
        makeSymlink(outside + QStringLiteral("/folder"), library + QStringLiteral("/Borrowed.videoevent"));
        const auto film = importItem(team, library);
        // No events are indexed, so the link was not taken for an event folder.
        QVERIFY(team->versionBundles().liveIndex().events.isEmpty());
        QVERIFY(!team->contents().contains(hashBytes("outside: deeper")));
        const QString exportedFilm = exportTo(film, fixture.scratch(QStringLiteral("out-film")));
        QCOMPARE(describeTree(exportedFilm), describeTree(library));
        QCOMPARE(describeTree(outside), outsideBefore);
    }

    // ---- Damaged team bundles ----------------------------------------------------------------

    void damagedOrMissingRecordsAreReportedAndTheRestStaysUsable()
    {
        TeamFixture fixture;
        const QString sources = fixture.scratch(QStringLiteral("sources"));
        // Records live under journal/<client id>/, numbered per client.
        const QString journal = fixture.root() + QStringLiteral("/journal");

        const auto ana = fixture.client(QStringLiteral("ana"));
        makeCollection(ana, QStringLiteral("Kept")); // record 1
        writeFile(sources + QStringLiteral("/Edit.kdenlive"), "edit bytes");
        const auto edit = importItem(ana, sources + QStringLiteral("/Edit.kdenlive")); // record 2
        syncWait(edit->rename(QStringLiteral("Edit, renamed")));                       // record 3
        makeCollection(ana, QStringLiteral("Later"));                                  // record 4
        // Cut mid-way.
        const QString truncated = journal + QStringLiteral("/CLIENT-ANA/000000000003.json");
        // Ana's record 3, the rename, is cut to half its size.
        QVERIFY(QFile::resize(truncated, QFileInfo(truncated).size() / 2));
        // Aged so the cut record is read as damaged rather than waited for.
        age(truncated);

        // Zed's first two records were packed, and the pack is not JSON.
        const auto zed = fixture.client(QStringLiteral("zed"));
        // Zed writes records 1 to 3, one per collection.
        for (const QString& name : {QStringLiteral("Zed One"), QStringLiteral("Zed Two"), QStringLiteral("Zed Three")})
            makeCollection(zed, name);
        // A pack named for record 2 replaces records 1 and 2, but its bytes are not JSON. Removing
        // the originals leaves only the broken pack.
        const QString pack = journal + QStringLiteral("/CLIENT-ZED/pack-000000000002.json");
        writeFile(pack, "PK\x03\x04 not json at all");
        age(pack);
        QVERIFY(QFile::remove(journal + QStringLiteral("/CLIENT-ZED/000000000001.json")));
        QVERIFY(QFile::remove(journal + QStringLiteral("/CLIENT-ZED/000000000002.json")));

        // Yan's record creating "Orphan" is gone; the rename that follows names a bundle that
        // was never created.
        const auto yan = fixture.client(QStringLiteral("yan"));
        // Yan's records: 1 creates Orphan, 2 renames it, 3 imports Yan.
        const auto orphan = makeCollection(yan, QStringLiteral("Orphan"));
        syncWait(orphan->rename(QStringLiteral("Orphan, renamed")));
        writeFile(sources + QStringLiteral("/Yan.kdenlive"), "yan bytes");
        importItem(yan, sources + QStringLiteral("/Yan.kdenlive"));
        // With record 1 gone, the rename in record 2 names a bundle nobody created.
        QVERIFY(QFile::remove(journal + QStringLiteral("/CLIENT-YAN/000000000001.json")));

        const auto ben = fixture.client(QStringLiteral("ben"));
        const auto index = ben->versionBundles().liveIndex();
        QStringList collections;
        for (const auto& summary : index.collections)
            collections << summary.name();
        collections.sort();
        // Kept and Later survive around ana's cut record 3. Zed Three survives the broken pack,
        // while Orphan, created only in Yan's lost record, does not.
        QCOMPARE(collections,
                 (QStringList{QStringLiteral("Kept"), QStringLiteral("Later"), QStringLiteral("Zed Three")}));
        QStringList documents;
        for (const auto& summary : index.documents)
            documents << summary.name();
        documents.sort();
        // Edit keeps its first name, because the rename was in the damaged record; Yan's import in
        // record 3 still applies.
        QCOMPARE(documents, (QStringList{QStringLiteral("Edit"), QStringLiteral("Yan")}));
        QMap<QString, QByteArray> exported;
        for (const auto& summary : index.documents) {
            const QString file = exportTo(serviceFor(ben, summary), fixture.scratch(QStringLiteral("out")));
            exported.insert(QFileInfo(file).fileName(),
                            describeTree(QFileInfo(file).path()).value(QFileInfo(file).fileName()));
        }
        // Both documents export their bytes despite the damage elsewhere in the journal.
        QCOMPARE(exported, (QMap<QString, QByteArray>{{QStringLiteral("Edit.kdenlive"), "edit bytes"},
                                                      {QStringLiteral("Yan.kdenlive"), "yan bytes"}}));

        const QString problems = ben->problems().join(u'\n');
        // Each damage is reported by its file: ana's cut record, and zed's pack by name.
        QVERIFY2(problems.contains(QStringLiteral("CLIENT-ANA/000000000003.json")), qPrintable(problems));
        QVERIFY2(problems.contains(QStringLiteral("pack-000000000002.json")), qPrintable(problems));
        // Yan's record 1 is reported missing (records 2 and 3 are there, so the gap before them
        // shows): a lost record, which may have held a version, does not go unseen.
        QVERIFY2(problems.contains(QStringLiteral("CLIENT-YAN")), qPrintable(problems));

        // The team bundle takes changes, which everybody sees.
        makeCollection(ben, QStringLiteral("From Ben"));
        // Ana writes after ben, then polls by hand, since its poll interval is an hour.
        makeCollection(ana, QStringLiteral("From Ana"));
        ana->poll();
        // A fresh client reads everything from the journal, so both clients' new collections must
        // appear to it.
        const auto cleo = fixture.client(QStringLiteral("cleo"));
        for (const auto& client : {ana, cleo}) {
            QStringList names;
            for (const auto& summary : client->versionBundles().liveIndex().collections)
                names << summary.name();
            QVERIFY2(names.contains(QStringLiteral("From Ben")) && names.contains(QStringLiteral("From Ana")),
                     qPrintable(names.join(u',')));
        }
    }

    void damagedContentFailsOnlyTheExportsThatNeedIt()
    {
        TeamFixture fixture;
        const auto team = fixture.client(QStringLiteral("ana"));
        const QString sources = fixture.scratch(QStringLiteral("sources"));
        // Random content, so its hash belongs to this file alone.
        const QByteArray audio = randomBytes(50000);
        writeFile(sources + QStringLiteral("/Session.ardour-session/session.ardour"), "session");
        writeFile(sources + QStringLiteral("/Session.ardour-session/media/b.wav"), audio);
        const auto session = importItem(team, sources + QStringLiteral("/Session.ardour-session"));
        writeFile(sources + QStringLiteral("/Other.kdenlive"), "other cut");
        const auto other = importItem(team, sources + QStringLiteral("/Other.kdenlive"));
        writeFile(sources + QStringLiteral("/Third.kdenlive"), "third cut");
        const auto third = importItem(team, sources + QStringLiteral("/Third.kdenlive"));
        const auto reel = makeCollection(team, QStringLiteral("Reel"));
        // Reel holds the session, so exporting Reel needs the damaged audio too.
        nest(reel, session);
        nest(reel, other);

        // Damages the stored content of the audio file, found through its hash.
        damage(team->contents().pathFor(hashBytes(audio))); // a file's content
        // Damages the stored tree of Third's current version, its manifest.
        damage(team->contents().pathFor(team->snapshot()->find(third->id())->currentVersion()->manifest)); // a tree
        const QStringList journalBefore = journalFiles(fixture.root());

        QStringList namingTemporaries;
        // Session needs the damaged audio, Reel contains Session, and Third's tree is damaged.
        // Each export must fail as corrupt.
        for (const auto& broken : {session, reel, third}) {
            const QString folder = fixture.scratch(QStringLiteral("out-") + broken->id().toString());
            const auto error = failureOf([&] { exportTo(broken, folder); });
            const QString problem = storageErrorProblem(error, StorageError::Kind::corrupt);
            QVERIFY2(problem.isEmpty(), qPrintable(problem));
            // The export folder must stay empty, so no half-written export is left for the user.
            QCOMPARE(entriesOf(folder), QStringList()); // nothing half written is left
            // Descriptions naming a hidden temporary path are collected here; `error` is non-null
            // once the check above has passed.
            if (error->localizedDescription().contains(QLatin1String("/.tmp-"))
                || error->localizedDescription().contains(QLatin1String("/.export-")))
                namingTemporaries << error->localizedDescription();
        }
        // The description names the damaged file by where it was being written: a hidden
        // temporary name, gone by the time the user reads it.
        QEXPECT_FAIL("", "A damaged content is described by the temporary path it was exported to", Continue);
        // An empty list means every description named something other than a temporary path.
        QCOMPARE(namingTemporaries, QStringList());
        // Reverting to a version whose tree is damaged is refused, and records nothing.
        VERIFY_STORAGE_ERROR(syncWait(third->revertVersionBundle(*third->currentVersionID(), defaultS3Factory())),
                             StorageError::Kind::corrupt, QString());
        // The refused revert added no version.
        QCOMPARE(third->versionIDs().size(), 1);
        // It also left the journal unchanged.
        QCOMPARE(journalFiles(fixture.root()), journalBefore);

        // Other shares no damaged content, so its export still succeeds.
        const QString exported = exportTo(other, fixture.scratch(QStringLiteral("out-other")));
        QCOMPARE(describeTree(fixture.scratch(QStringLiteral("out-other"))).value(QFileInfo(exported).fileName()),
                 QByteArray("other cut"));

        // Storing the same bytes again is reported as a success: the version must then export.
        writeFile(sources + QStringLiteral("/again/b.wav"), audio);
        // Imports the same bytes as the damaged audio, so the content already stored under that
        // hash is reused.
        const auto again = importItem(team, sources + QStringLiteral("/again/b.wav"));
        // The new document must export, since the import reported success.
        const auto exportingAgain = failureOf([&] { exportTo(again, fixture.scratch(QStringLiteral("out-again"))); });
        // The stored copy is checked before it is kept instead of the bytes just read.
        QVERIFY2(!exportingAgain, exportingAgain ? qPrintable(exportingAgain->debugDescription()) : "");
    }

    // ---- Paths that are not team bundles -----------------------------------------------------

    void openingWhatIsNotATeamBundleFails()
    {
        TeamFixture fixture;
        const QString folder = fixture.scratch(QStringLiteral("paths"));
        // These calls pass no client identity, unlike openClient.
        const auto files = std::make_shared<SystemFileManager>(
            folder + QStringLiteral("/d"), folder + QStringLiteral("/c"), folder + QStringLiteral("/dl"));
        const auto workspace = std::make_shared<RecordingWorkspace>();
        // Runs create or open on `path` and returns what it threw.
        const auto failure = [&](const QString& path, bool create) {
            return failureOf([&] {
                if (create)
                    TeamBundle::create(path, files, workspace);
                else
                    TeamBundle::open(path, files, workspace);
            });
        };
        const auto expect = [&](const QString& path, bool create, TeamBundleError::Case which) {
            // The error must be a TeamBundleError of the expected kind with a non-empty
            // description.
            const auto error = errorOfType<TeamBundleError>(failure(path, create));
            return error && error->kind() == which && !error->localizedDescription().isEmpty();
        };

        // A regular file with the extension, directly and through a link.
        const QString file = folder + QStringLiteral("/Plain.vantrelteam");
        // A plain file carrying the team bundle's extension.
        writeFile(file, "just a file");
        QVERIFY(expect(file, false, TeamBundleError::Case::notATeamBundle));
        // Creating over the file is refused as alreadyExists.
        QVERIFY(expect(file, true, TeamBundleError::Case::alreadyExists));
        // The refused creation left the file's content as it was.
        QCOMPARE(describeTree(folder).value(QStringLiteral("Plain.vantrelteam")), QByteArray("just a file"));
        makeSymlink(file, folder + QStringLiteral("/Linked.vantrelteam"));
        // A link to that file is refused the same way as the file itself.
        QVERIFY(expect(folder + QStringLiteral("/Linked.vantrelteam"), false, TeamBundleError::Case::notATeamBundle));
        // A link leading nowhere: nothing is created where it points.
        makeSymlink(folder + QStringLiteral("/Target.vantrelteam"), folder + QStringLiteral("/Dangling.vantrelteam"));
        // Opening through a dangling link reports the missing folder.
        QVERIFY(expect(folder + QStringLiteral("/Dangling.vantrelteam"), false, TeamBundleError::Case::missingFolder));
        // Creating through the dangling link is refused as alreadyExists, because the link itself
        // is there.
        QVERIFY(expect(folder + QStringLiteral("/Dangling.vantrelteam"), true, TeamBundleError::Case::alreadyExists));
        // Nothing was created where the link points.
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/Target.vantrelteam")));
        // Creating in a folder that doesn't exist.
        QVERIFY(
            expect(folder + QStringLiteral("/missing/New.vantrelteam"), true, TeamBundleError::Case::missingFolder));
        // A refused creation makes no missing parent folder.
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/missing")));

        // Markers that are not ours.
        int count = 0;
        // Five team.json contents: empty, a JSON array, a string format with an id, format 2, and
        // five raw bytes. The explicit length keeps the zero byte that a C-string constructor
        // would stop at.
        for (const QByteArray& marker :
             {QByteArray(), QByteArray("[1, 2]"), QByteArray(R"({"format": "1", "id": "x"})"),
              QByteArray(R"({"format": 2})"), QByteArray("\xef\xbb\xbf\x00\x01", 5)}) {
            // Marker1 to Marker5, one folder per marker.
            const QString path = folder + QStringLiteral("/Marker%1.vantrelteam").arg(++count);
            writeFile(path + QStringLiteral("/team.json"), marker);
            // Each marker must be refused as unreadable.
            QVERIFY2(expect(path, false, TeamBundleError::Case::unreadable), marker.constData());
        }
    }
};

// Builds main with a QCoreApplication, so the tests run without a display.
QTEST_GUILESS_MAIN(BadInputTest)
#include "bad_input_test.moc"
