/*
 * Tests a team bundle through the engine's public calls: opening and creating, tidying
 * half-written files, importing and exporting files, packages and libraries, passing changes
 * between clients, renames made at once, nesting, trash, revert, permanent deletion and damaged
 * journal records. Each test builds its own TeamFixture and opens clients on it by name, so no
 * test sees another's bundle. The helpers wrap the engine's asynchronous calls in syncWait, so
 * each step finishes before the next line runs. Another client sees a change only after its
 * poll(), and the tests call it where they expect the change to have arrived.
 */
#include "desktop/system_services.h"
#include "engine/bundle/version_bundles.h"
#include "engine/engine_errors.h"
#include "engine/storage/storage_error.h"
#include "engine/versioning/versioning_service.h"
#include "support/engine_test_support.h"
#include "support/sync_wait.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

using namespace vantrel;
using namespace vantrel::testing;

namespace {

using Service = std::shared_ptr<VersioningService>;

// Creates a collection named `name` through `team` and waits for it, so the service it returns
// already holds the new collection.
Service makeCollection(const std::shared_ptr<TeamBundle>& team, const QString& name)
{
    return syncWait(VersioningService::createCollection(name, team, nullptr, nullptr));
}

Service import(const std::shared_ptr<TeamBundle>& team, const QString& source)
{
    // Imports `source` and waits for it. The type given here is always document, yet the library
    // test gets a library back from a .videolibrary folder, so this type does not stop what import
    // detects from the source.
    return syncWait(VersioningService::import(VersioningServiceType::document, source, std::nullopt, std::nullopt,
                                              std::nullopt, QStringLiteral("Initial Commit"),
                                              DocumentApplication::none(), team, nullptr, nullptr));
}

// Nests `child` in `container` and waits. Where nesting is not allowed (a collection or an event
// directly in a collection), the exception reaches the caller.
void nest(const Service& container, const Service& child)
{
    syncWait(container->addNestedVersionBundle(child, QString(), defaultS3Factory()));
}

// Keeps the summaries' order, so comparing these lists also checks the order the index gives.
QStringList names(const QList<VersionBundle::Summary>& summaries)
{
    QStringList result;
    for (const auto& summary : summaries)
        result << summary.name();
    return result;
}

// Returns the path of what was written. With no version the current one is exported, and a second
// export into the same folder gets a new name, as "Cut 2.kdenlive" shows.
QString exportTo(const Service& service, const QString& folder, std::optional<IdFor<Versions>> version = std::nullopt)
{
    return syncWait(service->exportVersion(version, folder, defaultS3Factory()));
}

// Builds a library holding two events, one ending in ".videoevent" and one in ".VideoEvent", an
// empty folder, a 100000-byte clip and a relative link to a file inside. The export is compared
// with this tree, so every one of these entries must come back as it was.
void makeLibrary(const QString& path)
{
    writeFile(path + QStringLiteral("/Settings.plist"), "library settings");
    writeFile(path + QStringLiteral("/Motion Templates/title.moti"), "title");
    QDir().mkpath(path + QStringLiteral("/Empty Cache"));
    writeFile(path + QStringLiteral("/Day 1.videoevent/Info.plist"), "event one");
    writeFile(path + QStringLiteral("/Day 1.videoevent/Original Media/clip.mov"), QByteArray(100000, 'a'));
    writeFile(path + QStringLiteral("/Day 2.VideoEvent/Info.plist"), "event two");
    QFile::link(QStringLiteral("Day 1.videoevent/Info.plist"), path + QStringLiteral("/shortcut"));
}

} // namespace

class TeamBundleTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each kind of wrong path gets its own error case, and each error carries a description a user
    // can read.
    void openingRefusesWhatIsNotATeamBundle()
    {
        TeamFixture fixture;
        const auto fm = std::make_shared<SystemFileManager>(fixture.scratch(QStringLiteral("d")),
                                                            fixture.scratch(QStringLiteral("c")),
                                                            fixture.scratch(QStringLiteral("dl")));
        const auto ws = std::make_shared<RecordingWorkspace>();
        // Runs create (when `create` is true) or open on `path` and checks the TeamBundleError it
        // throws against `which`.
        const auto expect = [&](const QString& path, TeamBundleError::Case which, bool create = false) {
            try {
                if (create)
                    TeamBundle::create(path, fm, ws);
                else
                    TeamBundle::open(path, fm, ws);
                QFAIL(qPrintable(QStringLiteral("no error for ") + path));
            } catch (const TeamBundleError& error) {
                QCOMPARE(error.kind(), which);
                QVERIFY(!error.localizedDescription().isEmpty());
            }
        };
        // A folder whose name has no bundle extension is refused for that before anything inside
        // it is looked at.
        expect(fixture.scratch(QStringLiteral("plain")), TeamBundleError::Case::wrongExtension);
        // Appending one letter to a real bundle's path changes its extension, and that alone is
        // enough to refuse it.
        expect(fixture.root() + QStringLiteral("x"), TeamBundleError::Case::wrongExtension);
        // The extension is right but the folder is not there.
        expect(fixture.scratch(QStringLiteral("x")) + QStringLiteral("/Missing.vantrelteam"),
               TeamBundleError::Case::missingFolder);
        // The folder exists and has the right extension but holds no team.json.
        expect(fixture.scratch(QStringLiteral("Empty.vantrelteam")), TeamBundleError::Case::notATeamBundle);
        // Creating is refused where a team bundle already exists.
        expect(fixture.root(), TeamBundleError::Case::alreadyExists, true);

        // A format number above the one this build reads is reported as newer and is not read.
        const QString newer = fixture.scratch(QStringLiteral("Newer.vantrelteam"));
        writeFile(newer + QStringLiteral("/team.json"), R"({"format": 99, "id": "x"})");
        expect(newer, TeamBundleError::Case::newerFormat);
        // A bundle of the format that stored each version's tree as one list is not read.
        const QString older = fixture.scratch(QStringLiteral("Older.vantrelteam"));
        writeFile(older + QStringLiteral("/team.json"),
                  R"({"format": 1, "id": "3f2504e0-4f89-41d3-9a0c-0305e82c3301"})");
        expect(older, TeamBundleError::Case::olderFormat);
        // A team.json that is not JSON is reported as unreadable, apart from a missing or a newer
        // one.
        const QString damaged = fixture.scratch(QStringLiteral("Damaged.vantrelteam"));
        writeFile(damaged + QStringLiteral("/team.json"), "{not json");
        expect(damaged, TeamBundleError::Case::unreadable);

        // The fixture's own bundle opens as "Studio" with nothing in its index.
        const auto team = fixture.client(QStringLiteral("ana"));
        QCOMPARE(team->name(), QStringLiteral("Studio"));
        QVERIFY(team->versionBundles().liveIndex().all.isEmpty());
    }

    // What an earlier run of a client left half-written goes when it opens the bundle again; a
    // teammate's stays (for a day).
    void aClientRemovesItsOwnLeftoversAtOpenAndAtThePoll()
    {
        // Leftovers sit in objects/tmp, named by client id and then a suffix for the run. Only the
        // opening client's files go; ben's stays because it belongs to a teammate.
        TeamFixture fixture;
        const QString tmp = fixture.root() + QStringLiteral("/objects/tmp/");
        // Two hex groups after the client id, standing for an earlier run of that client.
        const QString earlierRun = QStringLiteral(".0123456789abcdef.0123456789abcdef");
        writeFile(tmp + QStringLiteral("CLIENT-ANA") + earlierRun, "partial");
        writeFile(tmp + QStringLiteral("CLIENT-BEN") + earlierRun, "partial");
        const auto ana = fixture.client(QStringLiteral("ana"));
        QCOMPARE(entriesIn(tmp), QStringList{QStringLiteral("CLIENT-BEN") + earlierRun});

        // One its process could not remove, the store's folder being away, goes at the next poll.
        auto cutOff = std::make_unique<ContentStore::Batch>(ana->contents());
        // The folder the stored bytes' path would be in, found before anything is stored there.
        const QString shard = QFileInfo(ana->contents().pathFor(hashBytes("half a clip"))).path();
        cutOff->storeBytes("half a clip");
        // With the folder renamed away, the batch's cleanup on reset cannot find its half-written
        // file.
        QVERIFY(QDir().rename(shard, shard + QStringLiteral("-away")));
        cutOff.reset();
        QVERIFY(QDir().rename(shard + QStringLiteral("-away"), shard));
        // Once the folder is back, the half-written file is still in it.
        QCOMPARE(entriesIn(shard).size(), 1);
        // The poll removes this client's own leftover from the shard, but not ben's file in tmp.
        ana->poll();
        QCOMPARE(entriesIn(shard), QStringList());
        QCOMPARE(entriesIn(tmp), QStringList{QStringLiteral("CLIENT-BEN") + earlierRun});
    }

    // A single file and a package each come back through export with the same bytes, links and
    // permissions they were imported with.
    void filesAndPackagesComeBackByteForByte()
    {
        TeamFixture fixture;
        const auto team = fixture.client(QStringLiteral("ana"));
        const QString sources = fixture.scratch(QStringLiteral("sources"));

        writeFile(sources + QStringLiteral("/Cut.kdenlive"), "<mlt version=\"7.22.0\"/>");
        const auto file = import(team, sources + QStringLiteral("/Cut.kdenlive"));
        // The service's name drops the file's extension, and the export puts it back.
        QCOMPARE(file->name(), QStringLiteral("Cut"));
        const QString exported = exportTo(file, fixture.scratch(QStringLiteral("out")));
        QCOMPARE(QFileInfo(exported).fileName(), QStringLiteral("Cut.kdenlive"));
        QCOMPARE(describeTree(QFileInfo(exported).path()).value(QStringLiteral("Cut.kdenlive")),
                 QByteArray("<mlt version=\"7.22.0\"/>"));
        // Exporting again does not overwrite the first export.
        QCOMPARE(QFileInfo(exportTo(file, fixture.scratch(QStringLiteral("out")))).fileName(),
                 QStringLiteral("Cut 2.kdenlive"));

        // The package holds an executable script, an empty folder, a link pointing outside it and
        // a relative link inside it, so the tree comparison covers each of these.
        const QString package = sources + QStringLiteral("/Session.ardour-session");
        writeFile(package + QStringLiteral("/session.ardour"), "session");
        writeFile(package + QStringLiteral("/interchange/audio/take.wav"), QByteArray(70000, 'w'));
        writeFile(package + QStringLiteral("/run.sh"), "#!/bin/sh\n");
        QFile::setPermissions(package + QStringLiteral("/run.sh"),
                              QFile::permissions(package + QStringLiteral("/run.sh")) | QFile::ExeOwner);
        QDir().mkpath(package + QStringLiteral("/plugins/empty"));
        writeFile(fixture.scratch(QStringLiteral("outside")) + QStringLiteral("/secret.txt"), "not for the share");
        QFile::link(fixture.scratch(QStringLiteral("outside")) + QStringLiteral("/secret.txt"),
                    package + QStringLiteral("/outside-link"));
        QFile::link(QStringLiteral("session.ardour"), package + QStringLiteral("/inside-link"));

        const auto session = import(team, package);
        const QString copy = exportTo(session, fixture.scratch(QStringLiteral("out2")));
        // describeTree of the export must match the source in full.
        QCOMPARE(describeTree(copy), describeTree(package));
        QVERIFY(QFileInfo(copy + QStringLiteral("/outside-link")).isSymLink());
        // The link pointing outside stays a link: the bytes it points to are never stored in the
        // share.
        QVERIFY(!team->contents().contains(hashBytes("not for the share")));
    }

    // A library is imported as a library with its events as services of their own, and exporting
    // it puts them back as one folder.
    void libraryIsSplitIntoEventsAndPutBackTogether()
    {
        TeamFixture fixture;
        const auto team = fixture.client(QStringLiteral("ana"));
        const QString library = fixture.scratch(QStringLiteral("src")) + QStringLiteral("/Feature.videolibrary");
        makeLibrary(library);

        const auto imported = import(team, library);
        QCOMPARE(imported->type(), VersioningServiceType::library);
        const auto events = syncWait(imported->latestNestedVersioningServices(defaultS3Factory()));
        // Both events are found whatever the case of their extension, and they are listed in name
        // order.
        QCOMPARE(events.size(), std::size_t(2));
        QCOMPARE(events[0]->name(), QStringLiteral("Day 1"));
        QCOMPARE(events[1]->name(), QStringLiteral("Day 2"));
        QCOMPARE(events[0]->type(), VersioningServiceType::event);
        // The index lists the events as events and the library itself among documents, under its
        // name without extension.
        QCOMPARE(names(team->versionBundles().liveIndex().events),
                 (QStringList{QStringLiteral("Day 1"), QStringLiteral("Day 2")}));
        QCOMPARE(names(team->versionBundles().liveIndex().documents), QStringList{QStringLiteral("Feature")});

        const QString exported = exportTo(imported, fixture.scratch(QStringLiteral("out")));
        QCOMPARE(describeTree(exported), describeTree(library));

        // A renamed event comes back under its new, safe name.
        syncWait(events[1]->rename(QStringLiteral("Day 2/Reshoot")));
        const auto tree = describeTree(exportTo(imported, fixture.scratch(QStringLiteral("out3"))));
        QVERIFY(tree.contains(QStringLiteral("Day 2_Reshoot.videoevent/Info.plist")));
        QVERIFY(!tree.contains(QStringLiteral("Day 2.VideoEvent")));
    }

    // One client's changes reach another only at that other client's poll, and each change is
    // reported once.
    void changesReachOtherClients()
    {
        TeamFixture fixture;
        const auto ana = fixture.client(QStringLiteral("ana"));
        const auto ben = fixture.client(QStringLiteral("ben"));

        QList<TeamBundleChange> seenByBen;
        // The subscription must stay alive for the sink to keep seeing changes; seenByBen is
        // captured by reference and outlives it.
        auto subscription = ben->changes().sink([&](const TeamBundleChange& change) { seenByBen << change; });
        const auto drafts = makeCollection(ana, QStringLiteral("Drafts"));
        // Before its poll, ben still has an empty index.
        QVERIFY(ben->versionBundles().liveIndex().collections.isEmpty());
        ben->poll();
        QCOMPARE(names(ben->versionBundles().liveIndex().collections), QStringList{QStringLiteral("Drafts")});
        // The poll brings one change, and it names the new collection's id.
        QCOMPARE(seenByBen.size(), 1);
        QVERIFY(seenByBen[0].bundles.contains(drafts->id()));

        const auto bensView =
            syncWait(VersioningService::open(VersioningServiceType::collection, drafts->id(), std::nullopt,
                                             std::nullopt, ben, nullptr, nullptr, defaultS3Factory()));
        int renamesSeenByAna = 0;
        // Counts the renames ana's open service is told about, whether they come from another
        // client or from ana.
        auto anaWatch = drafts->remoteDatabaseChanges().sink([&](const RemoteDatabaseChange&) { ++renamesSeenByAna; });
        syncWait(bensView->rename(QStringLiteral("Final")));
        // Ana's service keeps the old name until ana polls.
        QCOMPARE(drafts->name(), QStringLiteral("Drafts"));
        ana->poll();
        QCOMPARE(drafts->name(), QStringLiteral("Final"));
        QCOMPARE(renamesSeenByAna, 1);

        // A rename made here is published here too.
        syncWait(drafts->rename(QStringLiteral("Final 2")));
        // A rename made through this client is counted at once, with no poll.
        QCOMPARE(renamesSeenByAna, 2);

        // A client opened later reads everything that came before.
        QCOMPARE(names(fixture.client(QStringLiteral("cleo"))->versionBundles().liveIndex().collections),
                 QStringList{QStringLiteral("Final 2")});
    }

    // Two clients rename the same collection before either polls. After both poll they agree on
    // one name; the test does not depend on which name wins.
    void concurrentRenamesSettleTheSameWayEverywhere()
    {
        TeamFixture fixture;
        const auto ana = fixture.client(QStringLiteral("ana"));
        const auto ben = fixture.client(QStringLiteral("ben"));
        const auto anaDrafts = makeCollection(ana, QStringLiteral("Drafts"));
        ben->poll();
        const auto benDrafts =
            syncWait(VersioningService::open(VersioningServiceType::collection, anaDrafts->id(), std::nullopt,
                                             std::nullopt, ben, nullptr, nullptr, defaultS3Factory()));
        syncWait(anaDrafts->rename(QStringLiteral("From Ana")));
        syncWait(benDrafts->rename(QStringLiteral("From Ben")));
        ana->poll();
        ben->poll();
        QCOMPARE(anaDrafts->name(), benDrafts->name());

        // Versions recorded at once never conflict: both are kept, in the same order everywhere.
        for (const auto& team : {ana, ben})
            team->commit(RecordKind::version, anaDrafts->id(),
                         {{QStringLiteral("version"), IdFor<Versions>::make().toString()},
                          {QStringLiteral("manifest"), team->contents().storeBytes("tree").toHex()}});
        ana->poll();
        ben->poll();
        const auto versionsOf = [&](const auto& team) {
            QList<IdFor<Versions>> ids;
            for (const auto& version : team->snapshot()->find(anaDrafts->id())->versions)
                ids << version.id;
            return ids;
        };
        // Both versions are kept, and both clients list them in the same order.
        QCOMPARE(versionsOf(ana).size(), 2);
        QCOMPARE(versionsOf(ana), versionsOf(ben));
    }

    // A document in two collections is only taken out of the first; leaving its last one puts it
    // in the trash.
    void nestedInSeveralContainersRemoveThenTrash()
    {
        TeamFixture fixture;
        const auto team = fixture.client(QStringLiteral("ana"));
        const auto promos = makeCollection(team, QStringLiteral("Promos"));
        const auto trailers = makeCollection(team, QStringLiteral("Trailers"));
        writeFile(fixture.scratch(QStringLiteral("s")) + QStringLiteral("/Teaser.kdenlive"), "teaser");
        const auto teaser = import(team, fixture.scratch(QStringLiteral("s")) + QStringLiteral("/Teaser.kdenlive"));
        nest(promos, teaser);
        nest(trailers, teaser);
        QCOMPARE(teaser->visibleActiveContainers().size(), 2);

        // Given a container, removeOrDelete takes the document out of that container only while
        // another one still holds it.
        syncWait(teaser->removeOrDelete(promos, defaultS3Factory())); // still used in Trailers: removed
        QCOMPARE(teaser->visibleActiveContainers().size(), 1);
        QCOMPARE(syncWait(promos->latestNestedVersioningServices(defaultS3Factory())).size(), std::size_t(0));
        QVERIFY(team->versionBundles().trashIndex().all.isEmpty());

        // With no container left, the document goes to the trash and keeps no active containers.
        syncWait(teaser->removeOrDelete(trailers, defaultS3Factory())); // last container: trashed
        const auto trash = team->versionBundles().trashIndex();
        QCOMPARE(names(trash.documents), QStringList{QStringLiteral("Teaser")});
        QVERIFY(trash.documents[0].activeContainers.isEmpty());
        QVERIFY(!team->versionBundles().liveIndex().summary(teaser->id()));

        // Nesting a trashed document again brings it back into the live index.
        nest(promos, teaser); // adding a trashed document takes it out of the trash
        QVERIFY(team->versionBundles().trashIndex().all.isEmpty());
        QCOMPARE(names(team->versionBundles().liveIndex().documents), QStringList{QStringLiteral("Teaser")});
    }

    // A trashed collection keeps its documents and gets them back on restore. Only what is in the
    // trash can be deleted for good.
    void trashedCollectionComesBackWithItsDocuments()
    {
        TeamFixture fixture;
        const auto team = fixture.client(QStringLiteral("ana"));
        const auto promos = makeCollection(team, QStringLiteral("Promos"));
        writeFile(fixture.scratch(QStringLiteral("s")) + QStringLiteral("/Spot.kdenlive"), "spot");
        const auto spot = import(team, fixture.scratch(QStringLiteral("s")) + QStringLiteral("/Spot.kdenlive"));
        nest(promos, spot);

        // With no container given, the collection itself is removed, and it goes to the trash.
        syncWait(promos->removeOrDelete(nullptr, defaultS3Factory()));
        QVERIFY(team->versionBundles().liveIndex().collections.isEmpty());
        const auto trashed = team->versionBundles().trashIndex().summary(promos->id());
        QVERIFY(trashed && trashed->isTrashed());
        // The document is still in its (trashed) collection, but in no visible one.
        const auto spotSummary = team->versionBundles().liveIndex().summary(spot->id());
        QVERIFY(spotSummary);
        QCOMPARE(spotSummary->activeContainers.size(), 1);
        QVERIFY(spotSummary->activeContainersExcludingTrash.isEmpty());

        syncWait(team->versionBundles().restore(*trashed));
        QCOMPARE(names(team->versionBundles().liveIndex().collections), QStringList{QStringLiteral("Promos")});
        QCOMPARE(syncWait(promos->latestNestedVersioningServices(defaultS3Factory())).size(), std::size_t(1));

        // Deleting for good is refused for a bundle that is not in the trash.
        QVERIFY_THROWS_EXCEPTION(VersioningError, syncWait(team->versionBundles().deletePermanently(
                                                      *team->versionBundles().liveIndex().summary(promos->id()))));
        syncWait(promos->removeOrDelete(nullptr, defaultS3Factory()));
        syncWait(team->versionBundles().deletePermanently(*team->versionBundles().trashIndex().summary(promos->id())));
        QVERIFY(team->versionBundles().trashIndex().all.isEmpty());
        // Once the collection is deleted for good, its open service throws on use.
        QVERIFY_THROWS_EXCEPTION(VersioningError, promos->name());
        // The document stays live but belongs to no container.
        QVERIFY(team->versionBundles().liveIndex().summary(spot->id())->activeContainers.isEmpty());
    }

    // Reverting adds a version with the old bytes instead of removing newer ones, and leaves the
    // source file on disk alone.
    void revertBringsBackTheOldBytes()
    {
        TeamFixture fixture;
        const auto team = fixture.client(QStringLiteral("ana"));
        const QString source = fixture.scratch(QStringLiteral("s")) + QStringLiteral("/Edit.kdenlive");
        writeFile(source, "first cut");
        const auto edit = import(team, source);
        const auto first = *edit->currentVersionID();
        writeFile(source, "second cut, longer");
        const auto second = syncWait(edit->storeVersion(source, QStringLiteral("Tightened"), VersionOrigin::checkedIn));
        QCOMPARE(*edit->currentVersionID(), second);

        syncWait(edit->revertVersionBundle(first, defaultS3Factory()));
        // First version, stored version and revert: three in all.
        QCOMPARE(edit->versionIDs().size(), 3);
        // The source file still holds the second cut after the revert.
        QCOMPARE(describeTree(fixture.scratch(QStringLiteral("s"))).value(QStringLiteral("Edit.kdenlive")),
                 QByteArray("second cut, longer"));
        const QString exported = exportTo(edit, fixture.scratch(QStringLiteral("o")));
        QCOMPARE(describeTree(QFileInfo(exported).path()).value(QFileInfo(exported).fileName()),
                 QByteArray("first cut"));
        // Any older version can still be exported.
        const QString older = exportTo(edit, fixture.scratch(QStringLiteral("o2")), second);
        QCOMPARE(describeTree(QFileInfo(older).path()).value(QFileInfo(older).fileName()),
                 QByteArray("second cut, longer"));
        // Reverting to a version id the bundle does not have throws.
        QVERIFY_THROWS_EXCEPTION(VersioningError,
                                 syncWait(edit->revertVersionBundle(IdFor<Versions>::make(), defaultS3Factory())));
    }

    // Collections cannot hold collections or events, but they can hold a library, and a library
    // can hold events.
    void nestingRulesAreChecked()
    {
        TeamFixture fixture;
        const auto team = fixture.client(QStringLiteral("ana"));
        const auto promos = makeCollection(team, QStringLiteral("Promos"));
        const auto other = makeCollection(team, QStringLiteral("Other"));
        const auto event = syncWait(VersioningService::createEvent(QStringLiteral("Day 3"), team, nullptr, nullptr));
        const auto library =
            syncWait(VersioningService::createLibrary(QStringLiteral("Empty"), team, nullptr, nullptr));
        QVERIFY_THROWS_EXCEPTION(TurfNestingError, nest(promos, other));
        QVERIFY_THROWS_EXCEPTION(TurfNestingError, nest(promos, event));
        nest(promos, library);
        nest(library, event);
        // Only the library can create an event, not the collection.
        QVERIFY(library->canCreateFCPEvent());
        QVERIFY(!promos->canCreateFCPEvent());
        const QString exported = exportTo(library, fixture.scratch(QStringLiteral("o")));
        // The library was created empty, so its export holds only the nested event's folder.
        QCOMPARE(describeTree(exported).keys(), (QStringList{QStringLiteral("Day 3.videoevent")}));
        // A name of spaces only is refused.
        QVERIFY_THROWS_EXCEPTION(
            VersioningError, syncWait(VersioningService::createEvent(QStringLiteral("  "), team, nullptr, nullptr)));
    }

    // A failed import adds nothing, and odd names are kept as typed but cannot steer where an
    // export lands.
    void badInputLeavesNoTrace()
    {
        TeamFixture fixture;
        const auto team = fixture.client(QStringLiteral("ana"));
        // The source file was never written, so import throws StorageError before anything is
        // indexed.
        QVERIFY_THROWS_EXCEPTION(StorageError,
                                 import(team, fixture.scratch(QStringLiteral("s")) + QStringLiteral("/Gone.kdenlive")));
        QVERIFY(team->versionBundles().liveIndex().all.isEmpty());

        // Names are data: stored as given, made safe only where they become file names.
        for (const QString& name :
             {QStringLiteral("a/b"), QStringLiteral(".."), QStringLiteral("%@ %d %1"), QStringLiteral("tab\there\n")}) {
            const auto collection = makeCollection(team, name);
            QCOMPARE(collection->name(), name);
            const QString exported = exportTo(collection, fixture.scratch(QStringLiteral("names")));
            // The export's parent is the given folder, so neither "a/b" nor ".." moves it
            // elsewhere.
            QCOMPARE(QFileInfo(exported).path(), fixture.scratch(QStringLiteral("names")));
            QVERIFY(!QFileInfo(exported).fileName().contains(u'/'));
        }
    }

    // Keep and Drop hold the same bytes, so they share one stored object, which must survive
    // Drop's deletion while Keep still uses it.
    void permanentDeletionFreesOnlyWhatNothingElseUses()
    {
        TeamFixture fixture;
        const auto team = fixture.client(QStringLiteral("ana"));
        const QString sources = fixture.scratch(QStringLiteral("s"));
        writeFile(sources + QStringLiteral("/Keep.kdenlive"), "shared bytes");
        writeFile(sources + QStringLiteral("/Drop.kdenlive"), "shared bytes");
        writeFile(sources + QStringLiteral("/Unique.kdenlive"), "only here");
        const auto keep = import(team, sources + QStringLiteral("/Keep.kdenlive"));
        const auto drop = import(team, sources + QStringLiteral("/Drop.kdenlive"));
        const auto unique = import(team, sources + QStringLiteral("/Unique.kdenlive"));
        syncWait(unique->removeOrDelete(nullptr, defaultS3Factory()));
        syncWait(drop->removeOrDelete(nullptr, defaultS3Factory()));
        for (const auto& summary : team->versionBundles().trashIndex().all)
            syncWait(team->versionBundles().deletePermanently(summary));

        // Deleting for good does not remove bytes by itself. They stay until collectGarbage is run
        // with a grace period they have outlived.
        QVERIFY(team->contents().contains(hashBytes("only here"))); // still within the grace period
        // A grace period of zero seconds lets this run remove the unused bytes; the call returns
        // how many it freed, more than zero here.
        QVERIFY(team->collectGarbage(std::chrono::seconds(0)) > 0);
        QVERIFY(!team->contents().contains(hashBytes("only here")));
        // Keep still uses the shared bytes, so they stay, and Keep's export still reads them.
        QVERIFY(team->contents().contains(hashBytes("shared bytes")));
        const QString exported = exportTo(keep, fixture.scratch(QStringLiteral("o")));
        QCOMPARE(describeTree(QFileInfo(exported).path()).value(QStringLiteral("Keep.kdenlive")),
                 QByteArray("shared bytes"));
    }

    // A truncated record of a client that has no other records is reported only once it is old
    // enough, and the rest of the bundle still reads.
    void damagedRecordIsReportedAndTheRestStaysUsable()
    {
        TeamFixture fixture;
        const auto team = fixture.client(QStringLiteral("ana"));
        makeCollection(team, QStringLiteral("Kept"));
        // The first record of CLIENT-ZED, with a head of "1" saying it exists.
        const QString damaged = fixture.root() + QStringLiteral("/journal/CLIENT-ZED/000000000001.json");
        writeFile(damaged, "{\"lamport\": 1, \"client\":");
        writeFile(fixture.root() + QStringLiteral("/journal/CLIENT-ZED/head"), "1");

        // Just written: it may still be on its way, so it is read again later, not reported.
        const auto early = fixture.client(QStringLiteral("ben"));
        // The file was modified just now, so a client opening now treats it as possibly still
        // being written and reports nothing.
        QVERIFY(early->problems().isEmpty());

        QFile file(damaged);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // Dating the file ten minutes (600 s) back makes it count as finished, so the next client
        // to open reports it.
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-600), QFileDevice::FileModificationTime));
        file.close();
        const auto reader = fixture.client(QStringLiteral("cleo"));
        // The damaged record does not stop the rest of the bundle from being read.
        QCOMPARE(names(reader->versionBundles().liveIndex().collections), QStringList{QStringLiteral("Kept")});
        QCOMPARE(reader->problems().size(), 1);
        // The report names the damaged file.
        QVERIFY(reader->problems()[0].contains(QStringLiteral("000000000001.json")));
    }
};

// A main without a GUI, running every slot of TeamBundleTest in order.
QTEST_GUILESS_MAIN(TeamBundleTest)
#include "team_bundle_test.moc"
