// The item models over a real engine: team bundles in temporary folders, several clients on one
// bundle, and a service that fails on request where a failure of the share must be injected.

#include "engine/bundle/version_bundles.h"
#include "engine/engine_errors.h"
#include "model/collections.h"
#include "model/container_operations.h"
#include "model/support/item_test_support.h"
#include "support/engine_test_support.h"
#include "support/sync_wait.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

using namespace vantrel;
using namespace vantrel::testing;

namespace {

// What a creative application would report, over a real service's versions.
class AwareItem final : public AppVersionAware {
public:
    // Moves both arguments into its members, so the object answers only from the service and
    // application record a test hands it, with no refresh of its own.
    AwareItem(Service service, DocumentApplication application)
        : m_service(std::move(service)),
          m_application(std::move(application))
    {
    }
    // differingAppVersion is called on this class but not defined in it, so it comes from
    // AppVersionAware and works from the record returned here; a test chooses installed or empty
    // records to drive each case.
    DocumentApplication application() const override { return m_application; }
    // Returns a reference into this object, so it stays valid only while the AwareItem lives; each
    // temporary AwareItem in differingAppVersionComparesWithWhatIsInstalled is used within one
    // full expression.
    const Service& versioningService() const override { return m_service; }

private:
    Service m_service;
    DocumentApplication m_application;
};

// Builds a project application record that reports an installed application; passing std::nullopt
// gives one that is installed but has no known version, which differingAppVersion still treats as
// differing from a recorded version.
DocumentApplication installed(std::optional<QString> version)
{
    // Starting from the empty record leaves every field other than installed at its empty value,
    // so the only difference from DocumentApplication::empty is what is installed.
    auto application = DocumentApplication::empty(DocumentType::kdenliveProject());
    application.installed = InstalledApplication{QStringLiteral("Kdenlive"), std::move(version),
                                                 QStringLiteral("org.kde.kdenlive.desktop")};
    return application;
}

// Blocks until the check-out ends; events names nested event bundles to lock with it, and takeover
// decides whether a lock held by another client is forced off. Exceptions surface through
// syncWait, as the failing loads in this file show, so a failed check-out ends the calling test.
void checkOut(const Service& service, QList<IdFor<VersionBundle>> events = {},
              LockTakeover takeover = LockTakeover::none)
{
    // autoSave is false so a check-out starts nothing further that a test would then have to wait
    // for or see as extra activity.
    syncWait(service->checkOut(std::move(events), {.takeover = takeover, .autoSave = false}, &s3Factory));
}

// The document imported from a new project file `fileName` into `collection`.
std::shared_ptr<Document> importProject(const TeamFixture& fixture, const std::shared_ptr<Collection>& collection,
                                        const QString& fileName)
{
    // fileName is passed as both the first and the second argument of writeProject.
    syncWait(collection->createNestedItem(writeProject(fixture, fileName, fileName)));
    // The model lists a document by its file name without the extension: "Cut.kdenlive" is found
    // as "Cut", and "My.Cut.kdenlive" would be found as "My.Cut".
    return findDocument(collection, QFileInfo(fileName).completeBaseName());
}

// Lets queued change handlers run, and the engine work they wait for end.
void settle()
{
    // QTest::qWait spins the event loop for the whole 150 ms, so queued handlers get to run; tests
    // use it where nothing can be polled for, mostly to show that a count did not change.
    QTest::qWait(150);
}

} // namespace

// Each slot builds its own TeamFixture and clients, so no state passes from one test to the next.
class ItemModelTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // What a window does: open a team bundle, list it, and see another client's work arrive.
    void aTeamBundleAsModelsKeepsItselfCurrent()
    {
        TeamFixture fixture;
        const auto ana = fixture.client(QStringLiteral("ana"));
        const auto ben = fixture.client(QStringLiteral("ben"));
        // Ben creates both collections; Ana's models learn of them only through her polling and
        // the reload below.
        auto dailies = newCollection(ben, QStringLiteral("Dailies"));
        newCollection(ben, QStringLiteral("Archive"));
        // The events are given as "Day 2" then "Day 1", so the sorted list checked further down
        // proves the model sorts them rather than keeping the written order.
        syncWait(dailies->createNestedItem(writeLibrary(fixture, QStringLiteral("l"), QStringLiteral("Show"),
                                                        {QStringLiteral("Day 2"), QStringLiteral("Day 1")})));
        syncWait(dailies->createNestedItem(writeProject(fixture, QStringLiteral("p"), QStringLiteral("Cut.kdenlive"))));

        // One poll brings Ben's earlier work into Ana's client before her models are built; the 20
        // ms interval then lets Ben's later changes reach her while the QTRY macros wait.
        ana->poll();
        ana->setPollInterval(std::chrono::milliseconds(20));
        Collections collections(ana);
        syncWait(collections.reload());
        QCOMPARE(namesOf(collections.all()), (QStringList{QStringLiteral("Archive"), QStringLiteral("Dailies")}));
        // A reload marks its change as animated; a create, as in
        // listsAreSortedByCodePointsAndKeepTheEngineOrderOfEqualNames, does not.
        QVERIFY(collections.lastChangeAnimated());
        // Index 1 is "Dailies" because the collections are sorted: "Archive" comes before it.
        const auto anasDailies = collections.all().at(1);
        // A collection listed by a reload has not loaded its documents yet, so it reports loading
        // until loadAllNestedItems ends.
        QVERIFY(anasDailies->isLoadingNestedItems());
        syncWait(loadAllNestedItems(anasDailies));
        QVERIFY(!anasDailies->isLoadingNestedItems());
        QCOMPARE(namesOf(anasDailies->nestedItems()), (QStringList{QStringLiteral("Cut"), QStringLiteral("Show")}));
        const auto show = findDocument(anasDailies, QStringLiteral("Show"));
        QCOMPARE(namesOf(show->nestedItems()), (QStringList{QStringLiteral("Day 1"), QStringLiteral("Day 2")}));
        // An event's container is the library that lists it, not the collection.
        QCOMPARE(show->nestedItems().at(0)->containerID(), std::optional(show->id()));
        QVERIFY(!show->isLoadingNestedItems());
        const auto cut = findDocument(anasDailies, QStringLiteral("Cut"));
        QVERIFY(!cut->isLoadingNestedItems()); // its type holds nothing: done without asking the engine
        QCOMPARE(cut->containerID(), std::optional(anasDailies->id()));

        // Ben adds a document and renames another; Ana's models follow by themselves.
        syncWait(
            dailies->createNestedItem(writeProject(fixture, QStringLiteral("q"), QStringLiteral("Trailer.kdenlive"))));
        // Ben's own object of the same document: the rename goes through his client, and Ana's
        // separate objects must pick it up from the engine.
        const auto bensCut = findDocument(dailies, QStringLiteral("Cut"));
        syncWait(bensCut->rename(QStringLiteral("Final Cut")));
        // QTRY because the change reaches Ana only on one of her 20 ms polls; both the list order
        // and the object kept in cut must follow.
        QTRY_COMPARE(namesOf(anasDailies->nestedItems()),
                     (QStringList{QStringLiteral("Final Cut"), QStringLiteral("Show"), QStringLiteral("Trailer")}));
        QTRY_COMPARE(cut->name(), QStringLiteral("Final Cut"));

        // And the lock Ben takes shows on Ana's library and its events.
        const auto bensShow = findDocument(dailies, QStringLiteral("Show"));
        syncWait(bensShow->loadNestedEvents());
        QList<IdFor<VersionBundle>> events;
        // The library's event ids are collected so the check-out below locks the library and its
        // events together.
        for (const auto& event : bensShow->nestedItems())
            events << event->id();
        checkOut(bensShow->versioningService(), events);
        const auto anasShow = findDocument(anasDailies, QStringLiteral("Show"));
        QTRY_VERIFY(anasShow->isLocked());
        // These are the user and host the fixture's client named "ben" reports as holder of a
        // lock.
        QCOMPARE(anasShow->lockedByUser(), QStringLiteral("ben Editor"));
        QCOMPARE(anasShow->lockedByHostName(), QStringLiteral("host-ben"));
        QVERIFY(!anasShow->allowsChanges());
        // The events' lock arrives with a later refresh than the library's, hence a second QTRY
        // guarded against an empty list.
        QTRY_VERIFY(!anasShow->nestedItems().isEmpty() && anasShow->nestedItems().at(0)->isLocked());
        // Locked, but Ana's client is not the one that checked it out.
        QVERIFY(!anasShow->nestedItems().at(0)->lockedByCurrentInitiator());
    }

    void listsAreSortedByCodePointsAndKeepTheEngineOrderOfEqualNames()
    {
        TeamFixture fixture;
        const auto ana = fixture.client(QStringLiteral("ana"));
        auto collection = newCollection(ana, QStringLiteral("Reels"));
        // A counter gives each project a distinct first argument ("0" to "4"), so two files named
        // "beta" can both be written.
        int folder = 0;
        for (const QString& name : {QStringLiteral("beta"), QStringLiteral("Alpha"), QStringLiteral("alpha"),
                                    QStringLiteral("Zeta"), QStringLiteral("beta")}) {
            syncWait(collection->createNestedItem(
                writeProject(fixture, QString::number(folder++), name + QStringLiteral(".kdenlive"), name.toUtf8())));
        }
        // Sorting by code points puts upper case first: "Alpha"(A is 0x41), "Zeta"(0x5A), then
        // "alpha"(0x61), "beta", "beta"; index 3 is therefore the first of the two equal names.
        const auto firstBeta = collection->nestedItems().at(3)->id();
        QCOMPARE(namesOf(collection->nestedItems()),
                 (QStringList{QStringLiteral("Alpha"), QStringLiteral("Zeta"), QStringLiteral("alpha"),
                              QStringLiteral("beta"), QStringLiteral("beta")}));

        // A copy of the list of pointers taken before the reload, compared afterwards by object
        // and by name.
        const auto before = collection->nestedItems();
        syncWait(collection->loadNestedItems());
        QCOMPARE(namesOf(collection->nestedItems()), namesOf(before));
        QCOMPARE(collection->nestedItems().at(3)->id(), firstBeta); // created first, listed first
        QCOMPARE(collection->nestedItems(), before);                // a load keeps the objects of what is still listed

        // A name written with a combining accent sorts as the precomposed one.
        QVERIFY(precedesByName(QStringLiteral("e\u0301a"), QStringLiteral("\u00e9b")));
        QVERIFY(!precedesByName(QStringLiteral("\u00e9"), QStringLiteral("e\u0301")));
        // Code points, not UTF-16 units: a character beyond the basic plane sorts after U+FFFD.
        QVERIFY(precedesByName(QStringLiteral("\ufffd"), QString::fromUcs4(U"\U0001F3AC")));

        // A fresh Collections that has not reloaded; create adds each collection to its list in
        // sorted place.
        Collections collections(ana);
        for (const QString& name : {QStringLiteral("beta"), QStringLiteral("alpha"), QStringLiteral("Alpha")})
            syncWait(collections.create(name));
        QCOMPARE(namesOf(collections.all()),
                 (QStringList{QStringLiteral("Alpha"), QStringLiteral("alpha"), QStringLiteral("beta")}));
        // Creating collections one at a time is not an animated change, unlike a reload.
        QVERIFY(!collections.lastChangeAnimated());
    }

    void aRemoteForceUnlockTellsTheDocumentWhoTookIt()
    {
        TeamFixture fixture;
        const auto ana = fixture.client(QStringLiteral("ana"));
        const auto ben = fixture.client(QStringLiteral("ben"));
        auto collection = newCollection(ana, QStringLiteral("Reels"));
        syncWait(
            collection->createNestedItem(writeProject(fixture, QStringLiteral("a"), QStringLiteral("Cut.kdenlive"))));
        syncWait(
            collection->createNestedItem(writeProject(fixture, QStringLiteral("b"), QStringLiteral("Promo.kdenlive"))));
        const auto cut = findDocument(collection, QStringLiteral("Cut"));
        const auto promo = findDocument(collection, QStringLiteral("Promo"));

        // Ana checks Cut out and then refreshes her object, so its state shows her check-out
        // before Ben interferes.
        checkOut(cut->versioningService());
        syncWait(cut->refreshAfterCheckOut());
        QVERIFY(cut->isCheckedOut());
        QVERIFY(cut->lockedByCurrentInitiator());

        // Ben's lock on a document Ana never checked out changes nothing of that kind.
        checkOut(openAs(ben, VersioningServiceType::document, promo->id()), {}, LockTakeover::forceUnlock);
        // Cut was checked out by Ana, so Ben forcing the lock off is the case that produces an
        // explanation.
        checkOut(openAs(ben, VersioningServiceType::document, cut->id()), {}, LockTakeover::forceUnlock);
        // The poll brings Ben's locks into Ana's client; the QTRY macros then wait for her
        // objects' handlers.
        ana->poll();
        QTRY_VERIFY(cut->invalidCheckoutState().has_value());
        // The explanation names the user who took the lock.
        QCOMPARE(*cut->invalidCheckoutState(), InvalidCheckoutState::forceUnlocked(QStringLiteral("ben Editor")));
        QVERIFY(!cut->isCheckedOut());
        QTRY_VERIFY(promo->isLocked());
        QVERIFY(!promo->invalidCheckoutState().has_value());

        // Later changes leave the explanation alone; only the interface clears it.
        syncWait(cut->rename(QStringLiteral("Cut 2")));
        // The rename is handled through the same change path that set the explanation; the next
        // line shows that path leaves it as it was.
        QTRY_COMPARE(cut->name(), QStringLiteral("Cut 2"));
        QCOMPARE(*cut->invalidCheckoutState(), InvalidCheckoutState::forceUnlocked(QStringLiteral("ben Editor")));
        // Only an explicit reset clears the explanation.
        cut->setInvalidCheckoutState(std::nullopt);
        QVERIFY(!cut->invalidCheckoutState());
    }

    void aCheckOutLostWithoutAForceUnlockIsAMissedCheckOut()
    {
        TeamFixture fixture;
        const auto ana = fixture.client(QStringLiteral("ana"));
        auto collection = newCollection(ana, QStringLiteral("Reels"));
        syncWait(
            collection->createNestedItem(writeProject(fixture, QStringLiteral("a"), QStringLiteral("Cut.kdenlive"))));
        // The only document in the new collection.
        const auto cut = collection->nestedItems().at(0);
        checkOut(cut->versioningService());
        // Reads the check-out into this object, so the state change below is one the model saw
        // happen.
        syncWait(cut->updateState());
        QVERIFY(cut->isCheckedOut());

        // The check-out is given up through another service, as another window would.
        syncWait(openAs(ana, VersioningServiceType::document, cut->id())->cancelCheckout(&s3Factory));
        // Nobody else took the lock here, so the lost check-out is explained as missed, not as
        // force-unlocked.
        QTRY_VERIFY(cut->invalidCheckoutState().has_value());
        QCOMPARE(*cut->invalidCheckoutState(), InvalidCheckoutState::missedCheckout());
        // The two kinds of explanation differ even when the force unlock names no user.
        QVERIFY(!(InvalidCheckoutState::missedCheckout() == InvalidCheckoutState::forceUnlocked(QString())));
    }

    // A reload lists new objects of a document while an older one runs this program's locking
    // operations, and either may be the one shown: an explanation belongs to one check-out that
    // somebody else took, and ends with it on every object of the document.
    void anExplanationBelongsToOneCheckOutTakenAway()
    {
        TeamFixture fixture;
        const auto ana = fixture.client(QStringLiteral("ana"));
        const auto ben = fixture.client(QStringLiteral("ben"));
        const auto collection = newCollection(ana, QStringLiteral("Reels"));
        const auto cut = importProject(fixture, collection, QStringLiteral("Cut.kdenlive"));
        // The faulty wrapper exposes counters and switches (holdApplication, applicationReads and
        // the others) used to stall or break the engine calls of the objects built on it.
        const auto service = faulty(cut->versioningService());
        // A second object of the same document over the same wrapper, standing for the copy a
        // reload would list while cut runs the locking operations.
        const auto shown = Document::create(service, collection->id());
        // Both objects are checked, because an explanation must appear or vanish on every object
        // of the document.
        const auto noExplanation = [&] { return !cut->invalidCheckoutState() && !shown->invalidCheckoutState(); };

        // A refresh that began while the document was checked out and ends after this program
        // checked it in: nobody beat the user to anything.
        syncWait(cut->checkOut());
        // shown reads the check-out cut made, so both objects start checked out.
        syncWait(shown->updateState());
        QVERIFY(shown->isCheckedOut());
        // From here reads of the application stall, so the refresh started by the announce below
        // stops part-way.
        service->holdApplication = true;
        const int reads = service->applicationReads;
        ana->announce({cut->id()});
        // The read count rising proves the refresh has begun and is now waiting, before the
        // check-in happens.
        QTRY_VERIFY(service->applicationReads > reads); // the refresh waits
        // The check-in ends while the refresh is stalled; the refresh then finishes with state it
        // read before it.
        syncWait(cut->checkIn());
        service->holdApplication = false;
        // Lets the released refresh finish and apply what it read.
        settle();
        QVERIFY(!shown->isCheckedOut());
        // A check-out that this program ended itself must not be explained as taken away.
        QVERIFY(noExplanation());

        // Ben takes the next check-out: every object explains it, until Ana takes it back.
        const auto takenByBen = [&] {
            // Ben forces the lock off, and Ana's poll lets both her objects learn of it.
            checkOut(openAs(ben, VersioningServiceType::document, cut->id()), {}, LockTakeover::forceUnlock);
            ana->poll();
            QTRY_VERIFY(cut->invalidCheckoutState() && shown->invalidCheckoutState());
            QCOMPARE(*shown->invalidCheckoutState(), InvalidCheckoutState::forceUnlocked(QStringLiteral("ben Editor")));
        };
        // This time shown checks out, so the explanation must reach cut as well though cut did not
        // take the check-out.
        syncWait(shown->checkOut());
        takenByBen();
        // Ana's own force unlock ends the check-out Ben took, and with it the explanation on both
        // objects.
        syncWait(cut->forceUnlock());
        QVERIFY(noExplanation());
        // Or until it is acknowledged on any of them.
        takenByBen();
        // Acknowledging on one object clears the explanation on the other as well.
        cut->acknowledgeInvalidCheckout();
        QVERIFY(noExplanation());
    }

    void aFailedLoadKeepsTheListItHad()
    {
        TeamFixture fixture;
        const auto ana = fixture.client(QStringLiteral("ana"));
        auto collection = newCollection(ana, QStringLiteral("Reels"));
        syncWait(collection->createNestedItem(writeLibrary(fixture, QStringLiteral("l"), QStringLiteral("Show"),
                                                           {QStringLiteral("Day 1"), QStringLiteral("Day 2")})));
        // The library's service, wrapped so loads and lock-holder reads can be made to fail.
        const auto service = faulty(collection->nestedItems().at(0)->versioningService());
        // A newly created object reports loading and holds only empty values until something reads
        // the engine.
        const auto show = Document::create(service, collection->id());
        QVERIFY(show->isLoadingNestedItems());
        QCOMPARE(show->application(), DocumentApplication::empty(DocumentType::library()));
        // No commit message before any refresh has read one.
        QVERIFY(show->commitMessage().isEmpty());

        service->failLoad = true;
        // The first load fails with VersioningError.
        QVERIFY_THROWS_EXCEPTION(VersioningError, syncWait(show->loadNestedEvents()));
        // The loading flag is cleared even though no list was ever shown.
        QVERIFY(!show->isLoadingNestedItems()); // cleared by a failed first load too
        QVERIFY(show->nestedItems().isEmpty());

        service->failLoad = false;
        // A successful load lists both events.
        syncWait(show->loadNestedEvents());
        const auto loaded = show->nestedItems();
        QCOMPARE(loaded.size(), 2);
        service->failLoad = true;
        // The reload fails, and the list shown before stays in place with the same objects.
        QVERIFY_THROWS_EXCEPTION(VersioningError, syncWait(show->loadNestedItems()));
        QCOMPARE(show->nestedItems(), loaded);

        // A failing refresh in the change handler skips the reload of the events.
        service->failLockHolder = true;
        // Counts loads so the next lines can show that none happened.
        const int loads = service->loads;
        // The announce runs the change handler, whose refresh fails on the lock holder; the
        // handler then does not reload the events, so loads stays the same.
        ana->announce({service->id()});
        settle();
        QCOMPARE(service->loads, loads);
    }

    // A load keeps the objects of the items still nested and lists new ones with their
    // applications read as a refresh of each would; a load that ends after a later one was shown
    // leaves that one, and neither leaves the container loading.
    void loadsKeepTheirObjectsAndNeverShowAnOlderList()
    {
        TeamFixture fixture;
        const auto ana = fixture.client(QStringLiteral("ana"));
        auto reels = newCollection(ana, QStringLiteral("Reels"));
        syncWait(reels->createNestedItem(writeLibrary(fixture, QStringLiteral("l"), QStringLiteral("Show"),
                                                      {QStringLiteral("Day 1"), QStringLiteral("Day 2")})));
        syncWait(reels->createNestedItem(writeProject(fixture, QStringLiteral("a"), QStringLiteral("Cut.kdenlive"))));
        Collections collections(ana);
        syncWait(collections.reload());
        // The only collection; it comes from a reload, so its documents are loaded on the next
        // line.
        const auto listed = collections.all().at(0);
        syncWait(listed->loadNestedItems());
        QCOMPARE(namesOf(listed->nestedItems()), namesOf(reels->nestedItems()));
        for (const auto& document : listed->nestedItems()) {
            // Reads the application straight from the engine for comparison; QTRY below because
            // the model reads its own copy asynchronously after the load.
            const auto read = syncWait(document->versioningService()->documentApplication(&s3Factory));
            QTRY_COMPARE(document->application(), read);
        }

        const auto service = faulty(findDocument(reels, QStringLiteral("Show"))->versioningService());
        const auto show = Document::create(service, reels->id());
        syncWait(show->loadNestedEvents());
        const auto day1 = show->nestedItems().at(0);
        // Makes the next load stop after reading the events, until releaseLoads is set.
        service->loadsToHold = 1;
        auto stale = show->loadNestedEvents(); // has read two events, and waits
        // A new event folder with an Info.plist file, so the library can take it in as an event
        // named "Day 3".
        const QString day3 = fixture.scratch(QStringLiteral("e")) + QStringLiteral("/Day 3.videoevent");
        writeFile(day3 + QStringLiteral("/Info.plist"), "Day 3");
        // A newer load starts and ends while the stale one is held, showing three events.
        syncWait(show->createNestedItem(day3));
        syncWait(show->loadNestedEvents());
        // The stale load now ends; it read only two events, and the list checked below shows it
        // did not replace the newer one.
        service->releaseLoads = true;
        syncWait(std::move(stale));
        QCOMPARE(namesOf(show->nestedItems()),
                 (QStringList{QStringLiteral("Day 1"), QStringLiteral("Day 2"), QStringLiteral("Day 3")}));
        // Day 1 is still the object listed before the loads, not a new one.
        QCOMPARE(show->nestedItems().at(0), day1);
        // Neither load leaves the library reporting that it is loading.
        QVERIFY(!show->isLoadingNestedItems());
    }

    void aFailedLockHolderReadKeepsTheFlagsItAlreadyRead()
    {
        TeamFixture fixture;
        const auto ana = fixture.client(QStringLiteral("ana"));
        const auto ben = fixture.client(QStringLiteral("ben"));
        auto collection = newCollection(ana, QStringLiteral("Reels"));
        syncWait(
            collection->createNestedItem(writeProject(fixture, QStringLiteral("a"), QStringLiteral("Cut.kdenlive"))));
        const auto service = faulty(collection->nestedItems().at(0)->versioningService());
        const auto cut = Document::create(service, collection->id());
        // Two objects of the same document over the same service compare equal before any lock.
        const auto copy = Document::create(service, collection->id());
        QVERIFY(*cut == *copy);

        // Ben locks the document; Ana's poll lets her client see the lock.
        checkOut(openAs(ben, VersioningServiceType::document, cut->id()));
        ana->poll();
        service->failLockHolder = true;
        // updateLockState throws directly, without syncWait.
        QVERIFY_THROWS_EXCEPTION(VersioningError, cut->updateLockState());
        // The locked flag read before the holder failed is kept, while the holder's names remain
        // empty.
        QVERIFY(cut->isLocked());
        QVERIFY(!cut->allowsChanges());
        QCOMPARE(cut->lockedByUser(), QString());
        QCOMPARE(cut->lockedByHostName(), QString());

        service->failLockHolder = false;
        // With the holder readable again the names are filled in.
        cut->updateLockState();
        QCOMPARE(cut->lockedByUser(), QStringLiteral("ben Editor"));
        // copy reads the same lock state, so the two compare equal again.
        copy->updateLockState();
        QVERIFY(*cut == *copy);
        copy->updateNameAndDate(); // the lock moved the modification date
        // cut also reads the new date, otherwise the next comparison would set an old date against
        // a new one.
        cut->updateNameAndDate();
        QVERIFY(*cut == *copy);
    }

    void eventsAskAboutTheLockOfTheirLibrary()
    {
        TeamFixture fixture;
        const auto ana = fixture.client(QStringLiteral("ana"));
        const auto ben = fixture.client(QStringLiteral("ben"));
        auto collection = newCollection(ana, QStringLiteral("Reels"));
        syncWait(collection->createNestedItem(writeLibrary(fixture, QStringLiteral("l"), QStringLiteral("Show"),
                                                           {QStringLiteral("Day 1"), QStringLiteral("Day 2")})));
        const auto show = collection->nestedItems().at(0);
        syncWait(show->loadNestedEvents());
        const auto day1 = show->nestedItems().at(0);
        // An event's initiator is its library.
        QCOMPARE(day1->initiatorID(), std::optional(show->id()));
        // An event loaded without a refresh carries the empty application record of the event
        // type.
        QCOMPARE(day1->application(), DocumentApplication::empty(DocumentType::event()));

        // Checks out the library with only Day 1, so Day 2 must stay unlocked.
        checkOut(show->versioningService(), {day1->id()});
        syncWait(show->refreshAfterCheckOut());
        // QTRY because the event learns of its library's check-out after refreshAfterCheckOut.
        QTRY_VERIFY(day1->isLocked());
        QTRY_VERIFY(day1->lockedByCurrentInitiator());
        QVERIFY(!show->nestedItems().at(1)->isLocked());

        // The same event loaded without its library never counts as locked by us, and the
        // engine is not asked.
        const auto service = faulty(day1->versioningService());
        // An event with no container: it cannot tell whose lock it is under, so it reports locked
        // yet allowing changes and never locked by the current initiator.
        const auto loose = Event::create(service, std::nullopt);
        QVERIFY(loose->isLocked());
        QVERIFY(loose->allowsChanges());
        QVERIFY(!loose->lockedByCurrentInitiator());
        syncWait(loose->refresh());
        // The refresh put no question about the initiator to the engine.
        QCOMPARE(service->initiatorQuestions, 0);
        QVERIFY(loose->isUsedInOtherContainers()); // without a container id every container counts

        // Equality: the same bundle, name, date, container and lock state are equal; another
        // holder is not.
        syncWait(show->versioningService()->cancelCheckout(&s3Factory));
        // Lets the change handlers of the cancelled check-out run before new objects are made.
        settle();
        const auto twin = Event::create(day1->versioningService(), show->id());
        const auto stale = Event::create(day1->versioningService(), show->id());
        // Two new objects with the same bundle, name, date, container and lock state compare
        // equal.
        QVERIFY(*twin == *stale);
        // loose has no container and a different lock state, so it differs from twin.
        QVERIFY(!(*loose == *twin));
        // Ben checks out the library with Day 1, so Day 1 gets a new lock holder.
        checkOut(openAs(ben, VersioningServiceType::library, show->id()), {day1->id()});
        ana->poll();
        // Only twin reads the new holder; stale keeps the old state.
        twin->updateLockState();
        QCOMPARE(twin->lockedByUser(), QStringLiteral("ben Editor"));
        QVERIFY(!(*twin == *stale));

        const auto day2 = show->nestedItems().at(1);
        // equalItems compares element by element, so a different length or order is unequal.
        QVERIFY(equalItems(QList{twin, day2}, QList{twin, day2}));
        QVERIFY(!equalItems(QList{twin, day2}, QList{twin}));
        QVERIFY(!equalItems(QList{twin, day2}, QList{day2, twin}));
    }

    void usedInOtherContainers()
    {
        TeamFixture fixture;
        const auto ana = fixture.client(QStringLiteral("ana"));
        auto reels = newCollection(ana, QStringLiteral("Reels"));
        auto archive = newCollection(ana, QStringLiteral("Archive"));
        syncWait(reels->createNestedItem(writeProject(fixture, QStringLiteral("a"), QStringLiteral("Cut.kdenlive"))));
        const auto cut = reels->nestedItems().at(0);
        // One container: not used elsewhere, and the names list holds only "Reels".
        QVERIFY(!cut->isUsedInOtherContainers());
        QCOMPARE(cut->usedInContainerNames(), QStringLiteral("Reels"));

        // Adds the same document to Archive as well.
        syncWait(archive->addExistingNestedItem(cut->id()));
        // The reload of Reels updates the containers its documents report.
        syncWait(reels->loadNestedItems());
        const auto reloaded = reels->nestedItems().at(0);
        QVERIFY(reloaded->isUsedInOtherContainers());
        // The container names are joined with ", " in sorted order.
        QCOMPARE(reloaded->usedInContainerNames(), QStringLiteral("Archive, Reels"));
        // The object listed in Archive reports Archive as its container.
        QCOMPARE(archive->nestedItems().at(0)->containerID(), std::optional(archive->id()));
        // Without a container id every container counts as another, so even a document in one
        // collection is used in others.
        QVERIFY(Document::create(cut->versioningService(), std::nullopt)->isUsedInOtherContainers());

        // An event kept by a reload of its library is in the containers it is in now.
        syncWait(reels->createNestedItem(
            writeLibrary(fixture, QStringLiteral("l1"), QStringLiteral("Lib One"), {QStringLiteral("Day 1")})));
        syncWait(reels->createNestedItem(
            writeLibrary(fixture, QStringLiteral("l2"), QStringLiteral("Lib Two"), {QStringLiteral("Day 2")})));
        const auto one = findDocument(reels, QStringLiteral("Lib One"));
        const auto two = findDocument(reels, QStringLiteral("Lib Two"));
        // Day 1 starts in Lib One only.
        syncWait(one->loadNestedEvents());
        const auto day1 = one->nestedItems().at(0);
        QVERIFY(!day1->isUsedInOtherContainers());
        // Adds Day 1 to Lib Two too; the reload of Lib One then keeps the same object but updates
        // its containers.
        syncWait(two->addExistingNestedItem(day1->id()));
        syncWait(one->loadNestedEvents());
        QCOMPARE(one->nestedItems().at(0), day1);
        QCOMPARE(day1->usedInContainerNames(), QStringLiteral("Lib One, Lib Two"));
        // Removes Day 1 from Lib Two again; after the next reload the kept object reports only its
        // library.
        syncWait(day1->versioningService()->removeOrDelete(two->versioningService(), &s3Factory));
        syncWait(one->loadNestedEvents());
        QVERIFY(!day1->isUsedInOtherContainers());
    }

    void containerOperations()
    {
        TeamFixture fixture;
        const auto ana = fixture.client(QStringLiteral("ana"));
        auto reels = newCollection(ana, QStringLiteral("Reels"));
        auto archive = newCollection(ana, QStringLiteral("Archive"));
        syncWait(reels->createNestedItem(
            writeLibrary(fixture, QStringLiteral("l"), QStringLiteral("Show"), {QStringLiteral("Day 1")})));
        const auto show = reels->nestedItems().at(0);
        // A project and a plain document, so the categories checked below include both.
        syncWait(reels->createNestedItem(writeProject(fixture, QStringLiteral("b"), QStringLiteral("b.kdenlive"))));
        syncWait(reels->createNestedItem(writeProject(fixture, QStringLiteral("a"), QStringLiteral("a.pdf"))));
        // The number of bundles before the refused creations, compared after them.
        const int bundles = ana->versionBundles().liveIndex().all.size();

        // A file the container cannot hold is refused before anything is written.
        QVERIFY_THROWS_EXCEPTION(
            TurfNestingError,
            syncWait(show->createNestedItem(writeProject(fixture, QStringLiteral("c"), QStringLiteral("c.kdenlive")))));
        // A file with no extension is refused too.
        QVERIFY_THROWS_EXCEPTION(
            TurfNestingError,
            syncWait(show->createNestedItem(writeProject(fixture, QStringLiteral("d"), QStringLiteral("Notes")))));
        // Neither refusal wrote a bundle.
        QCOMPARE(ana->versionBundles().liveIndex().all.size(), bundles);
        QVERIFY(show->nestedItems().isEmpty());

        // Existing items added one after the other are listed sorted, without a reload.
        for (const auto& document : reels->nestedItems())
            syncWait(archive->addExistingNestedItem(document->id()));
        // Each add places the item in sorted order without a reload: "Show" before "a" and "b" by
        // code points.
        QCOMPARE(namesOf(archive->nestedItems()),
                 (QStringList{QStringLiteral("Show"), QStringLiteral("a"), QStringLiteral("b")}));

        // The groups come in the order libraries, projects, documents; a.pdf lands in documents.
        const auto groups = groupedByCategory(*reels);
        QCOMPARE(groups.size(), 3);
        QCOMPARE(groups.at(0).category, DocumentTypeCategory::libraries());
        QCOMPARE(groups.at(1).category, DocumentTypeCategory::projects());
        QCOMPARE(groups.at(2).category, DocumentTypeCategory::documents());
        QCOMPARE(namesOf(groups.at(2).items), QStringList{QStringLiteral("a")});
        // Index 1 of Archive is "a", which holds nothing, so it has no groups.
        QVERIFY(groupedByCategory(*archive->nestedItems().at(1)).isEmpty());

        // The whole tree: the documents, then each document's events.
        Collections collections(ana);
        // update reloads the collection with that id together with its documents and their events,
        // and only reloads the others.
        syncWait(collections.update(reels->id()));
        // Index 1 is "Reels", after "Archive".
        const auto fresh = collections.all().at(1);
        QCOMPARE(fresh->name(), QStringLiteral("Reels"));
        QVERIFY(!fresh->isLoadingNestedItems());
        QCOMPARE(namesOf(findDocument(fresh, QStringLiteral("Show"))->nestedItems()),
                 QStringList{QStringLiteral("Day 1")});
        // Archive was only reloaded, so its documents are not loaded yet.
        QVERIFY(collections.all().at(0)->isLoadingNestedItems()); // the other collection was only reloaded
    }

    void revertRefreshesOnlyAfterTheEngineSucceeded()
    {
        TeamFixture fixture;
        const auto ana = fixture.client(QStringLiteral("ana"));
        auto collection = newCollection(ana, QStringLiteral("Reels"));
        syncWait(
            collection->createNestedItem(writeProject(fixture, QStringLiteral("a"), QStringLiteral("Cut.kdenlive"))));
        const auto service = faulty(collection->nestedItems().at(0)->versioningService());
        const auto cut = Document::create(service, collection->id());
        // Lets the reads started by create end, so the read count below is not moved by them.
        settle();
        // The project's only version so far.
        const auto first = service->versionIDs().at(0);

        const int reads = service->applicationReads;
        service->failRevert = true;
        QVERIFY_THROWS_EXCEPTION(VersioningError, syncWait(cut->revert(first)));
        // A failed revert reads no application and adds no version.
        QCOMPARE(service->applicationReads, reads);
        QCOMPARE(service->versionIDs().size(), 1);

        service->failRevert = false;
        // The successful revert adds a version and is followed by a refresh, which reads the
        // application again.
        auto revert = cut->revert(first);
        syncWait(std::move(revert));
        QVERIFY(service->applicationReads > reads);
        QCOMPARE(service->versionIDs().size(), 2);
    }

    void differingAppVersionComparesWithWhatIsInstalled()
    {
        TeamFixture fixture;
        const auto ana = fixture.client(QStringLiteral("ana"));
        auto collection = newCollection(ana, QStringLiteral("Reels"));
        syncWait(collection->createNestedItem(writeProject(
            fixture, QStringLiteral("a"), QStringLiteral("Cut.kdenlive"),
            R"(<mlt><playlist id="main_bin"><property name="kdenlive:docproperties.kdenliveversion">24.02.1</property></playlist></mlt>)")));
        syncWait(collection->createNestedItem(
            writeProject(fixture, QStringLiteral("b"), QStringLiteral("Blank.kdenlive"), "<mlt/>")));
        const auto cut = findDocument(collection, QStringLiteral("Cut"))->versioningService();
        const auto blank = findDocument(collection, QStringLiteral("Blank"))->versioningService();
        const auto version = cut->versionIDs().at(0);
        // The version the project file recorded.
        const auto written = std::optional(QStringLiteral("24.02.1"));

        // Installed matches recorded: nothing differs.
        QCOMPARE(AwareItem(cut, installed(QStringLiteral("24.02.1"))).differingAppVersion(version), std::nullopt);
        // Installed differs, so the recorded version is returned.
        QCOMPARE(AwareItem(cut, installed(QStringLiteral("24.08.0"))).differingAppVersion(version), written);
        // An installed application with no known version counts as differing.
        QCOMPARE(AwareItem(cut, installed(std::nullopt)).differingAppVersion(version), written);
        // No application installed at all also counts as differing.
        QCOMPARE(
            AwareItem(cut, DocumentApplication::empty(DocumentType::kdenliveProject())).differingAppVersion(version),
            written);
        // A version that recorded nothing, and one whose record cannot be read.
        QCOMPARE(AwareItem(blank, installed(QStringLiteral("24.02.1"))).differingAppVersion(blank->versionIDs().at(0)),
                 std::nullopt);
        // A version id the service does not know yields no record, so nothing differs.
        QCOMPARE(AwareItem(cut, installed(QStringLiteral("24.02.1"))).differingAppVersion(IdFor<Versions>::make()),
                 std::nullopt);
        // Even with no application installed, an unreadable record yields nothing.
        QCOMPARE(AwareItem(cut, DocumentApplication::empty(DocumentType::kdenliveProject()))
                     .differingAppVersion(IdFor<Versions>::make()),
                 std::nullopt);
    }

    void releasedItemsIgnoreChangesStillOnTheirWay()
    {
        TeamFixture fixture;
        const auto ana = fixture.client(QStringLiteral("ana"));
        auto collection = newCollection(ana, QStringLiteral("Reels"));
        syncWait(collection->createNestedItem(
            writeLibrary(fixture, QStringLiteral("l"), QStringLiteral("Show"), {QStringLiteral("Day 1")})));
        const auto service = faulty(collection->nestedItems().at(0)->versioningService());
        auto show = Document::create(service, collection->id());
        // Weak pointers watch whether the objects are freed once the test lets go of them.
        std::weak_ptr<Document> weakShow = show;
        std::weak_ptr<Collection> weakCollection = collection;
        // Lets the reads started by Document::create end first.
        settle();

        // A change arrives: its handlers are queued; then the items are let go of.
        const int loads = service->loads;
        // The collection is renamed, and the activity store updated, so the announce below is a
        // real change for the handlers.
        syncWait(collection->versioningService()->rename(QStringLiteral("Reels 2")));
        service->activityStore().update();
        ana->announce({service->id()});
        // Drops the test's strong pointers while the announced handlers are still queued.
        show.reset();
        collection.reset();
        // A handler that already started holds its item until it ends; none starts later.
        QTRY_VERIFY(weakShow.expired());
        QTRY_VERIFY(weakCollection.expired());
        // No handler started a load after the items were released.
        QCOMPARE(service->loads, loads);

        // And nothing more reaches them.
        ana->announce({service->id()});
        // A second announce with both items gone still leaves the load count alone.
        settle();
        QCOMPARE(service->loads, loads);
    }

    void collectionsListChanges()
    {
        TeamFixture fixture;
        const auto ana = fixture.client(QStringLiteral("ana"));
        Collections collections(ana);
        syncWait(collections.reload());
        // A reload of a client with no collections gives an empty list and an animated change.
        QVERIFY(collections.all().isEmpty());
        QVERIFY(collections.lastChangeAnimated());

        syncWait(collections.create(QStringLiteral("Reels")));
        syncWait(collections.create(QStringLiteral("Archive")));
        // An empty name is refused with an Error.
        QVERIFY_THROWS_EXCEPTION(Error, syncWait(collections.create(QString())));
        QCOMPARE(namesOf(collections.all()), (QStringList{QStringLiteral("Archive"), QStringLiteral("Reels")}));

        const auto reels = collections.all().at(1);
        syncWait(collections.reload());
        // The reload kept the same object for Reels.
        QCOMPARE(collections.all().at(1), reels); // the same objects, their fields read again

        // An id with no collection behind it changes nothing in the list.
        syncWait(collections.update(IdFor<VersionBundle>::make()));
        QCOMPARE(collections.all().size(), 2);

        // A collection that is not listed (another object of it) is still trashed, and the list
        // stays as it is.
        const auto held = syncWait(Collection::open(reels->id(), ana));
        syncWait(held->createNestedItem(writeProject(fixture, QStringLiteral("a"), QStringLiteral("Cut.kdenlive"))));
        QSignalSpy changes(&collections, &Collections::allChanged);
        QList<qsizetype> listed;
        // Records the size of held's list at each change, so the test can see it emptied.
        connect(held.get(), &Collection::nestedItemsChanged, this, [&] { listed << held->nestedItems().size(); });
        syncWait(collections.deleteCollection(held));
        // The list reached 0 at some change; later changes may list the trashed documents again.
        QVERIFY(listed.contains(0)); // its own change handler may list the trashed documents again
        // Deleting the unlisted object does not change the listed collections.
        QCOMPARE(changes.count(), 0);
        QCOMPARE(ana->versionBundles().liveIndex().collections.size(), 1);

        const auto archive = collections.all().at(0);
        // Deleting a listed collection removes it from the list and from the engine.
        syncWait(collections.deleteCollection(archive));
        QCOMPARE(namesOf(collections.all()), QStringList{QStringLiteral("Reels")});
        QCOMPARE(ana->versionBundles().liveIndex().collections.size(), 0);

        // Two collections alike in all but their documents differ.
        const auto one = syncWait(Collection::open(held->id(), ana));
        const auto other = syncWait(Collection::open(held->id(), ana));
        // Two objects of the same collection compare equal while neither has loaded its documents.
        QVERIFY(*one == *other);
        syncWait(one->loadNestedItems());
        QCOMPARE(one->nestedItems().size(), 1);
        // After one loads its single document they differ.
        QVERIFY(!(*one == *other));
    }
};

QTEST_GUILESS_MAIN(ItemModelTest)
#include "item_model_test.moc"
