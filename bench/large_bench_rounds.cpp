// large_bench's rounds: the large file on the local disk and on the share, and the growth of
// smaller files, each step beside cp, restic and borg.

#include "bench/backup_repository.h"
#include "bench/large_bench.h"
#include "desktop/system_services.h"
#include "engine/versioning/versioning_service.h"
#include "support/sync_wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <atomic>

#include <fcntl.h>
#include <functional>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace vantrel::bench::large {

using vantrel::testing::syncWait;

namespace {

// Reads the whole file at `path` and drops what it read: what the file costs to read, without
// writing it anywhere.
void readWhole(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fail("open " + path.toStdString());
    std::vector<char> buffer(static_cast<size_t>(MiB));
    ssize_t got;
    while ((got = ::read(fd, buffer.data(), buffer.size())) > 0) {
    }
    ::close(fd);
    if (got < 0)
        fail("read " + path.toStdString());
}

// The same read in `streams` parts side by side, each on a thread of its own: what the disk gives
// to a reader that asks for several places at once, as the check-in reads a large file.
void readInStreams(const QString& path, int streams)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0)
        fail("open " + path.toStdString());
    const qint64 part = (qint64(status.st_size) + streams - 1) / streams;
    std::atomic<bool> failed = false;
    std::vector<std::thread> readers;
    for (int stream = 0; stream < streams; ++stream) {
        readers.emplace_back([&, stream] {
            std::vector<char> buffer(static_cast<size_t>(MiB));
            const qint64 end = std::min<qint64>(status.st_size, (stream + 1) * part);
            for (qint64 offset = stream * part; offset < end;) {
                const ssize_t got =
                    ::pread(fd, buffer.data(), size_t(std::min<qint64>(MiB, end - offset)), off_t(offset));
                if (got < 0)
                    failed = true;
                if (got <= 0)
                    break;
                offset += got;
            }
        });
    }
    for (std::thread& reader : readers)
        reader.join();
    ::close(fd);
    if (failed)
        fail("read " + path.toStdString());
}

void sleepSeconds(double seconds)
{
    QThread::msleep(static_cast<unsigned long>(seconds * 1000.0));
}

std::shared_ptr<VersioningService> importFile(const QString& source, const std::shared_ptr<TeamBundle>& team,
                                              std::optional<QString> name = std::nullopt)
{
    return syncWait(VersioningService::import(VersioningServiceType::document, source, std::move(name), std::nullopt,
                                              std::nullopt, QStringLiteral("Imported"), DocumentApplication::none(),
                                              team, nullptr, nullptr));
}

QString checkOut(const std::shared_ptr<VersioningService>& service)
{
    return syncWait(service->checkOut({}, {.autoSave = false}, defaultS3Factory()));
}

struct Stored {
    double checkIn = 0;
    double growth = 0;
    double read = -1; // -1: not read
    double readStreams = -1; // the same read in four streams side by side
    double restic = -1; // -1: not backed up
    double resticGrowth = -1;
    double borg = -1;
    double borgGrowth = -1;
    QString load;          // when the round's steps began
    bool toolsFirst = true; // whether the tools ran before the check-in
};

// The tools beside the engine's check-in: restic and borg (none on the shares), and a cold read
// of the edited file.
struct Backups {
    const BackupRepository* restic = nullptr;
    const BackupRepository* borg = nullptr;
    bool read = false;
    // Where the tools find the document: hard links to the working copy's files, which a
    // check-in removes, so that the tools can also run after it, on the same bytes.
    QString subjectFolder;

    bool any() const { return restic || borg || read; }
};

// The edited document (`subject`, linked to the working copy's files) read and backed up by
// each tool, and the working copy checked in, the tools first in odd rounds and last in even
// ones; each step timed from a dropped page cache until its bytes are on disk, with what its
// store grew by.
Stored store(const std::shared_ptr<VersioningService>& service, const QString& objects, const QStringList& syncFolders,
             const QString& subject, const Backups& backups, const CacheControl& cache, int round)
{
    Stored stored;
    stored.load = loadAverage();
    stored.toolsFirst = round % 2 == 1;
    const auto backUp = [&](const BackupRepository* repository, double& time, double& growth) {
        if (!repository)
            return;
        cache.prepare();
        const qint64 before = repository->bytes();
        time = repository->timedBackup(subject);
        growth = double(repository->bytes() - before);
    };
    const auto tools = [&] {
        if (backups.read) {
            stored.read = timed(cache, {}, [&] { readWhole(subject); });
            stored.readStreams = timed(cache, {}, [&] { readInStreams(subject, coldReadStreams); });
        }
        backUp(backups.restic, stored.restic, stored.resticGrowth);
        backUp(backups.borg, stored.borg, stored.borgGrowth);
    };
    const auto checkIn = [&] {
        const qsizetype versions = service->versionIDs().size();
        const qint64 before = treeTotals(objects).bytes;
        stored.checkIn = timed(cache, syncFolders,
                               [&] { syncWait(service->checkIn(QStringLiteral("Edited"), defaultS3Factory())); });
        // The working copy it ended is removed in the background: not while a tool is timed.
        waitForBackgroundWork();
        stored.growth = double(treeTotals(objects).bytes - before);
        if (service->versionIDs().size() != versions + 1)
            throw std::runtime_error("the check-in did not store a version");
    };
    inTurn(round, tools, checkIn);
    return stored;
}

// Hard links to the working copy's file or files in `folder`, made anew: the tools' view of the
// document, the same path at every edit (restic and borg find their previous snapshot by it).
QString linkSubject(const QString& workingCopy, const QString& folder)
{
    const QString subject = folder + u'/' + QFileInfo(workingCopy).fileName();
    removeTree(subject);
    QDir().mkpath(folder);
    if (QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-al"), workingCopy, subject}) != 0)
        throw std::runtime_error("cp -al of the working copy failed");
    return subject;
}

// The user's changes to the document's file (`file` inside the working copy; empty: the working
// copy itself), one edit of `wanted` after the other, each in a check-out of its own, checked in
// and beside it read and backed up by the tools, which first back the working copy up once as
// it was. Each edit's figures go into `growth`; the first edit's are returned.
Stored editInTurn(const std::shared_ptr<VersioningService>& service, const QString& objects,
                  const QStringList& syncFolders, const QString& file, const std::vector<Edit>& wanted,
                  const Backups& backups, const CacheControl& cache, int round, GrowthFigures* growth)
{
    Stored first;
    for (size_t index = 0; index < wanted.size(); ++index) {
        const QString workingCopy = checkOut(service);
        const QString subject = backups.any() ? linkSubject(workingCopy, backups.subjectFolder) : workingCopy;
        sleepSeconds(settleSeconds);
        if (index == 0) {
            for (const BackupRepository* repository : {backups.restic, backups.borg}) {
                if (repository) {
                    repository->create();
                    repository->timedBackup(subject);
                }
            }
        }
        const qint64 changed =
            applyEdit(file.isEmpty() ? workingCopy : workingCopy + u'/' + file, wanted[index], round);
        const Stored stored = store(service, objects, syncFolders, subject, backups, cache, round);
        if (backups.any())
            removeTree(subject);
        if (index == 0)
            first = stored;
        if (growth) {
            EditGrowth& figures = (*growth)[size_t(wanted[index])];
            figures.changed = changed;
            figures.engine.push_back(stored.growth);
            figures.restic.push_back(stored.resticGrowth);
            figures.borg.push_back(stored.borgGrowth);
        }
    }
    return first;
}

// Waits until `service`'s client sees `versions` versions (another mount may take a while).
void awaitVersions(const std::shared_ptr<VersioningService>& service, qsizetype versions)
{
    const auto start = Clock::now();
    while (service->versionIDs().size() < versions) {
        if (secondsSince(start) > 120)
            throw std::runtime_error("the teammate never saw the version checked in");
        sleepSeconds(0.5);
        service->teamBundle()->poll();
    }
}

// A check-out of `service`, timed twice: until its working copy is on disk (`wait`, what the user
// waits for, as cp and a flush of its copy), and until the whole disk is flushed, the chunk
// cache written in the background included (returned).
double timedCheckOut(const CacheControl& cache, const QStringList& folders,
                     const std::shared_ptr<VersioningService>& service, QString& workingCopy, double& wait)
{
    cache.prepare();
    const auto start = Clock::now();
    workingCopy = checkOut(service);
    const int fd = ::open(QFile::encodeName(workingCopy).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0)
        fail("fsync " + workingCopy.toStdString());
    ::close(fd);
    wait = secondsSince(start);
    for (const QString& folder : folders)
        syncFileSystemOf(folder);
    return secondsSince(start);
}

// The bytes the sshfs mount at `mountPoint` read while `step` ran; -1 when that can't be known.
double readThrough(const QString& mountPoint, const std::function<void()>& step)
{
    const double before = mountReadBytes(mountPoint);
    step();
    const double after = mountReadBytes(mountPoint);
    return before < 0 || after < 0 ? -1 : after - before;
}

} // namespace

PlaceFigures measurePlace(const Place& place, const Settings& settings, const QString& source, const Clients& clients,
                          const CacheControl& cache)
{
    PlaceFigures figures;
    const bool local = place.teammate.isEmpty();
    const QString tag = local ? QStringLiteral("local") : place.name.section(u' ', 0, 0).toLower();
    // Every step that writes ends once its bytes are on the disk that holds them: on a share,
    // syncfs() of a FUSE mount flushes nothing on the server, so the server's disk is synced too.
    const auto onDisk = [&](QStringList folders) {
        if (!local)
            folders << place.serverFolder;
        return folders;
    };
    // A pair of steps a ratio compares, one right after the other, who goes first alternating.
    const auto paired = [&](int round, const QString& what, const std::function<double()>& tool,
                            const std::function<double()>& engine) {
        Pairing pairing{round, what, loadAverage(), round % 2 == 1};
        inTurn(round, [&] { pairing.tool = tool(); }, [&] { pairing.engine = engine(); });
        figures.pairings.push_back(pairing);
        return pairing;
    };
    for (int round = 1; round <= rounds; ++round) {
        note(QStringLiteral("%1: round %2 of %3 (load %4)").arg(place.name).arg(round).arg(rounds).arg(loadAverage()));
        const QString copy = place.folder + QStringLiteral("/cp-copy");
        const QString back = settings.work + QStringLiteral("/cp-back");
        const QString name = QStringLiteral("/Large%1.vantrelteam").arg(round);
        const QString writer = QStringLiteral("%1-writer%2").arg(tag).arg(round);
        const QString mate = QStringLiteral("%1-mate%2").arg(tag).arg(round);
        const QString backups = settings.work + QStringLiteral("/backups");
        double ignored = 0;
        const auto copyTo = [&] {
            cache.prepare();
            return timedCopy(source, copy, &ignored, onDisk({}));
        };
        const auto copyFrom = [&] {
            cache.prepare();
            const double time = timedCopy(copy, back, &ignored);
            removeTree(back);
            return time;
        };
        {
            const auto team = clients.create(place.folder + name, writer);
            const QStringList writerFolders = onDisk({place.folder, clients.localFolder(writer)});
            std::shared_ptr<VersioningService> service;
            const Pairing import = paired(round, QStringLiteral("import / cp onto the place"), copyTo, [&] {
                return timed(cache, writerFolders, [&] { service = importFile(source, team); });
            });
            figures.copyTo.push_back(import.tool);
            figures.import.push_back(import.engine);

            std::shared_ptr<VersioningService> teammate;
            const QStringList mateFolders = onDisk({place.teammate, clients.localFolder(mate)});
            // The teammate's check-out, timed, with the bytes its mount read from the share.
            const auto mateCheckOut = [&](std::vector<double>& shareBytes, std::vector<double>& waits,
                                          QString& workingCopy) {
                double time = 0;
                shareBytes.push_back(readThrough(place.teammate, [&] {
                    double wait = 0;
                    time = timedCheckOut(cache, mateFolders, teammate, workingCopy, wait);
                    waits.push_back(wait);
                }));
                return time;
            };
            if (local) {
                figures.copyFrom.push_back(copyFrom());
                removeTree(copy);
            } else {
                // The same file again, as a second document: every chunk of it is in the store.
                figures.importAgainShareBytes.push_back(readThrough(place.folder, [&] {
                    figures.importAgain.push_back(timed(
                        cache, writerFolders, [&] { importFile(source, team, QStringLiteral("Large again.blend")); }));
                }));
                // The teammate's first check-out, on a computer that never read the team's files.
                const auto mateTeam = clients.open(place.teammate + name, mate);
                teammate =
                    syncWait(VersioningService::open(VersioningServiceType::document, service->id(), std::nullopt,
                                                     std::nullopt, mateTeam, nullptr, nullptr, defaultS3Factory()));
                QString ignored;
                const Pairing first =
                    paired(round, QStringLiteral("teammate's first check-out / cp from the share"), copyFrom, [&] {
                        return mateCheckOut(figures.emptyShareBytes, figures.emptyCheckOutWait, ignored);
                    });
                figures.copyFrom.push_back(first.tool);
                figures.emptyCheckOut.push_back(first.engine);
                syncWait(teammate->checkIn(QStringLiteral("Looked at"), defaultS3Factory()));
            }

            // On the local disk every edit, beside a read, restic and borg; on a share the middle one.
            const BackupRepository restic(BackupRepository::Tool::restic, backups);
            const BackupRepository borg(BackupRepository::Tool::borg, backups);
            const Backups tools = local ? Backups{&restic, &borg, true, backups + QStringLiteral("/subject")} : Backups{};
            const Stored stored =
                editInTurn(service, place.serverFolder + name + QStringLiteral("/objects"), writerFolders, QString(),
                           local ? std::vector<Edit>(edits.begin(), edits.end()) : std::vector<Edit>{Edit::middle},
                           tools, cache, round, local ? &figures.edits : nullptr);
            figures.checkIn.push_back(stored.checkIn);
            figures.growth.push_back(stored.growth);
            if (local) {
                figures.read.push_back(stored.read);
                figures.readStreams.push_back(stored.readStreams);
                figures.restic.push_back(stored.restic);
                figures.borg.push_back(stored.borg);
                for (const auto& [what, tool] : {std::pair{QStringLiteral("check-in / a cold read"), stored.read},
                                                 std::pair{QStringLiteral("check-in / a cold read in parts side by side"),
                                                           stored.readStreams},
                                                 std::pair{QStringLiteral("check-in / restic"), stored.restic},
                                                 std::pair{QStringLiteral("check-in / borg"), stored.borg}})
                    figures.pairings.push_back({round, what, stored.load, stored.toolsFirst, tool, stored.checkIn});
            }

            // The teammate checks out the version just checked in, beside a read of the copy.
            if (teammate) {
                awaitVersions(teammate, service->versionIDs().size());
                QString mateCopy;
                const Pairing warm = paired(
                    round, QStringLiteral("teammate's next check-out / a read from the share"),
                    [&] { return timed(cache, {}, [&] { readWhole(copy); }); },
                    [&] { return mateCheckOut(figures.warmShareBytes, figures.warmCheckOutWait, mateCopy); });
                figures.read.push_back(warm.tool);
                figures.warmCheckOut.push_back(warm.engine);
                requireEdit(mateCopy, settings.largeBytes, round);
                removeTree(copy);
            }
        }
        removeTree(place.folder + name);
        removeTree(backups);
        removeTree(clients.localFolder(writer));
        removeTree(clients.localFolder(mate));
    }
    return figures;
}

GrowthFigures measureGrowth(const QString& source, const QString& file, const Settings& settings,
                            const Clients& clients, const CacheControl& cache)
{
    GrowthFigures figures;
    for (int round = 1; round <= rounds; ++round) {
        const QString root = settings.work + QStringLiteral("/Growth%1.vantrelteam").arg(round);
        const QString client = QStringLiteral("growth%1").arg(round);
        const QString backups = settings.work + QStringLiteral("/backups");
        {
            const auto team = clients.create(root, client);
            const auto service = importFile(source, team);
            const BackupRepository restic(BackupRepository::Tool::restic, backups);
            const BackupRepository borg(BackupRepository::Tool::borg, backups);
            editInTurn(service, root + QStringLiteral("/objects"), {root, clients.localFolder(client)}, file,
                       std::vector<Edit>(edits.begin(), edits.end()),
                       Backups{&restic, &borg, false, backups + QStringLiteral("/subject")}, cache, round, &figures);
        }
        removeTree(root);
        removeTree(backups);
        removeTree(clients.localFolder(client));
    }
    return figures;
}

} // namespace vantrel::bench::large
