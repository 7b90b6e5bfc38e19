/*
 * Exercises the storage layer through a Qt Test class whose init() gives every test slot a fresh
 * temporary folder and a ContentStore under team/objects, and whose cleanup() drops the store
 * before the folder. The slots check SHA-256 hash parsing, how system errors become StorageError
 * kinds and messages, retries of stale reads and of steps refused while a file is held open,
 * atomic and exclusive writes, and round trips of single files and packages through snapshotTree,
 * readTree and writeTree. Further slots cover trees a version cannot hold, deduplication under
 * concurrent writers, damaged and vanishing contents, the stat cache and garbage collection. The
 * helpers in the anonymous namespace wrap POSIX calls that Qt lacks: lstat, chmod, symlink,
 * utimensat and an in-place byte flip.
 */
#include "engine/storage/atomic_file.h"
#include "engine/storage/content_store.h"
#include "engine/storage/folder_tree.h"
#include "engine/storage/held_open.h"
#include "engine/storage/manifest.h"
#include "engine/storage/parallel_jobs.h"
#include "engine/storage/shared_folders.h"
#include "engine/storage/statcache.h"
#include "engine/storage/storage_error.h"
#include "engine/storage/tree_snapshot.h"
#include "foundation/json_coding.h"

#include "engine/support/engine_test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace vantrel;
using testing::describeTree;
using testing::entriesIn;
using testing::failureKind;
using testing::objectsIn;
using testing::writeFile;

namespace {

// Gives the bytes the file system expects for a path, so the POSIX calls below see the same name
// Qt would use.
QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// lstat, not stat: a link is looked at itself, so a dangling link still counts as existing.
bool exists(const QString& path)
{
    struct stat status {};
    return ::lstat(native(path).constData(), &status) == 0;
}

void makeExecutable(const QString& path)
{
    // rwxr-xr-x; a failing QCOMPARE in a void helper returns from the helper only, but the failure
    // is still recorded for the running test.
    QCOMPARE(::chmod(native(path).constData(), 0755), 0);
}

void makeLink(const QString& target, const QString& path)
{
    // The target is stored as given, relative or absolute, and need not exist, which makePackage
    // relies on for its dangling link.
    QCOMPARE(::symlink(native(target).constData(), native(path).constData()), 0);
}

// Sets the modification time `secondsAgo` seconds in the past (the change time stays now).
void age(const QString& path, int secondsAgo)
{
    // Both the access and the modification time get the same whole-second value with zero
    // nanoseconds; for secondsAgo = 60 that is one minute before the call.
    const timespec times[2] = {{::time(nullptr) - secondsAgo, 0}, {::time(nullptr) - secondsAgo, 0}};
    // AT_SYMLINK_NOFOLLOW changes a link's own times instead of its target's, so a link can be
    // aged without touching what it points to.
    QCOMPARE(::utimensat(AT_FDCWD, native(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Flips one byte in the middle of a stored content.
void damage(const QString& objectPath)
{
    QFile file(objectPath);
    QVERIFY(file.open(QIODevice::ReadWrite));
    // For a 3,000,000-byte object the byte at offset 1,500,000 is changed.
    const qint64 middle = file.size() / 2;
    QVERIFY(file.seek(middle));
    char byte = 0;
    QVERIFY(file.getChar(&byte));
    QVERIFY(file.seek(middle));
    // XOR with 0x20 toggles one bit, so the byte always differs while the size stays the same:
    // only a check of the bytes against the hash can find it.
    QVERIFY(file.putChar(char(byte ^ 0x20)));
}

} // namespace

// Each slot runs between init() and cleanup() with its own folder and store, so no object carries
// over from one test to the next.
class StorageTest : public QObject {
    Q_OBJECT

private:
    // Owns the whole test area; resetting it deletes the store and every export with it.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_storeFolder;
    // Reset before m_dir in cleanup(), so the store is gone before its folder is removed.
    std::unique_ptr<ContentStore> m_store;

    QString path(const QString& relative) const { return m_dir->filePath(relative); }

    // Stores `source` and reads back the tree that was stored.
    Manifest snapshot(const QString& source, const SnapshotOptions& options = {})
    {
        // snapshotTree writes contents and trees and returns the root hash; readTree then reads
        // the Manifest back from the store, so a test sees what was stored rather than what was in
        // memory.
        return readTree(*m_store, snapshotTree(source, *m_store, options));
    }

    // A package with nested, empty and executable items and links inside and outside it.
    QString makePackage(const QString& name)
    {
        const QString root = path(name);
        writeFile(root + QStringLiteral("/Info.plist"), "<plist/>");
        writeFile(root + QStringLiteral("/Media/Clips/clip one.mov"), QByteArray(300'000, 'v'));
        writeFile(root + QStringLiteral("/Media/empty.bin"), QByteArray());
        writeFile(root + QStringLiteral("/Tools/render"), "#!/bin/sh\necho render\n");
        makeExecutable(root + QStringLiteral("/Tools/render"));
        QDir().mkpath(root + QStringLiteral("/Cache/Empty/Deeper"));
        // A relative link inside the package; a round trip has to keep it as a link, not copy the
        // clip it names.
        makeLink(QStringLiteral("Media/Clips/clip one.mov"), root + QStringLiteral("/Latest clip"));
        // Written beside the package, not in it, so the absolute link below points out of the tree
        // being stored.
        writeFile(path(QStringLiteral("outside-secret.txt")), "kept out of the store");
        makeLink(path(QStringLiteral("outside-secret.txt")), root + QStringLiteral("/Media/Outside"));
        // Points above the package to nothing: a dangling link that still has to be stored as an
        // entry.
        makeLink(QStringLiteral("../nowhere"), root + QStringLiteral("/Dangling"));
        return root;
    }

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_storeFolder = path(QStringLiteral("team/objects"));
        m_store = std::make_unique<ContentStore>(m_storeFolder);
    }

    void cleanup()
    {
        m_store.reset();
        m_dir.reset();
    }

    // The expected value is checked against hashBytes("abc") rather than taken on trust.
    void hashesAreSha256AndParseStrictly()
    {
        // Upper-case hex is accepted on input; toHex below answers in lower case.
        const auto abc = ContentHash::fromHex(u"BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
        QVERIFY(abc);
        QCOMPARE(hashBytes("abc"), *abc);
        QCOMPARE(abc->toHex(), QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
        // Feeding the same three bytes in two updates has to give the digest of one call.
        Sha256 incremental;
        incremental.update("a", 1);
        incremental.update("bc", 2);
        QCOMPARE(incremental.finish(), *abc);
        QCOMPARE(ContentHash::fromJson(abc->toJson()), *abc);
        // 63 digits instead of 64 are refused, as is a non-hex letter put at index 10.
        QVERIFY(!ContentHash::fromHex(abc->toHex().left(63)));
        QVERIFY(!ContentHash::fromHex(abc->toHex().replace(10, 1, u'g')));
        // A JSON number is not a hash: fromJson throws rather than returning an empty value.
        QVERIFY_THROWS_EXCEPTION(DecodingError, ContentHash::fromJson(QJsonValue(3)));
    }

    void errnoValuesMapToKindsNamingTheFile()
    {
        const QString file = QStringLiteral("/share/Team.vantrelteam/journal/x/head");
        // ESTALE maps to io here; readByName turns one that lasts into notFound, as the next test
        // shows.
        const std::pair<int, StorageError::Kind> cases[] = {
            {ENOENT, StorageError::Kind::notFound},
            {EEXIST, StorageError::Kind::alreadyExists},
            {EACCES, StorageError::Kind::permissionDenied},
            {EPERM, StorageError::Kind::permissionDenied},
            {EROFS, StorageError::Kind::readOnly},
            {ENOSPC, StorageError::Kind::diskFull},
            {EDQUOT, StorageError::Kind::diskFull},
            {EIO, StorageError::Kind::io},
            {ESTALE, StorageError::Kind::io},
        };
        for (const auto& [error, kind] : cases) {
            const StorageError failure = StorageError::fromErrno(error, file, QStringLiteral("write"));
            QCOMPARE(failure.kind(), kind);
            QCOMPARE(failure.path(), file);
            QCOMPARE(failure.systemError(), error);
            QVERIFY(failure.localizedDescription().contains(file));
            // The title is plain words; what the system said goes to the log.
            QVERIFY(failure.failureReason() && !failure.failureReason()->contains(QStringLiteral("error"))
                    && !failure.failureReason()->contains(file));
            // The debug text carries the errno and the step, as "(error N in write)".
            QVERIFY(failure.debugDescription().contains(QStringLiteral("(error %1 in write)").arg(error)));
        }
        // Errors that carry no errno follow the same rule: the path is kept out of the reason and
        // put in the debug text.
        for (const StorageError& damaged : {StorageError::corrupt(file, QStringLiteral("SHA-256 differs")),
                                            StorageError::notRegularFile(file), StorageError::tooLarge(file, 9, 5)})
            QVERIFY(!damaged.failureReason()->contains(file) && damaged.debugDescription().contains(file));
        // A file of an open team bundle is named from the bundle on.
        {
            // Scoped to these braces: the bundle counts as open only while this object lives, so
            // the check after the block gets the full path back.
            const SharedFolder open(QStringLiteral("/share/Team.vantrelteam"), FolderSharing::umask);
            const QString shown = StorageError::fromErrno(EIO, file, QStringLiteral("write")).localizedDescription();
            QVERIFY2(shown.contains(QStringLiteral("“Team.vantrelteam/journal/x/head”")), qPrintable(shown));
        }
        // With no bundle open, the whole path appears between the curly quotes.
        QCOMPARE(StorageError::fromErrno(ENOSPC, file, QStringLiteral("write")).localizedDescription(),
                 QStringLiteral("There is not enough space to write “%1”.").arg(file));
        // A name that looks like a placeholder stays as it is.
        const QString odd = QStringLiteral("/share/%1 %2.mov");
        // The path holds %1 and %2; the check shows they are not filled in as if the path were a
        // format string.
        QVERIFY(StorageError::fromErrno(EIO, odd, QStringLiteral("read")).debugDescription().contains(odd));
    }

    // NFS and GlusterFS answer ESTALE for a file another client moved aside while it was read:
    // the name is opened again, and a file that stays stale has moved away.
    void staleFilesAreReadAgainByName()
    {
        const QString file = QStringLiteral("/share/Team.vantrelteam/locks/x.lock");
        int calls = 0;
        // failing(error, times) builds a reader that throws that errno on its first `times` calls
        // and then returns "record"; calls is shared so the test can count the tries.
        const auto failing = [&](int error, int times) {
            return [&calls, &file, error, times]() -> QByteArray {
                if (++calls <= times)
                    throw StorageError::fromErrno(error, file, QStringLiteral("read"));
                return "record";
            };
        };
        // Two ESTALE failures, then success: three calls in all.
        QCOMPARE(posix::readByName(file, failing(ESTALE, 2)), QByteArray("record"));
        QCOMPARE(calls, 3);
        calls = 0;
        try {
            // ESTALE on every call: readByName gives up after three calls and reports notFound,
            // keeping ESTALE as the system error and the path.
            posix::readByName(file, failing(ESTALE, 100));
            QFAIL("a file that stays stale was read");
        } catch (const StorageError& error) {
            QCOMPARE(error.kind(), StorageError::Kind::notFound);
            QCOMPARE(error.systemError(), ESTALE);
            QCOMPARE(error.path(), file);
        }
        QCOMPARE(calls, 3);
        calls = 0;
        // EIO is not retried: one call, and the error passes through.
        QVERIFY_THROWS_EXCEPTION(StorageError, posix::readByName(file, failing(EIO, 1)));
        QCOMPARE(calls, 1);
    }

    void atomicWritesAndExclusivePublishing()
    {
        const QString folder = path(QStringLiteral("journal/client"));
        ensureDirectory(folder);
        // Calling it again on an existing folder must not throw.
        ensureDirectory(folder); // Already there: fine.
        writeFile(path(QStringLiteral("journal/file")), "x");
        // A regular file in the middle of the path makes creation fail as notFound; a regular file
        // where the folder should be is alreadyExists.
        QCOMPARE(failureKind([&] { ensureDirectory(path(QStringLiteral("journal/file/sub"))); }),
                 StorageError::Kind::notFound);
        QCOMPARE(failureKind([&] { ensureDirectory(path(QStringLiteral("journal/file"))); }),
                 StorageError::Kind::alreadyExists);

        const QString head = folder + QStringLiteral("/head");
        writeFileAtomically(head, "1");
        // The second write replaces the first whole, so exactly the two bytes "22" are read back.
        writeFileAtomically(head, "22");
        QCOMPARE(readWholeFile(head, 64), QByteArray("22"));
        QCOMPARE(failureKind([&] { writeFileAtomically(folder + QStringLiteral("/missing/head"), "1"); }),
                 StorageError::Kind::notFound);
        QCOMPARE(failureKind([&] { readWholeFile(folder + QStringLiteral("/nothing"), 64); }),
                 StorageError::Kind::notFound);

        const QString record = folder + QStringLiteral("/7.json");
        QVERIFY(publishFileExclusively(record, "first"));
        // A taken name makes publishFileExclusively return false, not throw, and the first record
        // is left untouched.
        QVERIFY(!publishFileExclusively(record, "second"));
        QCOMPARE(readWholeFile(record, 64), QByteArray("first"));
        // Only the two final names are present: the atomic writes left no temporaries in the
        // folder.
        QCOMPARE(entriesIn(folder), QStringList({QStringLiteral("7.json"), QStringLiteral("head")}));

        // A step refused because another client holds the file open is tried again until it
        // succeeds; any other failure, or EEXIST of a step that replaces nothing, at once.
        int tries = 0;
        const auto heldTwice = [&tries](int error) {
            // Returns the error for the first two tries and 0 on the third, so a retried step
            // succeeds at try three.
            return [&tries, error] { return ++tries <= 2 ? error : 0; };
        };
        QCOMPARE(retryWhileHeldOpen(heldOpenBound::retriedByPoll, false, heldTwice(EBUSY)), 0);
        // std::exchange reads the count and resets it for the next case in one step.
        QCOMPARE(std::exchange(tries, 0), 3);
        // With the flag true EEXIST is retried like EBUSY (three tries); with it false the same
        // EEXIST is returned after one try.
        QCOMPARE(retryWhileHeldOpen(heldOpenBound::retriedByPoll, true, heldTwice(EEXIST)), 0);
        QCOMPARE(std::exchange(tries, 0), 3);
        QCOMPARE(retryWhileHeldOpen(heldOpenBound::retriedByPoll, false, heldTwice(EEXIST)), EEXIST);
        QCOMPARE(std::exchange(tries, 0), 1);
        // EACCES with the flag set still returns after a single try.
        QCOMPARE(retryWhileHeldOpen(heldOpenBound::retriedByPoll, true, heldTwice(EACCES)), EACCES);
        QCOMPARE(tries, 1);
    }

    void singleFileRoundTrip()
    {
        const QString source = path(QStringLiteral("Cut.fcpxml"));
        writeFile(source, "<fcpxml version=\"1.11\"/>");
        makeExecutable(source);

        const Manifest manifest = snapshot(source);
        // A single file becomes a root of kind file with one entry whose path is empty, carrying
        // the executable bit.
        QCOMPARE(manifest.rootKind, Manifest::RootKind::file);
        QCOMPARE(manifest.entries.size(), 1);
        QCOMPARE(manifest.entries.first().path, QString());
        QVERIFY(manifest.entries.first().executable);

        const QString plain = path(QStringLiteral("export/Cut.fcpxml"));
        const QString atomic = path(QStringLiteral("export/Cut copy.fcpxml"));
        QDir().mkpath(path(QStringLiteral("export")));
        // Both writers create the destination itself; only its parent folder has to exist.
        writeTree(manifest, *m_store, plain);
        writeTreeAtomically(manifest, *m_store, atomic);
        for (const QString& copy : {plain, atomic}) {
            QCOMPARE(readWholeFile(copy, 1 << 20), readWholeFile(source, 1 << 20));
            QVERIFY(QFileInfo(copy).isExecutable());
        }
        QCOMPARE(entriesIn(path(QStringLiteral("export"))).size(), 2);

        // An existing destination is never replaced.
        QCOMPARE(failureKind([&] { writeTreeAtomically(manifest, *m_store, plain); }),
                 StorageError::Kind::alreadyExists);
        // A missing parent folder is notFound; neither failure adds anything to export.
        QCOMPARE(failureKind([&] { writeTree(manifest, *m_store, path(QStringLiteral("missing/Cut.fcpxml"))); }),
                 StorageError::Kind::notFound);
        QCOMPARE(entriesIn(path(QStringLiteral("export"))).size(), 2);
    }

    void packageRoundTripKeepsFoldersBitsAndLinks()
    {
        const QString source = makePackage(QStringLiteral("Trailer.videolibrary"));
        qint64 lastDone = -1;
        qint64 lastTotal = -1;
        SnapshotOptions options;
        // Progress may never go back, and its last report must give the total as done.
        options.progress = [&](qint64 done, qint64 total) {
            QVERIFY(done >= lastDone);
            lastDone = done;
            lastTotal = total;
        };
        const Manifest manifest = snapshot(source, options);
        QCOMPARE(lastDone, manifest.totalSize());
        QCOMPARE(lastTotal, manifest.totalSize());
        // The last job ends while the report of the one before is being made: it is reported too.
        lastDone = -1;
        // Two workers, two jobs of 10 bytes each, total 20: job 0 returns at once, job 1 after 100
        // ms, while the report for done = 10 sleeps 400 ms, so the second job ends during that
        // report.
        runInParallel(
            2,
            [](qsizetype job) {
                std::this_thread::sleep_for(std::chrono::milliseconds(job * 100));
                return qint64(10);
            },
            20,
            [&](qint64 done, qint64) {
                if (done == 10)
                    std::this_thread::sleep_for(std::chrono::milliseconds(400));
                lastDone = done;
            });
        // The second job's report still arrives, with done equal to the total of 20.
        QCOMPARE(lastDone, qint64(20));

        QStringList paths;
        for (const ManifestEntry& entry : manifest.entries)
            paths << entry.path;
        // Entries come sorted by path, with empty folders and links as entries of their own; upper
        // case sorts first, so Media/Outside precedes Media/empty.bin.
        QCOMPARE(
            paths,
            QStringList({QStringLiteral("Cache"), QStringLiteral("Cache/Empty"), QStringLiteral("Cache/Empty/Deeper"),
                         QStringLiteral("Dangling"), QStringLiteral("Info.plist"), QStringLiteral("Latest clip"),
                         QStringLiteral("Media"), QStringLiteral("Media/Clips"),
                         QStringLiteral("Media/Clips/clip one.mov"), QStringLiteral("Media/Outside"),
                         QStringLiteral("Media/empty.bin"), QStringLiteral("Tools"), QStringLiteral("Tools/render")}));
        // The link out of the package is kept as a link: what it points to is never read.
        QVERIFY(!m_store->contains(hashBytes("kept out of the store")));
        // Index 9 is Media/Outside in the sorted list; its target is kept as the absolute path it
        // was made with.
        QCOMPARE(manifest.entries.at(9).target, path(QStringLiteral("outside-secret.txt")));

        const QString exports = path(QStringLiteral("export"));
        QDir().mkpath(exports);
        writeTree(manifest, *m_store, exports + QStringLiteral("/Plain.videolibrary"));
        writeTreeAtomically(manifest, *m_store, exports + QStringLiteral("/Atomic.videolibrary"));
        const auto original = describeTree(source);
        // describeTree marks executable files by appending "+x" to their contents.
        QCOMPARE(original.value(QStringLiteral("Tools/render")), QByteArray("#!/bin/sh\necho render\n+x"));
        QCOMPARE(describeTree(exports + QStringLiteral("/Plain.videolibrary")), original);
        QCOMPARE(describeTree(exports + QStringLiteral("/Atomic.videolibrary")), original);
        // Only the two exports are present: the atomic write left no temporary beside them.
        QCOMPARE(entriesIn(exports),
                 QStringList({QStringLiteral("Atomic.videolibrary"), QStringLiteral("Plain.videolibrary")}));
        QVERIFY(QFileInfo(exports + QStringLiteral("/Plain.videolibrary/Media/Outside")).isSymLink());
    }

    void snapshotRefusesWhatAVersionCannotHold()
    {
        const QString package = path(QStringLiteral("Odd.videolibrary"));
        writeFile(package + QStringLiteral("/ok.txt"), "ok");
        // A named pipe is neither file, folder nor link, so the whole snapshot fails as io.
        QCOMPARE(::mkfifo(native(package + QStringLiteral("/pipe")).constData(), 0644), 0);
        QCOMPARE(failureKind([&] { snapshot(package); }), StorageError::Kind::io);
        // Opening the pipe itself neither blocks nor stores anything.
        QCOMPARE(failureKind([&] { m_store->storeFile(package + QStringLiteral("/pipe")); }), StorageError::Kind::io);
        QCOMPARE(::unlink(native(package + QStringLiteral("/pipe")).constData()), 0);

        // A newline in a name is refused in the same way.
        writeFile(package + QStringLiteral("/line\nbreak"), "x");
        QCOMPARE(failureKind([&] { snapshot(package); }), StorageError::Kind::io);
        QVERIFY(QFile::remove(package + QStringLiteral("/line\nbreak")));

        // Folders nested deeper than a version may hold.
        QString deepest = path(QStringLiteral("Deep"));
        // The loop adds maxDepth + 1 levels of "d", and the file f sits one level below the
        // deepest.
        for (int depth = 0; depth <= treeLimits::maxDepth; ++depth)
            deepest += QStringLiteral("/d");
        writeFile(deepest + QStringLiteral("/f"), "too deep");
        QCOMPARE(failureKind([&] { snapshot(path(QStringLiteral("Deep"))); }), StorageError::Kind::io);
        // With f and the deepest folder removed, maxDepth folders remain and are stored as
        // maxDepth entries.
        QVERIFY(QFile::remove(deepest + QStringLiteral("/f")) && QDir().rmdir(deepest));
        QCOMPARE(snapshot(path(QStringLiteral("Deep"))).entries.size(), treeLimits::maxDepth);

        // A root that is itself a link is refused, as is storing a file reached through a link.
        makeLink(package, path(QStringLiteral("Alias.videolibrary")));
        QCOMPARE(failureKind([&] { snapshotTree(path(QStringLiteral("Alias.videolibrary")), *m_store); }),
                 StorageError::Kind::io);
        makeLink(QStringLiteral("Odd.videolibrary/ok.txt"), path(QStringLiteral("ok alias.txt")));
        QCOMPARE(failureKind([&] { m_store->storeFile(path(QStringLiteral("ok alias.txt"))); }),
                 StorageError::Kind::io);

        SnapshotOptions options;
        // The predicate gets the path relative to the root, so the excluded folder's bad name is
        // never looked at.
        options.excludeDirectory = [](const QString& relative) { return relative == u"Event 1.videoevent"; };
        writeFile(package + QStringLiteral("/Event 1.videoevent/line\nbreak"), "excluded, so never looked at");
        // Pipe and line-break file are gone and the event folder is excluded, so ok.txt is the
        // only entry.
        QCOMPARE(snapshot(package, options).entries.size(), 1);
        QVERIFY(objectsIn(m_storeFolder).contains(hashBytes("ok").toHex()));
        QVERIFY(entriesIn(m_storeFolder + QStringLiteral("/tmp")).isEmpty());
    }

    void identicalContentsAreStoredOnceEvenConcurrently()
    {
        const QString package = path(QStringLiteral("Twins"));
        writeFile(package + QStringLiteral("/a.mov"), QByteArray(2'000'000, 'a'));
        writeFile(package + QStringLiteral("/copy/a.mov"), QByteArray(2'000'000, 'a'));
        writeFile(package + QStringLiteral("/b.txt"), "b");
        // A second snapshot of the same tree gives an equal manifest and adds no objects: a.mov
        // and copy/a.mov share one content, b.txt is the other, plus the root tree and the tree of
        // copy.
        const Manifest first = snapshot(package);
        const Manifest second = snapshot(package);
        QCOMPARE(second, first);
        QCOMPARE(objectsIn(m_storeFolder).size(), 4); // two contents, two folder trees

        // Many writers of the same new content at once: one object, and every writer succeeds.
        const QByteArray shared(3'000'000, 's');
        writeFile(path(QStringLiteral("shared.bin")), shared);
        std::vector<std::thread> writers;
        std::atomic<int> failures = 0;
        for (int i = 0; i < 8; ++i) {
            writers.emplace_back([&, i] {
                try {
                    // Odd threads store from memory and even ones from the file, so both ways race
                    // for the same name.
                    const ContentHash hash = i % 2 ? m_store->storeBytes(shared)
                                                   : m_store->storeFile(path(QStringLiteral("shared.bin"))).hash;
                    if (hash != hashBytes(shared))
                        ++failures;
                } catch (...) {
                    ++failures;
                }
            });
        }
        for (auto& writer : writers)
            writer.join();
        QCOMPARE(failures.load(), 0);
        // Exactly one object more than before, whichever writer won.
        QCOMPARE(objectsIn(m_storeFolder).size(), 5);
        QCOMPARE(m_store->readBytes(hashBytes(shared)), shared);
        QVERIFY(entriesIn(m_storeFolder + QStringLiteral("/tmp")).isEmpty());
    }

    void damagedContentIsReportedAndLeavesNothingBehind()
    {
        const QString package = path(QStringLiteral("Damaged"));
        writeFile(package + QStringLiteral("/good.txt"), "good");
        writeFile(package + QStringLiteral("/sub/bad.mov"), QByteArray(3'000'000, 'm'));
        const Manifest manifest = snapshot(package);
        const ContentHash bad = hashBytes(QByteArray(3'000'000, 'm'));
        // The object's size is unchanged; only its bytes no longer match its name.
        damage(m_store->pathFor(bad));

        // readBytes compares the bytes with the hash, so the flipped byte shows as corrupt.
        QCOMPARE(failureKind([&] { m_store->readBytes(bad); }), StorageError::Kind::corrupt);
        const QString exports = path(QStringLiteral("export"));
        QDir().mkpath(exports);
        // The copy fails before a damaged bad.mov can be left in export.
        QCOMPARE(failureKind([&] { m_store->copyOut(bad, 3'000'000, exports + QStringLiteral("/bad.mov"), false); }),
                 StorageError::Kind::corrupt);
        QCOMPARE(failureKind([&] { writeTree(manifest, *m_store, exports + QStringLiteral("/Plain")); }),
                 StorageError::Kind::corrupt);
        QCOMPARE(failureKind([&] { writeTreeAtomically(manifest, *m_store, exports + QStringLiteral("/Atomic")); }),
                 StorageError::Kind::corrupt);
        // None of the four failures leaves a file or folder in export, not even partly written.
        QVERIFY(entriesIn(exports).isEmpty());

        try {
            m_store->copyOut(bad, 3'000'000, exports + QStringLiteral("/bad.mov"), false);
        } catch (const StorageError& error) {
            // The description names the destination the user asked for, not the object path.
            QCOMPARE(
                error.localizedDescription(),
                QStringLiteral("The stored contents of “%1” are damaged.").arg(exports + QStringLiteral("/bad.mov")));
        }

        // A missing content fails the same way, as not found.
        QVERIFY(QFile::remove(m_store->pathFor(bad)));
        // With the object removed, the same export fails as notFound instead of corrupt.
        QCOMPARE(failureKind([&] { writeTree(manifest, *m_store, exports + QStringLiteral("/Plain")); }),
                 StorageError::Kind::notFound);
        QVERIFY(entriesIn(exports).isEmpty());
    }

    void fileVanishingBeforeItIsReadFailsCleanly()
    {
        const QString package = path(QStringLiteral("Vanishing"));
        for (int i = 0; i < 20; ++i)
            writeFile(package + QStringLiteral("/clip %1.mov").arg(i), QByteArray(100'000, char('a' + i)));
        SnapshotOptions options;
        // Called once the folder is listed, before any file is read.
        options.progress = [&](qint64 done, qint64) {
            if (done == 0)
                QFile::remove(package + QStringLiteral("/clip 7.mov"));
        };
        try {
            snapshot(package, options);
            QFAIL("The snapshot should have failed.");
        } catch (const StorageError& error) {
            // The error names the source file that vanished, not a store path.
            QCOMPARE(error.kind(), StorageError::Kind::notFound);
            QCOMPARE(error.path(), package + QStringLiteral("/clip 7.mov"));
        }
        QVERIFY(entriesIn(m_storeFolder + QStringLiteral("/tmp")).isEmpty());
        // The vanished file's content was never stored, and no temporary of it remains.
        QVERIFY(!m_store->contains(hashBytes(QByteArray(100'000, char('a' + 7)))));
    }

    void readOnlyDestinationFolder()
    {
        if (::geteuid() == 0)
            QSKIP("Permission bits don't stop root; the EROFS and EACCES mappings are checked above.");
        const QString folder = path(QStringLiteral("locked"));
        QDir().mkpath(folder);
        // r-x: the folder can be listed and entered but not written.
        QCOMPARE(::chmod(native(folder).constData(), 0555), 0);
        const ContentHash hash = m_store->storeBytes("contents");
        QCOMPARE(failureKind([&] { m_store->copyOut(hash, 8, folder + QStringLiteral("/x"), false); }),
                 StorageError::Kind::permissionDenied);
        QCOMPARE(failureKind([&] { writeFileAtomically(folder + QStringLiteral("/x"), "x"); }),
                 StorageError::Kind::permissionDenied);
        // Write permission is given back so cleanup() can remove the folder.
        QCOMPARE(::chmod(native(folder).constData(), 0755), 0);
    }

    void statCacheSkipsOnlyFilesThatCannotHaveChanged()
    {
        const QString package = path(QStringLiteral("Cached"));
        const QString clip = package + QStringLiteral("/clip.mov");
        const QString notes = package + QStringLiteral("/notes.txt");
        writeFile(clip, "clip version 1");
        writeFile(notes, "notes");
        // Both files are aged a minute, so their modification times are well before the snapshot.
        age(clip, 60);
        age(notes, 60);

        const QString cacheFile = path(QStringLiteral("local/cache/bundle.statcache"));
        StatCache cache(cacheFile);
        cache.load(); // Missing: empty.
        SnapshotOptions options;
        options.cache = &cache;
        const Manifest first = snapshot(package, options);
        // One record per file.
        QCOMPARE(cache.size(), 2);

        // The snapshot saved it. Plant a wrong hash for an unchanged file: it is taken without
        // reading the file, which shows that the file isn't read.
        StatCache reloaded(cacheFile);
        reloaded.load();
        QCOMPARE(reloaded.size(), 2);
        // Records are keyed by the cleaned path.
        const QString clipKey = QDir::cleanPath(clip);
        auto planted = *reloaded.lookup(clipKey);
        QCOMPARE(planted.hash, hashBytes("clip version 1"));
        // The planted hash is stored in the store, or it would be refused as in the case further
        // below.
        planted.hash = m_store->storeBytes("planted");
        // Aged, the file changed (its attributes) just now: recorded well after that.
        planted.recordedNs = std::max(planted.modifiedNs, planted.changedNs) + StatCache::settleTimeNs;
        reloaded.record(clipKey, planted);
        options.cache = &reloaded;
        // Entry 0 is clip.mov, which sorts before notes.txt; it takes the planted hash without
        // being read.
        QCOMPARE(snapshot(package, options).entries.at(0).hash, hashBytes("planted"));

        // Not when the record was made within the settle time of the last modification...
        planted.recordedNs = planted.modifiedNs + StatCache::settleTimeNs - 1;
        reloaded.record(clipKey, planted);
        QCOMPARE(snapshot(package, options).entries.at(0).hash, hashBytes("clip version 1"));

        // ... nor when the content is gone from the store ...
        planted.recordedNs = planted.modifiedNs + StatCache::settleTimeNs;
        reloaded.record(clipKey, planted);
        // Removing the planted content makes the record useless even though its times pass.
        QVERIFY(QFile::remove(m_store->pathFor(planted.hash)));
        QCOMPARE(snapshot(package, options).entries.at(0).hash, hashBytes("clip version 1"));

        // ... nor when the file was rewritten with the same size and modification time: its
        // change time moved.
        struct stat before {};
        QCOMPARE(::stat(native(clip).constData(), &before), 0);
        writeFile(clip, "clip version 2");
        // Puts back the old access and modification times, so only the change time shows the
        // rewrite; both versions are 14 bytes.
        const timespec times[2] = {before.st_atim, before.st_mtim};
        QCOMPARE(::utimensat(AT_FDCWD, native(clip).constData(), times, 0), 0);
        struct stat after {};
        QCOMPARE(::stat(native(clip).constData(), &after), 0);
        QCOMPARE(after.st_size, before.st_size);
        QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        QCOMPARE(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        const Manifest third = snapshot(package, options);
        QCOMPARE(third.entries.at(0).hash, hashBytes("clip version 2"));
        // notes.txt is unaffected by the rewrite of clip.mov.
        QCOMPARE(third.entries.at(1), first.entries.at(1));

        // A damaged cache file is an empty cache.
        writeFile(cacheFile, "not a cache");
        StatCache damaged(cacheFile);
        damaged.load();
        QCOMPARE(damaged.size(), 0);
    }

    void garbageCollectionKeepsReferencedAndRecentContents()
    {
        const ContentHash referencedOld = m_store->storeBytes("referenced, old");
        const ContentHash unreferencedOld = m_store->storeBytes("unreferenced, old");
        const ContentHash unreferencedRecent = m_store->storeBytes("unreferenced, recent");
        const ContentHash storedAgain = m_store->storeBytes("stored again");
        const ContentHash refreshed = m_store->storeBytes("refreshed");
        // Aged three days, past the 24-hour window used below; unreferencedRecent keeps its new
        // time.
        for (const ContentHash& hash : {referencedOld, unreferencedOld, storedAgain, refreshed})
            age(m_store->pathFor(hash), 3 * 86400);
        const QString tmp = m_storeFolder + QStringLiteral("/tmp");
        writeFile(tmp + QStringLiteral("/abandoned"), "crashed writer");
        age(tmp + QStringLiteral("/abandoned"), 3 * 86400);
        // Recent, so the collection treats it as a writer still at work.
        writeFile(tmp + QStringLiteral("/in-progress"), "busy writer");
        // Not named by a hash: old as it is, the collection leaves it alone.
        writeFile(m_storeFolder + QStringLiteral("/ab/not-a-content"), "left alone");
        age(m_storeFolder + QStringLiteral("/ab/not-a-content"), 3 * 86400);
        // Temporaries written beside their place go as those of the temporary folder do.
        writeFile(m_storeFolder + QStringLiteral("/ab/.tmp-abandoned"), "crashed writer");
        age(m_storeFolder + QStringLiteral("/ab/.tmp-abandoned"), 3 * 86400);
        writeFile(m_storeFolder + QStringLiteral("/ab/.tmp-in-progress"), "busy writer");
        // Objects a collection moved aside to look at again and could not put back (the share went
        // away): one a version names goes back, however old; one nothing names goes.
        const ContentHash leftAside = m_store->storeBytes("left aside");
        const QString aside = tmp + QStringLiteral("/.collected-0123456789abcdef-");
        QVERIFY(QFile::rename(m_store->pathFor(leftAside), aside + leftAside.toHex()));
        // A set-aside copy of unreferencedOld, which nothing names.
        writeFile(aside + unreferencedOld.toHex(), "unreferenced, old");
        for (const ContentHash& hash : {leftAside, unreferencedOld})
            age(aside + hash.toHex(), 3 * 86400);

        // Storing a content that is already there, or refreshing it, makes it recent again.
        QCOMPARE(m_store->storeBytes("stored again"), storedAgain);
        QVERIFY(m_store->refresh(refreshed));
        // refresh returns false for a content that is not in the store.
        QVERIFY(!m_store->refresh(hashBytes("never stored")));

        // Referenced contents are passed as a set; an object younger than 24 hours stays whether
        // named or not.
        QCOMPARE(m_store->collectGarbage({referencedOld, leftAside}, std::chrono::hours(24)), 1);
        QVERIFY(!m_store->contains(unreferencedOld));
        for (const ContentHash& hash : {referencedOld, unreferencedRecent, storedAgain, refreshed, leftAside})
            QVERIFY(m_store->contains(hash));
        // Only the recent temporary is left in tmp: the abandoned one and both set-aside objects
        // are gone from it, leftAside back in its place.
        QCOMPARE(entriesIn(tmp), QStringList{QStringLiteral("in-progress")});
        QVERIFY(exists(m_storeFolder + QStringLiteral("/ab/not-a-content")));
        QVERIFY(!exists(m_storeFolder + QStringLiteral("/ab/.tmp-abandoned")));
        QVERIFY(exists(m_storeFolder + QStringLiteral("/ab/.tmp-in-progress")));

        // No references and a zero age: five is the number of contents left after the first pass.
        QCOMPARE(m_store->collectGarbage(QSet<ContentHash>(), std::chrono::seconds(0)), 5);
        // The file without a hash name survives even this pass.
        QVERIFY(objectsIn(m_storeFolder).contains(QStringLiteral("not-a-content")));
        // A store whose folder does not exist yet collects nothing and does not fail.
        QCOMPARE(ContentStore(path(QStringLiteral("no store yet"))).collectGarbage(QSet<ContentHash>(), std::chrono::seconds(0)), 0);
    }
};

// Runs the slots without a GUI application; the moc include supplies the Q_OBJECT code for a class
// defined in a .cpp file.
QTEST_GUILESS_MAIN(StorageTest)
#include "storage_test.moc"
