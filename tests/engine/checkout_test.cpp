/*
 * Runs the check-out, edit and check-in cycle of a versioned item across two clients of one team
 * fixture. It covers the lock refusals a second client meets, all-or-none locking of a library's
 * included events, and check-ins that rewrite only changed content. It also covers discards kept
 * in the attic, a client's own lock release not being read as a force unlock, and the activity
 * timeline a day of actions leaves. Each slot builds its own fixture, imports as the first client
 * and reopens the item as the second, so both views poll one shared root.
 */
#include "engine/bundle/version_bundles.h"
#include "engine/engine_errors.h"
#include "engine/versioning/versioning_service.h"
#include "support/engine_test_support.h"
#include "support/service_steps.h"
#include "support/sync_wait.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <sys/stat.h>

using namespace vantrel;
using namespace vantrel::testing;

namespace {

using Kind = ActivityInfo::StateKind;

Service import(const std::shared_ptr<TeamBundle>& team, const QString& source)
{
    return importInto(team, source);
}
Service as(const std::shared_ptr<TeamBundle>& team, const Service& service)
{
    return reopenAs(team, service);
}

// `events` names the nested bundles a library check-out also locks; both parameters default to a
// plain single-item check-out.
QString checkOut(const Service& service, QList<IdFor<VersionBundle>> events = {},
                 LockTakeover takeover = LockTakeover::none)
{
    return checkOutItem(service, events, takeover);
}

// Exports the current version (nullopt) into `folder`, then reads the exported path itself for a
// single file, or `relative` inside an exported bundle folder. The open result is not checked, so
// a missing file gives empty bytes and the caller's comparison fails.
QByteArray contentOf(const Service& service, const QString& folder, const QString& relative = {})
{
    const QString exported = syncWait(service->exportVersion(std::nullopt, folder, defaultS3Factory()));
    QFile file(relative.isEmpty() ? exported : exported + QLatin1Char('/') + relative);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// Keeps only each activity's state kind, in order, so a timeline compares as a list of kinds.
QList<Kind> kinds(const QList<ActivityInfo>& list)
{
    QList<Kind> result;
    for (const auto& info : list)
        result << info.state.kind;
    return result;
}

} // namespace

class CheckoutTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void checkOutEditCheckIn()
    {
        TeamFixture fixture;
        const auto ana = fixture.client(QStringLiteral("ana"));
        const auto ben = fixture.client(QStringLiteral("ben"));
        const auto cut = importCutHolding(fixture, ana, "first");

        // The working copy is placed outside the shared root, and checking out takes the lock with
        // this service as its own initiator.
        const QString workingCopy = checkOut(cut);
        QCOMPARE(QFileInfo(workingCopy).fileName(), QStringLiteral("Cut.kdenlive"));
        QVERIFY(!workingCopy.startsWith(fixture.root()));
        QVERIFY(cut->isCheckedOut() && cut->isLocked() && cut->isLockedByCurrentInitiator(cut->id()));
        writeFile(workingCopy, "second, edited");
        // Checking out again keeps the edits.
        QCOMPARE(checkOut(cut), workingCopy);
        // describeTree maps relative names to contents, so this confirms the repeated check-out
        // left the edit in place.
        QCOMPARE(describeTree(QFileInfo(workingCopy).path()).value(QStringLiteral("Cut.kdenlive")),
                 QByteArray("second, edited"));

        const auto bensCut = as(ben, cut);
        // The second client sees the lock, may not check out, and the refusal names the holder as
        // "user on host".
        QVERIFY(bensCut->isLocked());
        QVERIFY(!bensCut->isCheckedOut() && !bensCut->canCheckout() && !bensCut->allowsChanges());
        QCOMPARE(bensCut->lockHolder().userName, QStringLiteral("ana Editor"));
        QCOMPARE(bensCut->lockHolder().hostName, QStringLiteral("host-ana"));
        try {
            checkOut(bensCut);
            QFAIL("a second holder");
        } catch (const VersioningError& error) {
            QCOMPARE(error.kind(), VersioningError::Case::itemLocked);
            QVERIFY(error.localizedDescription().contains(QStringLiteral("ana Editor on host-ana")));
        }
        // Without the lock, both check-in and removal throw.
        QVERIFY_THROWS_EXCEPTION(VersioningError,
                                 syncWait(bensCut->checkIn(QStringLiteral("nope"), defaultS3Factory())));
        QVERIFY_THROWS_EXCEPTION(VersioningError, syncWait(bensCut->removeOrDelete(nullptr, defaultS3Factory())));

        // Check-in frees the lock, deletes the working copy and adds one version, giving 2: the
        // import plus this check-in.
        syncWait(cut->checkIn(QStringLiteral("Tightened"), defaultS3Factory()));
        QVERIFY(!cut->isCheckedOut() && !cut->isLocked());
        QVERIFY(!QFileInfo::exists(workingCopy));
        QCOMPARE(cut->versionIDs().size(), 2);
        QCOMPARE(contentOf(cut, fixture.scratch(QStringLiteral("o"))), QByteArray("second, edited"));
        // The second client sees the release only after it polls.
        ben->poll();
        QVERIFY(!bensCut->isLocked() && bensCut->canCheckout());
        // With nothing checked out, a further check-in is refused.
        QVERIFY_THROWS_EXCEPTION(VersioningError, syncWait(cut->checkIn(QStringLiteral("again"), defaultS3Factory())));
    }

    void libraryCheckoutTakesItsIncludedEventsAllOrNone()
    {
        TeamFixture fixture;
        const auto ana = fixture.client(QStringLiteral("ana"));
        const auto ben = fixture.client(QStringLiteral("ben"));
        const QString source = fixture.scratch(QStringLiteral("s")) + QStringLiteral("/Show.videolibrary");
        writeFile(source + QStringLiteral("/Settings.plist"), "settings");
        writeFile(source + QStringLiteral("/Day 1.videoevent/Info.plist"), "one");
        writeFile(source + QStringLiteral("/Day 2.videoevent/Info.plist"), "two");
        const auto show = import(ana, source);
        const auto events = syncWait(show->latestNestedVersioningServices(defaultS3Factory()));
        QCOMPARE(events.size(), std::size_t(2));

        // Only Day 1 is named, so the working copy holds the settings and Day 1 but not Day 2. Day
        // 1 is locked with the library's id as initiator, not its own, and Day 2 stays unlocked.
        const QString workingCopy = checkOut(show, {events[0]->id()});
        QCOMPARE(describeTree(workingCopy).keys(),
                 (QStringList{QStringLiteral("Day 1.videoevent"), QStringLiteral("Day 1.videoevent/Info.plist"),
                              QStringLiteral("Settings.plist")}));
        QVERIFY(events[0]->isLockedByCurrentInitiator(show->id()));
        QVERIFY(!events[0]->isLockedByCurrentInitiator(events[0]->id()));
        QVERIFY(!events[1]->isLocked());

        // Another library using Day 1: its check-out must not get Day 1, nor anything else.
        const auto sequel = syncWait(VersioningService::createLibrary(QStringLiteral("Sequel"), ben, nullptr, nullptr));
        const auto bensDay1 = as(ben, events[0]);
        syncWait(sequel->addNestedVersionBundle(bensDay1, QString(), defaultS3Factory()));
        QVERIFY_THROWS_EXCEPTION(VersioningError, checkOut(sequel, {bensDay1->id()}));
        QVERIFY(!sequel->isLocked());

        writeFile(workingCopy + QStringLiteral("/Day 1.videoevent/Info.plist"), "one, edited");
        // The edited event and the library each gain a version, and the event's lock goes with the
        // check-in.
        syncWait(show->checkIn(QStringLiteral("Graded"), defaultS3Factory()));
        QCOMPARE(events[0]->versionIDs().size(), 2);
        QCOMPARE(events[1]->versionIDs().size(), 1); // not included: untouched
        QCOMPARE(show->versionIDs().size(), 2);
        QVERIFY(!events[0]->isLocked());
        QCOMPARE(contentOf(show, fixture.scratch(QStringLiteral("o")), QStringLiteral("Day 1.videoevent/Info.plist")),
                 QByteArray("one, edited"));
    }

    void checkInReadsOnlyWhatChanged()
    {
        TeamFixture fixture;
        const auto ana = fixture.client(QStringLiteral("ana"));
        const QString source = fixture.scratch(QStringLiteral("s")) + QStringLiteral("/Show.videolibrary");
        writeFile(source + QStringLiteral("/Settings.plist"), "settings");
        // A 50000-byte file whose content object is watched through its inode across the check-in.
        writeFile(source + QStringLiteral("/Day 1.videoevent/clip.mov"), QByteArray(50000, 'c'));
        const auto show = import(ana, source);
        const auto events = syncWait(show->latestNestedVersioningServices(defaultS3Factory()));
        const QString workingCopy = checkOut(show, {events[0]->id()});

        // An unchanged file is not stored again: its object stays the very same file.
        const QString object = ana->contents().pathFor(hashBytes(QByteArray(50000, 'c')));
        // A zero-initialised stat, so a failed call yields inode 0 rather than garbage.
        const auto inode = [](const QString& path) {
            struct stat status {};
            ::stat(QFile::encodeName(path).constData(), &status);
            return status.st_ino;
        };
        const auto before = inode(object);
        writeFile(workingCopy + QStringLiteral("/Settings.plist"), "settings, edited");
        syncWait(show->checkIn(QStringLiteral("Settings"), defaultS3Factory()));
        // The same inode means the unchanged clip's object was not written again. The included but
        // unchanged event gains no version.
        QCOMPARE(inode(object), before);
        QVERIFY(ana->contents().contains(hashBytes("settings, edited")));
        QCOMPARE(events[0]->versionIDs().size(), 1);
    }

    void discardKeepsTheWorkInTheAttic()
    {
        TeamFixture fixture;
        const auto ana = fixture.client(QStringLiteral("ana"));
        const auto cut = importCutHolding(fixture, ana, "first");
        const QString workingCopy = checkOut(cut);
        writeFile(workingCopy, "thrown away");
        // Discard frees the lock, deletes the working copy and keeps one attic entry holding the
        // discarded bytes.
        syncWait(cut->cancelCheckout(defaultS3Factory()));
        QVERIFY(!cut->isLocked() && !cut->isCheckedOut());
        QVERIFY(!QFileInfo::exists(workingCopy));
        QCOMPARE(atticEntryCount(fixture, cut), 1);
        QVERIFY(ana->contents().contains(hashBytes("thrown away")));
        // Even at age zero the collector reports 0 and leaves the attic's content in the store.
        QCOMPARE(ana->collectGarbage(std::chrono::seconds(0)), 0); // the attic keeps its contents
        QVERIFY(ana->contents().contains(hashBytes("thrown away")));
        QCOMPARE(contentOf(cut, fixture.scratch(QStringLiteral("o"))), QByteArray("first"));
    }

    // A check-in or discard gives its locks up before it forgets the check-out. A poll right
    // between the two must not take that for a lock taken by somebody else: no copy in the attic,
    // and the check-out is not written back. Should the process end right there, the
    // check-out that outlived its lock is kept in the attic like one whose lock was taken.
    void ownReleaseIsNoForceUnlock()
    {
        // The AnaEditing bundle is unpacked by structured binding; only some of its members are
        // used here.
        AnaEditing editing("ana's edit");
        auto& [fixture, ana, ben, cut, workingCopy, seenByAna, watch] = editing;
        // The hook captures the raw team pointer and polls right after each release this client
        // makes.
        ana->locks().setAfterReleaseForTesting([team = ana.get()] { team->poll(); });
        syncWait(cut->checkIn(QStringLiteral("mine"), defaultS3Factory()));
        // A check-in adds no attic entry, and the discard that follows adds exactly one.
        QCOMPARE(atticEntryCount(fixture, cut), 0);
        QVERIFY(!ana->checkouts().find(cut->id()));
        writeFile(checkOut(cut), "thrown away");
        syncWait(cut->cancelCheckout(defaultS3Factory()));
        QCOMPARE(atticEntryCount(fixture, cut), 1); // what was discarded, once
        QVERIFY(!ana->checkouts().find(cut->id()));
        ana->locks().setAfterReleaseForTesting({});

        const QString unsaved = checkOut(cut);
        writeFile(unsaved, "unsaved");
        // Releasing the lock directly leaves the check-out recorded, so the next poll treats it as
        // lost. The edits stay in place, a second attic entry is kept and the check-out is marked
        // displaced.
        ana->locks().release({cut->id()}, cut->id());
        ana->poll();
        QCOMPARE(testing::contentOf(unsaved), QByteArray("unsaved"));
        QCOMPARE(atticEntryCount(fixture, cut), 2);
        QVERIFY(ana->checkouts().find(cut->id())->displaced);
    }

    void timelineOfADay()
    {
        TeamFixture fixture;
        const auto ana = fixture.client(QStringLiteral("ana"));
        const auto ben = fixture.client(QStringLiteral("ben"));
        const auto cut = importCutHolding(fixture, ana, "v1");
        // The imported version, reverted to later and expected on the oldest timeline entry.
        const auto first = *cut->currentVersionID();

        QList<QList<ActivityInfo>> published;
        // The sink publishes the current list at once and then on each change; `feed` must stay
        // alive for that.
        auto feed = cut->activitiesPublisher().sink([&](const QList<ActivityInfo>& list) { published << list; });
        QCOMPARE(published.size(), 1); // the current list, at once
        QCOMPARE(kinds(published.last()), QList<Kind>{Kind::imported});

        // A one-hour interval keeps auto-save from firing by itself during the test.
        const QString workingCopy =
            syncWait(cut->checkOut({}, {.autoSaveInterval = std::chrono::hours(1)}, defaultS3Factory()));
        writeFile(workingCopy, "v2 in progress");
        // Its hour has passed: the next poll auto-saves (the change goes to the attic and the team
        // sees who is editing), and none after it until the check-in, however slow the machine.
        QVERIFY(ana->checkouts().update(
            cut->id(), [](Checkout& checkout) { checkout.lastAutoSave = checkout.lastAutoSave.addSecs(-3600); }));
        ana->poll();
        // That single auto-save adds one attic entry.
        QCOMPARE(atticEntryCount(fixture, cut), 1);
        writeFile(workingCopy, "v2");
        syncWait(cut->checkIn(QStringLiteral("Second cut"), defaultS3Factory()));
        syncWait(cut->revertVersionBundle(first, defaultS3Factory()));
        syncWait(cut->rename(QStringLiteral("Final Cut")));
        checkOut(cut);
        syncWait(cut->cancelCheckout(defaultS3Factory()));
        checkOut(cut);
        checkOut(as(ben, cut), {}, LockTakeover::forceUnlock);
        ana->poll();

        const auto timeline = cut->activityStore().current();
        // The timeline lists entries newest first. Reading from the bottom: import, first lock,
        // auto-save editing, check-in, revert and rename. Then come the lock and discard, the lock
        // the second client broke, and that client's force-unlock lock.
        QCOMPARE(kinds(timeline),
                 (QList<Kind>{Kind::lock, Kind::lock, Kind::changesDiscarded, Kind::lock, Kind::descriptionChanged,
                              Kind::revert, Kind::newVersion, Kind::editing, Kind::lock, Kind::imported}));
        QCOMPARE(timeline[0].userName, QStringLiteral("ben Editor"));
        QCOMPARE(timeline[0].message, QStringLiteral("force unlocked this document"));
        QVERIFY(timeline[0].isCurrent());
        QVERIFY(!timeline[1].isCurrent()); // ana's lock was broken
        // Entry 4 is the rename carrying the new name. Entry 5 is the revert, whose state carries
        // the restored version's message; it is current and allows version actions.
        QCOMPARE(timeline[4].message, QStringLiteral("Final Cut"));
        QCOMPARE(timeline[5].state.commitMessage, QStringLiteral("Initial Commit"));
        QVERIFY(timeline[5].isCurrent() && timeline[5].allowsVersionActions);
        QCOMPARE(timeline[6].message, QStringLiteral("Second cut"));
        // After the revert, the checked-in "Second cut" version is no longer current.
        QVERIFY(!timeline[6].isCurrent());
        QCOMPARE(timeline[9].versionID, first);
        // A lock entry offers no version actions.
        QVERIFY(!timeline[3].allowsVersionActions);
        // The sink's latest list matches the store.
        QCOMPARE(published.last(), timeline);
        // Every client sees the same timeline.
        const auto bensView = as(ben, cut);
        QCOMPARE(bensView->activityStore().current(), timeline);
    }
};

QTEST_GUILESS_MAIN(CheckoutTest)
#include "checkout_test.moc"
