// The selection of a team window over a real team bundle: the cascade between the levels, the
// moves of the Go menu, restoring after a restart and from a link, and failures of the reloads.

#include "actions/alert_models.h"
#include "engine/bundle/version_bundles.h"
#include "model/collections.h"
#include "model/container_operations.h"
#include "model/strings.h"
#include "open_team/navigation_model.h"
#include "support/engine_test_support.h"
#include "support/sync_wait.h"

#include <QSignalSpy>
#include <QTest>

using namespace vantrel;
using namespace vantrel::testing;

namespace {

using Focus = ContentViewFocus;

// Reels holds the library Show (events Day 1 and Day 2) and the project Cut; Archive is empty.
struct Studio {
    // The fixture must stay the first member: members are initialised in declaration order, and
    // team is taken from the fixture on the next line.
    TeamFixture fixture;
    std::shared_ptr<TeamBundle> team = fixture.client(QStringLiteral("ana"));
    // Declared after team because it is built over that team; moving it above team would hand it
    // an empty pointer.
    Collections collections{team};
    AlertModel alert;
    // Filled by the log hook set in the constructor; failuresReachTheAlert counts its entries to
    // check that each failure is logged once.
    QStringList logged;
    // Shared with every model that navigation() makes, so a second model reads what an earlier one
    // saved, as in the restart part of restoresAfterARestartAndFromLinks.
    std::shared_ptr<KeyValueStoragePreview> store = std::make_shared<KeyValueStoragePreview>();

    // Day 2 is written before Day 1, yet the tests expect Day 1 at index 0, so the listed events
    // do not follow the order of writing.
    Studio()
    {
        alert.log = [this](const QString& text) { logged << text; };
        // Only Reels is kept, because items are added to it below; Archive stays empty on purpose.
        auto reels = syncWait(Collection::create(QStringLiteral("Reels"), team));
        syncWait(Collection::create(QStringLiteral("Archive"), team));
        // The library is a folder holding a settings file and one folder per event, each with its
        // own Info.plist; writing the files makes the folders.
        const QString library = fixture.scratch(QStringLiteral("l")) + QStringLiteral("/Show.videolibrary");
        writeFile(library + QStringLiteral("/Settings.plist"), "settings");
        writeFile(library + QStringLiteral("/Day 2.videoevent/Info.plist"), "2");
        writeFile(library + QStringLiteral("/Day 1.videoevent/Info.plist"), "1");
        // syncWait blocks until the engine has added the library, so the later reload sees it.
        syncWait(reels->createNestedItem(library));
        const QString cut = fixture.scratch(QStringLiteral("c")) + QStringLiteral("/Cut.kdenlive");
        writeFile(cut, "<mlt/>");
        syncWait(reels->createNestedItem(cut));
        // Reloaded last, so collections.all() lists both collections before any model is built.
        syncWait(collections.reload());
    }

    // The getter reads collections.all() on each call rather than a copy taken now, so setAll and
    // reload later change what an existing model sees.
    std::unique_ptr<NavigationModel> navigation()
    {
        return std::make_unique<NavigationModel>(
            QStringLiteral("vantrel"), &alert, [this] { return collections.all(); }, store);
    }
    // Returns the first collection with that name in the current list, or nullptr; after a reload
    // the same name yields a new object.
    std::shared_ptr<Collection> collection(const QString& name) const
    {
        for (const auto& collection : collections.all()) {
            if (collection->name() == name)
                return collection;
        }
        return nullptr;
    }
    // Decodes the stored selection; where the test needs the raw stored text null, it reads
    // object() directly instead.
    std::optional<ItemSelection> stored() const
    {
        return store->codableValue<ItemSelection>(NavigationModel::itemSelectionKey);
    }
};

// Same first-match lookup as Studio::collection, for the nested items of a collection or document.
template<typename Item>
std::shared_ptr<Item> named(const QList<std::shared_ptr<Item>>& items, const QString& name)
{
    for (const auto& item : items) {
        if (item->name() == name)
            return item;
    }
    return nullptr;
}

} // namespace

class NavigationModelTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Walks down the three levels, checks each focus and stored id, then checks that switching,
    // repeating and clearing the collection behave as the comments below say.
    void selectingCascadesAndRemembersChildren()
    {
        Studio studio;
        auto navigation = studio.navigation();
        QCOMPARE(navigation->focus(), Focus::home);
        // Before anything is selected, the key already holds the text null.
        QCOMPARE(studio.store->object(NavigationModel::itemSelectionKey).toByteArray(), QByteArray("null"));

        const auto reels = studio.collection(QStringLiteral("Reels"));
        navigation->setSelectedCollection(reels);
        QCOMPARE(navigation->focus(), Focus::collectionList);
        QCOMPARE(studio.stored()->collection, reels->id());
        // QTRY because the selection starts an asynchronous reload; 2 is Show plus Cut.
        QTRY_COMPARE(reels->nestedItems().size(), 2); // the selection reloads the collection
        // At the collection level the focused item is the collection itself, compared through the
        // shared base type.
        QCOMPARE(navigation->focusedItem(), std::static_pointer_cast<VersionedItem>(reels));

        const auto show = named(reels->nestedItems(), QStringLiteral("Show"));
        navigation->setSelectedDocument(show);
        QCOMPARE(navigation->focus(), Focus::documentList);
        QTRY_COMPARE(show->nestedItems().size(), 2);
        const auto day1 = show->nestedItems().at(0);
        navigation->setSelectedEvent(day1);
        QCOMPARE(navigation->focus(), Focus::eventList);
        // Raw pointers are compared because the event and VersionedItem pointer types differ.
        QCOMPARE(navigation->focusedItem().get(), static_cast<VersionedItem*>(day1.get()));
        QCOMPARE(studio.stored()->event, std::optional(day1->id()));

        // Another collection clears the levels below; coming back brings them back.
        navigation->setSelectedCollection(studio.collection(QStringLiteral("Archive")));
        QVERIFY(!navigation->selectedDocument());
        QVERIFY(!navigation->selectedEvent());
        QCOMPARE(navigation->focus(), Focus::collectionList);
        // The stored document is cleared along with the model's own document.
        QCOMPARE(studio.stored()->document, std::nullopt);
        // The model remembers the lower levels per collection, so returning to Reels restores
        // Show, Day 1 and the event focus.
        navigation->setSelectedCollection(reels);
        QCOMPARE(navigation->selectedDocument(), show);
        QCOMPARE(navigation->selectedEvent(), day1);
        QCOMPARE(navigation->focus(), Focus::eventList);

        // Selecting the same collection again reloads nothing but publishes and saves again.
        QTest::qWait(100);
        QSignalSpy reloads(reels.get(), &Collection::nestedItemsChanged);
        QSignalSpy events(navigation.get(), &NavigationModel::selectedEventChanged);
        QSignalSpy focus(navigation.get(), &NavigationModel::focusChanged);
        // With the key removed, the check below proves that the repeated selection saved again.
        studio.store->removeObject(NavigationModel::itemSelectionKey);
        navigation->setSelectedCollection(reels);
        QTest::qWait(100);
        // No reload, but one selectedEventChanged and one focusChanged: the same collection
        // republishes its remembered state.
        QCOMPARE(reloads.count(), 0);
        QCOMPARE(events.count(), 1);
        QCOMPARE(focus.count(), 1);
        QCOMPARE(studio.stored()->event, std::optional(day1->id()));

        // "Home" clears everything and stores null.
        navigation->setSelectedCollection(nullptr);
        QCOMPARE(navigation->focus(), Focus::home);
        QVERIFY(!navigation->focusedItem());
        QCOMPARE(studio.store->object(NavigationModel::itemSelectionKey).toByteArray(), QByteArray("null"));
    }

    void backAndForward()
    {
        Studio studio;
        // A model whose getter yields no collections: goForward from home has nothing to pick and
        // stays at home.
        auto empty = std::make_unique<NavigationModel>(
            QStringLiteral("vantrel"), &studio.alert, [] { return QList<std::shared_ptr<Collection>>(); },
            studio.store);
        empty->goForward();
        QCOMPARE(empty->focus(), Focus::home);
        QVERIFY(!empty->selectedCollection());

        auto navigation = studio.navigation();
        // Archive comes first in the list though Reels was created first, so the order is not the
        // order of creation.
        navigation->goForward(); // the first collection: Archive
        QCOMPARE(navigation->selectedCollection(), studio.collection(QStringLiteral("Archive")));
        // Waits for Archive's load to end, so the next goForward sees an empty list rather than
        // one still loading.
        QTRY_VERIFY(!navigation->selectedCollection()->isLoadingNestedItems());
        navigation->goForward(); // no documents: the document stays cleared
        QVERIFY(!navigation->selectedDocument());
        QCOMPARE(navigation->focus(), Focus::collectionList);

        const auto reels = studio.collection(QStringLiteral("Reels"));
        navigation->setSelectedCollection(reels);
        QTRY_COMPARE(reels->nestedItems().size(), 2);
        // The first document is Cut, not Show.
        navigation->goForward();
        QCOMPARE(navigation->selectedDocument()->name(), QStringLiteral("Cut"));
        // With no events under Cut, moving forward leaves both the event and the focus at the
        // document level.
        navigation->goForward(); // a project has no events
        QCOMPARE(navigation->focus(), Focus::documentList);
        QVERIFY(!navigation->selectedEvent());

        navigation->setSelectedDocument(named(reels->nestedItems(), QStringLiteral("Show")));
        QTRY_COMPARE(navigation->selectedDocument()->nestedItems().size(), 2);
        // From the checkin view, moving forward selects the first event, Day 1; a further move
        // sets the focus to the event list.
        navigation->setFocus(Focus::checkinView);
        navigation->goForward();
        QCOMPARE(navigation->selectedEvent()->name(), QStringLiteral("Day 1"));
        navigation->goForward();
        QCOMPARE(navigation->focus(), Focus::eventList);

        // The trash returns to the deepest selected pane and keeps the selection.
        navigation->setFocus(Focus::trash);
        QVERIFY(!navigation->focusedItem());
        // The first goBack only leaves the trash; each later one clears the deepest selected
        // level, ending at home.
        navigation->goBack();
        QCOMPARE(navigation->focus(), Focus::eventList);
        QVERIFY(navigation->selectedEvent());
        navigation->goBack();
        QVERIFY(!navigation->selectedEvent());
        QCOMPARE(navigation->focus(), Focus::documentList);
        navigation->goBack();
        QVERIFY(!navigation->selectedDocument());
        navigation->goBack();
        QVERIFY(!navigation->selectedCollection());
        QCOMPARE(navigation->focus(), Focus::home);
    }

    void deselect()
    {
        Studio studio;
        auto navigation = studio.navigation();
        const auto reels = studio.collection(QStringLiteral("Reels"));
        // Loads the collection and its documents up front, so the selections below need no
        // waiting.
        syncWait(loadAllNestedItems(reels));
        const auto show = named(reels->nestedItems(), QStringLiteral("Show"));
        navigation->setSelectedCollection(reels);
        navigation->setSelectedDocument(show);
        navigation->setSelectedEvent(show->nestedItems().at(1));

        // An item that is not selected: only the focus is set again.
        navigation->setFocus(Focus::trash);
        // Arguments are collection, document and event; Cut is not the selected document, so only
        // the focus is reset from the trash to the event list.
        navigation->deselect(nullptr, named(reels->nestedItems(), QStringLiteral("Cut")), nullptr);
        QCOMPARE(navigation->selectedEvent(), show->nestedItems().at(1));
        QCOMPARE(navigation->focus(), Focus::eventList);

        // Passing the selected event clears just that level.
        navigation->deselect(nullptr, nullptr, show->nestedItems().at(1));
        QVERIFY(!navigation->selectedEvent());
        QCOMPARE(navigation->selectedDocument(), show);

        // All absent with a shorter selection changes nothing.
        navigation->deselect(nullptr, nullptr, nullptr);
        QCOMPARE(navigation->selectedDocument(), show);
        QCOMPARE(navigation->focus(), Focus::documentList);

        // With every level selected it clears everything.
        navigation->setSelectedEvent(show->nestedItems().at(0));
        // Once every level is selected again, all-absent arguments clear the whole selection.
        navigation->deselect(nullptr, nullptr, nullptr);
        QVERIFY(!navigation->selectedCollection());
        QCOMPARE(navigation->focus(), Focus::home);

        // A collection is recognised by value, also through another object for it (loaded as far:
        // the selected one keeps the events it loaded).
        navigation->setSelectedCollection(reels);
        QTest::qWait(50);
        // A second object for the same id still matches the selected collection.
        const auto sameReels = syncWait(Collection::open(reels->id(), studio.team));
        syncWait(loadAllNestedItems(sameReels));
        navigation->deselect(sameReels, nullptr, nullptr);
        QVERIFY(!navigation->selectedCollection());
    }

    void restoresAfterARestartAndFromLinks()
    {
        Studio studio;
        ItemSelection chosen;
        {
            auto navigation = studio.navigation();
            const auto reels = studio.collection(QStringLiteral("Reels"));
            syncWait(loadAllNestedItems(reels));
            const auto show = named(reels->nestedItems(), QStringLiteral("Show"));
            navigation->setSelectedCollection(reels);
            navigation->setSelectedDocument(show);
            navigation->setSelectedEvent(show->nestedItems().at(1));
            // Kept to compare the restored selection after the restart.
            chosen = navigation->currentItemSelection();

            const auto link = navigation->url(*show->nestedItems().at(1));
            QVERIFY(link);
            QCOMPARE(link->toString(), QStringLiteral("vantrel://select/%1/%2/%3")
                                           .arg(reels->id().toString(), show->id().toString(),
                                                show->nestedItems().at(1)->id().toString()));
            QVERIFY(link->toString().contains(reels->id().toString().toUpper()));
            // A collection's link carries only its own id.
            QCOMPARE(navigation->url(*reels)->toString(), QStringLiteral("vantrel://select/") + reels->id().toString());
            navigation->setSelectedDocument(nullptr);
            // The link depends on the current selection: without a selected document the event
            // gets no link.
            QVERIFY(!navigation->url(*show->nestedItems().at(1)));
            navigation->setSelectedDocument(show); // brings the event back: the stored selection is whole again
        }

        // A restart: new collections, a new model over the same settings; nothing is loaded yet.
        studio.collections.setAll({});
        syncWait(studio.collections.reload());
        auto navigation = studio.navigation();
        // Restoring loads each level asynchronously, hence the QTRY on the event.
        navigation->restoreStoredSelection();
        QTRY_VERIFY(navigation->selectedEvent());
        QCOMPARE(navigation->currentItemSelection().event, chosen.event);
        QCOMPARE(navigation->selectedDocument()->name(), QStringLiteral("Show"));
        QCOMPARE(navigation->focus(), Focus::eventList);

        // A link naming a document that does not exist selects the collection alone.
        auto missing = chosen;
        // An unknown document id stops the restore at the collection, with the focus on the
        // collection list.
        missing.document = IdFor<VersionBundle>::make();
        navigation->restoreSelection(missing, std::nullopt);
        QTRY_VERIFY(!navigation->selectedDocument());
        QCOMPARE(navigation->selectedCollection()->id(), chosen.collection);
        QCOMPARE(navigation->focus(), Focus::collectionList);

        // A link with the same ids, read back from its path.
        const auto fromLink = ItemSelection::fromPath(
            QStringLiteral("/%1/%2/%3")
                .arg(chosen.collection.toString(), chosen.document->toString(), chosen.event->toString()));
        navigation->restoreSelection(fromLink, Focus::checkinView);
        QTRY_VERIFY(navigation->selectedEvent());
        QCOMPARE(navigation->focus(), Focus::checkinView); // the given focus wins

        // A collection that matches nothing clears the selection; so does an absent selection.
        auto unknown = chosen;
        unknown.collection = IdFor<VersionBundle>::make();
        navigation->restoreSelection(unknown, std::nullopt);
        QTRY_VERIFY(!navigation->selectedCollection());
        navigation->setSelectedCollection(studio.collection(QStringLiteral("Reels")));
        // The path "/" holds no ids, so it acts as an absent selection; the given focus is still
        // applied.
        navigation->restoreSelection(ItemSelection::fromPath(QStringLiteral("/")), Focus::trash);
        QTRY_VERIFY(!navigation->selectedCollection());
        QCOMPARE(navigation->focus(), Focus::trash);
        // None of the restores above raised an alert.
        QVERIFY(studio.alert.details() == std::nullopt);
    }

    void failuresReachTheAlert()
    {
        Studio studio;
        auto navigation = studio.navigation();
        const auto reels = studio.collection(QStringLiteral("Reels"));
        // Reels goes away for good behind the model's back.
        syncWait(studio.collections.deleteCollection(reels));
        syncWait(studio.team->versionBundles().deletePermanently(
            studio.team->versionBundles().trashIndex().collections.at(0)));
        studio.collections.setAll({reels});

        // The reload of a selected item fails: the user is told the views could not be updated.
        navigation->setSelectedCollection(reels);
        QTRY_VERIFY(studio.alert.details().has_value());
        QCOMPARE(studio.alert.details()->message, Strings::viewUpdateError());
        QCOMPARE(studio.logged.size(), 1);
        QVERIFY(studio.logged.at(0).contains(Strings::viewUpdateError()));
        QCOMPARE(navigation->selectedCollection(), reels); // the selection stays

        // A restore that fails shows the engine's own error.
        studio.alert.setDetails(std::nullopt);
        navigation->setSelectedCollection(nullptr);
        ItemSelection selection;
        selection.collection = reels->id();
        selection.document = IdFor<VersionBundle>::make();
        // The restore fails on the deleted collection, shows the engine's error instead of
        // viewUpdateError, logs a second line and selects nothing.
        navigation->restoreSelection(selection, std::nullopt);
        QTRY_VERIFY(studio.alert.details().has_value());
        QVERIFY(studio.alert.details()->message != Strings::viewUpdateError());
        QCOMPARE(studio.logged.size(), 2);
        QVERIFY(!navigation->selectedCollection());
    }
};

// Runs the tests under a QCoreApplication; the moc include is needed because the Q_OBJECT class
// lives in this source file.
QTEST_GUILESS_MAIN(NavigationModelTest)
#include "navigation_model_test.moc"
