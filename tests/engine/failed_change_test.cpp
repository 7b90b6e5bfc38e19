// A change that fails before its record says that nothing was done and, when a write failed as on
// a full share, that the share may be full; it leaves the objects it stored to the collection. One
// whose record was made but not seen through is to be confirmed.

#include "engine/bundle/share_outage.h"
#include "engine/storage/fault_injection.h"
#include "engine/storage/storage_error.h"
#include "support/engine_test_support.h"
#include "support/service_steps.h"
#include "support/sshfs_share.h"
#include "support/sync_wait.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <sys/mount.h>

using namespace vantrel;
using namespace vantrel::testing;

namespace {

constexpr qsizetype mib = 1024 * 1024;

// What the store holds besides contents being written: the listing a failed change leaves as
// it found it.
QStringList storeListing(const QString& objects)
{
    QStringList listing = objectsIn(objects) + packsIn(objects) + entriesIn(objects + QStringLiteral("/tmp"));
    listing.sort();
    return listing;
}

// The text of the error `operation` throws, empty when it succeeds.
template<typename Operation>
QString failureText(Operation&& operation)
{
    try {
        operation();
    } catch (const Error& error) {
        return error.localizedDescription();
    }
    return {};
}

// A small tmpfs mounted on a folder for as long as it lives.
struct SmallVolume {
    QString folder;
    bool mounted = false;
    SmallVolume(const QString& path, const char* options) : folder(path)
    {
        QDir().mkpath(folder);
        mounted = ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, options) == 0;
    }
    ~SmallVolume()
    {
        if (mounted)
            ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
    }
};

} // namespace

class FailedChangeTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A full share (a tmpfs of 64 MiB holding 16 MiB already): an import of 56 MiB (about 95
    // chunks, none of their packs in place yet when the share is full) fails, leaves the store as
    // it found it and says so; once there is room it lands. A check-in then fails alike.
    void aChangeFailedOnAFullShareLeavesNothingAndSaysSo()
    {
        TeamFixture fixture;
        const QString objects = fixture.root() + QStringLiteral("/objects");
        SmallVolume volume(objects, "size=64m");
        if (!volume.mounted)
            QSKIP(qPrintable(QStringLiteral("mounting a tmpfs is not permitted here: ") + std::strerror(errno)));
        QDir().mkpath(objects + QStringLiteral("/tmp"));
        writeFile(objects + QStringLiteral("/ballast"), noise(1, 16 * mib));
        const auto team = fixture.client(QStringLiteral("ana"));
        const QString source = fixture.scratch(QStringLiteral("s")) + QStringLiteral("/Edit.blend");
        writeFile(source, noise(2, 56 * mib));

        const QStringList before = storeListing(objects);
        const QString imported = failureText([&] { importInto(team, source); });
        QVERIFY2(imported.startsWith(QStringLiteral("Nothing was imported.")), qPrintable(imported));
        QVERIFY2(imported.contains(QStringLiteral("The share may be full")), qPrintable(imported));
        QCOMPARE(storeListing(objects), before);
        QVERIFY(team->snapshot()->bundles.isEmpty());

        QVERIFY(QFile::remove(objects + QStringLiteral("/ballast")));
        const auto edit = importInto(team, source);
        QCOMPARE(contentOf(syncWait(edit->exportVersion(std::nullopt, fixture.scratch(QStringLiteral("o")),
                                                        defaultS3Factory()))),
                 noise(2, 56 * mib));

        const QString workingCopy = checkOutItem(edit);
        writeFile(workingCopy, noise(3, 56 * mib));
        const QStringList stored = storeListing(objects);
        const QString checkedIn =
            failureText([&] { syncWait(edit->checkIn(QStringLiteral("Graded"), defaultS3Factory())); });
        QVERIFY2(checkedIn.startsWith(QStringLiteral("Nothing was checked in.")), qPrintable(checkedIn));
        QVERIFY2(checkedIn.contains(QStringLiteral("The share may be full")), qPrintable(checkedIn));
        QVERIFY2(checkedIn.contains(QStringLiteral("Your working copy and your message are kept.")),
                 qPrintable(checkedIn));
        QCOMPARE(storeListing(objects), stored);
        QVERIFY(edit->isCheckedOut());
        QCOMPARE(contentOf(workingCopy), noise(3, 56 * mib));
    }

    // sshfs answers a write to a full share with EIO: that too may be a full share, a failed
    // read not.
    void anInputOutputErrorOfAWriteMayBeAFullShare()
    {
        const auto told = [](int error, const char* action) {
            return failureText([&] {
                try {
                    throw StorageError::fromErrno(error, QStringLiteral("/share/objects"), QLatin1String(action));
                } catch (...) {
                    rethrowUnpublished(TeamBundleError::Attempt::import);
                }
            });
        };
        QVERIFY2(told(EIO, "write").contains(QStringLiteral("The share may be full")), qPrintable(told(EIO, "write")));
        QVERIFY(told(EFBIG, "write").contains(QStringLiteral("The share may be full")));
        const QString read = told(EIO, "read");
        QVERIFY2(read.startsWith(QStringLiteral("Nothing was imported.")) && !read.contains(QStringLiteral("full")),
                 qPrintable(read));
    }

    // On sshfs, whose times are to the second: what a failed change stored stays, whether
    // another computer or this process relied on it or not.
    void aFailedChangeOnSshfsKeepsWhatOthersRelyOn()
    {
        if (const QString missing = SshfsShare::missing(); !missing.isEmpty())
            QSKIP(qPrintable(QStringLiteral("No sshfs share for this test: missing %1").arg(missing)));
        QTemporaryDir dir;
        SshfsShare share(dir.path());
        QVERIFY2(share.isRunning(), qPrintable(share.error()));
        const QString here = share.mount(QStringLiteral("here"));
        const QString there = share.mount(QStringLiteral("there"));
        QVERIFY2(!here.isEmpty() && !there.isEmpty(), qPrintable(share.error()));
        ContentStore ana(here + QStringLiteral("/objects"), QStringLiteral("ANA"));
        ContentStore ben(there + QStringLiteral("/objects"), QStringLiteral("BEN"));
        const auto content = [](int i) { return noise(10 + i, 3000); };
        {
            ContentStore::Written written(ana);
            ContentStore::Batch batch(ana, &written);
            for (int i = 0; i < 4; ++i)
                batch.storeBytes(content(i));
            batch.finish();
            ana.storeBytes(content(1));
            // Once the second it was stamped in has passed.
            struct stat status {};
            const QString exported = share.exportFolder() + QStringLiteral("/objects/")
                                     + QFileInfo(ana.pathFor(hashBytes(content(2)))).dir().dirName() + u'/'
                                     + hashBytes(content(2)).toHex();
            QVERIFY(::stat(QFile::encodeName(exported).constData(), &status) == 0);
            while (std::time(nullptr) <= status.st_mtim.tv_sec)
                QTest::qSleep(20);
            ben.storeBytes(content(2));
        }
        for (int i = 0; i < 4; ++i)
            QVERIFY(ana.contains(hashBytes(content(i))));
        QCOMPARE(ana.readBytes(hashBytes(content(2))), content(2));
        QVERIFY(entriesIn(share.exportFolder() + QStringLiteral("/objects/tmp")).isEmpty());
    }

    // The share goes away as an import is about to be recorded: what it stored new stays when
    // the share is back, and goes at a collection once the grace period has passed.
    void contentsLeftWhileTheShareIsGoneGoAtCollection()
    {
        TeamFixture fixture;
        const auto team = fixture.client(QStringLiteral("ana"));
        const QString objects = fixture.root() + QStringLiteral("/objects");
        const QString source = fixture.scratch(QStringLiteral("s")) + QStringLiteral("/Edit.blend");
        writeFile(source, noise(4, 6 * mib));
        const QStringList before = storeListing(objects);
        const QString away = fixture.root() + QStringLiteral(".away");
        team->setCommitObserverForTesting([&](TeamBundle::CommitStep step) {
            if (step == TeamBundle::CommitStep::checking)
                QVERIFY(QDir().rename(fixture.root(), away));
        });
        QVERIFY(!failureText([&] { importInto(team, source); }).isEmpty());
        team->setCommitObserverForTesting({});
        QVERIFY(QDir().rename(away, fixture.root()));
        QVERIFY(storeListing(objects) != before);
        team->poll();
        QCOMPARE(team->collectGarbage(std::chrono::hours(24)), 0);
        QVERIFY(storeListing(objects) != before);
        QVERIFY(team->collectGarbage(std::chrono::seconds(0)) > 0);
        QCOMPARE(storeListing(objects), before);
    }

    // The flush of its folder fails right after a record was made: a check-in is then to be
    // confirmed, never "not done", as Ben reads it; a poll confirms it, and checking in again
    // finishes it without a second version, and an import tried again makes no second bundle. A
    // lock record made so goes with its check-out.
    void aRecordMadeWhoseFolderFlushFailedIsNeverNotDone()
    {
        AnaEditing editing("second");
        QList<UnconfirmedOutcome> outcomes;
        const auto watch = editing.ana->unconfirmedOutcomes().sink([&](const auto& outcome) { outcomes << outcome; });
        fault_injection::arm(fault_injection::Point::publishedFlush, 1, QStringLiteral(".json"));
        const QString told =
            failureText([&] { syncWait(editing.cut->checkIn(QStringLiteral("Graded"), defaultS3Factory())); });
        fault_injection::disarm();
        QVERIFY2(told.contains(QStringLiteral("It is confirmed once the share answers")), qPrintable(told));
        QVERIFY(editing.cut->isCheckedOut());
        const auto benCut = reopenAs(editing.ben, editing.cut);
        QCOMPARE(contentOf(syncWait(benCut->exportVersion(std::nullopt, editing.fixture.scratch(QStringLiteral("o")),
                                                          defaultS3Factory()))),
                 QByteArray("second"));
        editing.ana->poll();
        QVERIFY(editing.ana->problems().isEmpty());
        QVERIFY(outcomes.size() == 1 && outcomes[0].settled == UnconfirmedOutcome::Settled::held
                && outcomes[0].records.constFirst() == std::pair(editing.cut->id(), RecordKind::version));
        syncWait(editing.cut->checkIn(QStringLiteral("Graded"), defaultS3Factory()));
        QVERIFY(!editing.cut->isCheckedOut());
        QCOMPARE(editing.ana->snapshot()->find(editing.cut->id())->versions.size(), 2);

        editing.ben->poll();
        fault_injection::arm(fault_injection::Point::publishedFlush, 1, editing.cut->id().toString() + ".lock");
        QVERIFY(!failureText([&] { checkOutItem(benCut); }).isEmpty());
        fault_injection::disarm();
        QVERIFY(!checkOutItem(editing.cut).isEmpty());

        // An import tried again before the first try is confirmed takes what that one made.
        const QString source = editing.fixture.scratch(QStringLiteral("i")) + QStringLiteral("/Grade.blend");
        writeFile(source, noise(5, 4096));
        fault_injection::arm(fault_injection::Point::publishedFlush, 1, QStringLiteral(".json"));
        QVERIFY(failureText([&] { importInto(editing.ana, source); }).contains(QStringLiteral("It is confirmed")));
        fault_injection::disarm();
        const qsizetype bundles = editing.ana->snapshot()->bundles.size();
        importInto(editing.ana, source);
        QCOMPARE(editing.ana->snapshot()->bundles.size(), bundles);
    }
};

QTEST_GUILESS_MAIN(FailedChangeTest)
#include "failed_change_test.moc"
