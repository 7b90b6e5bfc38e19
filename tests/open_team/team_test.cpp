// An open team over a real team bundle: its collections follow the bundle, its trash, its wiring
// to the window's models, and the question asked before it is closed.

#include "engine/bundle/version_bundles.h"
#include "model/container_operations.h"
#include "model/strings.h"
#include "model/support/item_test_support.h"
#include "open_team/team.h"
#include "support/service_steps.h"

#include <QProcess>
#include <QTest>

using namespace vantrel;
using namespace vantrel::testing;

namespace {

// The models a window hands its team.
struct Window {
    // Other clients taken from the same fixture work on the same share, so a change one of them
    // makes (as "ben" below) reaches this window's team after a poll.
    TeamFixture fixture;
    // The team is built over this bundle, but tests also write through it directly (newCollection,
    // importInto) and then reload or poll, so the team sees the same contents.
    std::shared_ptr<TeamBundle> bundle = fixture.client(QStringLiteral("ana"));
    AlertModel alert;
    SheetModel sheet;
    ConfirmationDialogModel confirmation;
    FileImporter fileImporter;
    ToolbarProgressIndicator progress;
    // Collects each URL the team asks the window to open.
    QList<QUrl> opened;
    // Gets every text the alert model logs, so a test can count which alerts reach the log: one
    // for a shown error, none for the closing question.
    QStringList logged;
    // Records each change of the toolbar indicator, as its text while busy or "idle" when not, so
    // a test can compare the whole sequence, for example "Restoring Reels..." then "idle".
    QStringList progressSeen;
    // Declared last, so it is destroyed first, while the models it holds pointers to still exist.
    std::unique_ptr<Team> team;

    // The log hook and the progress connection are in place before the team is built, so anything
    // it logs or reports from its first moment is recorded.
    Window()
    {
        alert.log = [this](const QString& text) { logged << text; };
        QObject::connect(&progress, &ToolbarProgressIndicator::stateChanged, [this] {
            progressSeen << (progress.state().isBusy() ? progress.state().text() : QStringLiteral("idle"));
        });
        team = std::make_unique<Team>(
            bundle, QStringLiteral("vantrel"),
            [this](const QUrl& url) {
                opened << url;
                return completedTask();
            },
            &alert, &sheet, &confirmation, &fileImporter, &progress, std::make_shared<KeyValueStoragePreview>());
    }

    // Writes a project file through the fixture, waits for the collection to take it in, then
    // finds the document by its name without the extension: "Cut.kdenlive" is found as "Cut".
    std::shared_ptr<Document> importInto(const std::shared_ptr<Collection>& collection, const QString& fileName)
    {
        syncWait(collection->createNestedItem(writeProject(fixture, fileName, fileName)));
        return findDocument(collection, QFileInfo(fileName).completeBaseName());
    }
    // Searches the team's current list rather than the bundle, and returns null when no collection
    // has that name, which lets QTRY_VERIFY wait for a collection to appear; with two of the same
    // name the first is returned.
    std::shared_ptr<Collection> listed(const QString& name) const
    {
        for (const auto& collection : team->collections().all()) {
            if (collection->name() == name)
                return collection;
        }
        return nullptr;
    }
};

} // namespace

class TeamTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void collectionsFollowTheBundle()
    {
        Window window;
        // A short poll interval lets the teammate's collection appear within QTRY's wait without
        // an explicit poll.
        window.bundle->setPollInterval(std::chrono::milliseconds(20));
        syncWait(window.team->collections().reload());
        QVERIFY(window.team->collections().all().isEmpty());

        const auto ben = window.fixture.client(QStringLiteral("ben"));
        newCollection(ben, QStringLiteral("Dailies"));
        QTRY_COMPARE(namesOf(window.team->collections().all()), QStringList{QStringLiteral("Dailies")});

        // The window's models are what the actions talk to.
        auto& actions = window.team->itemActions();
        // itemActions hands back the same object on every call, so actions taken through it act on
        // this team's models.
        QCOMPARE(&actions, &window.team->itemActions());
        actions.createCollection().create(QStringLiteral("Reels"));
        QTRY_COMPARE(window.team->collections().all().size(), 2);
        QTRY_VERIFY(!window.progress.state().isBusy());
        QVERIFY(window.progressSeen.contains(QStringLiteral("Creating Collection Reels")));
        actions.checkOut().focus(ContentViewFocus::trash);
        QCOMPARE(window.team->navigation().focus(), ContentViewFocus::trash);
        actions.importItemFromFile()(window.listed(QStringLiteral("Reels")));
        QVERIFY(window.fileImporter.action());
        QVERIFY(window.fileImporter.allowedContentTypes().contains(QStringLiteral("*.kdenlive")));
        QCOMPARE(window.fileImporter.purpose(), FileImporter::Purpose::importDocument);
        actions.exportVersion()(window.listed(QStringLiteral("Reels")), std::nullopt);
        QCOMPARE(window.fileImporter.purpose(), FileImporter::Purpose::exportDestination);
        // Showing an error fills the alert with the view-update message and logs exactly one text.
        actions.checkOut().showError(VersionedItemError());
        QCOMPARE(window.alert.details()->message, Strings::viewUpdateError());
        QCOMPARE(window.logged.size(), 1);

        // The index for the picker: nothing, the live bundles, or the live and the trashed ones.
        QVERIFY(window.team->versionBundlesIndex(IndexingOptions()).all.isEmpty());
        syncWait(window.team->collections().deleteCollection(window.listed(QStringLiteral("Dailies"))));
        QCOMPARE(window.team->versionBundlesIndex(IndexingOptions::all()).collections.size(), 1);
        QCOMPARE(window.team->versionBundlesIndex(IndexingOptions::trash()).collections.size(), 1);
        QCOMPARE(
            window.team->versionBundlesIndex({IndexingOptions::all(), IndexingOptions::trash()}).collections.size(), 2);
    }

    void trashRestoreAndDelete()
    {
        Window window;
        auto reels = newCollection(window.bundle, QStringLiteral("Reels"));
        window.importInto(reels, QStringLiteral("Cut.kdenlive"));
        auto archive = newCollection(window.bundle, QStringLiteral("Archive"));
        syncWait(window.team->collections().reload());
        syncWait(window.team->collections().deleteCollection(window.listed(QStringLiteral("Reels"))));
        syncWait(window.team->collections().deleteCollection(window.listed(QStringLiteral("Archive"))));
        QVERIFY(window.team->collections().all().isEmpty());

        auto& navigation = window.team->navigation();
        navigation.setFocus(ContentViewFocus::trash);
        auto trash = window.team->trashManager();
        // Each call makes a new trash manager, so the test keeps one and works through it.
        QVERIFY(trash.get() != window.team->trashManager().get());
        QTRY_COMPARE(trash->content().size(), 2);

        // Restoring brings the collection back with its documents loaded.
        const auto reelsInTrash = trash->index().summary(reels->id());
        QVERIFY(reelsInTrash);
        syncWait(trash->restore(*reelsInTrash));
        // Ending the action returns the indicator to idle, which completes the recorded sequence.
        trash->finishAction();
        QCOMPARE(window.progressSeen, (QStringList{QStringLiteral("Restoring Reels..."), QStringLiteral("idle")}));
        QTRY_VERIFY(window.listed(QStringLiteral("Reels")));
        const auto restored = window.listed(QStringLiteral("Reels"));
        syncWait(restored->loadNestedItems());
        QCOMPARE(namesOf(restored->nestedItems()), QStringList{QStringLiteral("Cut")});
        QCOMPARE(trash->content().size(), 1);
        QCOMPARE(navigation.focus(), ContentViewFocus::trash); // something is left: stay

        // Deleting for good asks first; cancelling changes nothing.
        trash->setSelection({archive->id()});
        trash->deleteSelected();
        QVERIFY(window.confirmation.dialog());
        QCOMPARE(window.confirmation.dialog()->messageText(),
                 QStringLiteral("`Archive` will be permenently deleted. Vantrel cannot revert this action."));
        // Clearing the presented flag dismisses the dialog the way the window does, which cancels
        // without deleting.
        presentedFlag(&window.confirmation).set(false);
        QCOMPARE(trash->content().size(), 1);
        QCOMPARE(trash->selection().size(), 1);

        trash->deleteSelected();
        window.confirmation.dialog()->confirmButton().action();
        QTRY_VERIFY(trash->content().isEmpty());
        QTRY_VERIFY(trash->selection().isEmpty());
        QVERIFY(!trash->disableActions());
        // Once the last trashed item is gone, focus leaves the trash for home.
        QCOMPARE(navigation.focus(), ContentViewFocus::home); // the empty trash is left
        // Deleting for good removes the collection from both the bundle's trash index and its live
        // index.
        QVERIFY(window.bundle->versionBundles().trashIndex().all.isEmpty());
        QVERIFY(!window.bundle->versionBundles().liveIndex().summary(archive->id()));
    }

    void theAtticShowsTheCopiesItKeeps()
    {
        Window window;
        auto reels = newCollection(window.bundle, QStringLiteral("Reels"));
        const auto cut = window.importInto(reels, QStringLiteral("Cut.kdenlive"));
        const QString workingCopy = syncWait(cut->checkOut());
        writeFile(workingCopy, "ana's unsaved work");
        const auto ben = window.fixture.client(QStringLiteral("ben"));
        // Ben takes the document over by forcing the lock, while Ana's working copy still holds
        // unsaved text.
        syncWait(openAs(ben, VersioningServiceType::document, cut->id())
                     ->checkOut({}, {.takeover = LockTakeover::forceUnlock}, &s3Factory));
        window.bundle->poll(); // Ana's copy is kept in the attic

        const QString folder = syncWait(window.team->atticURL(cut->id())).toLocalFile();
        auto tree = describeTree(folder);
        QCOMPARE(tree.size(), 2); // one folder per kept copy, holding the copy as it was
        const QString copy = tree.lastKey();
        QVERIFY(copy.endsWith(QStringLiteral("force unlocked/Cut.kdenlive")));
        QCOMPARE(tree.value(copy), QByteArray("ana's unsaved work"));
        // Asking again writes nothing twice.
        QCOMPARE(describeTree(syncWait(window.team->atticURL(cut->id())).toLocalFile()), tree);
    }

    // A change read back once its share answers again: the window names the item when the bundle
    // lacks it or what it stored (then withdrawn), and tells nothing when it holds it.
    void aChangeReadBackLaterIsToldWhenNotKept()
    {
        // Three runs. With an empty title the share comes back holding the change and no alert is
        // expected. With the not-kept title the copy made before the change is put back, so the
        // bundle lacks it. With the withdrawn title the share comes back whole but the version's
        // manifest is removed.
        for (const QString& title :
             {QString(), Strings::unconfirmedNotKeptTitle(), Strings::unconfirmedWithdrawnTitle()}) {
            Window window;
            const QString root = window.fixture.root(), away = root + QStringLiteral(".away");
            // The copy is taken before the document exists, so "away2" is the share without the
            // change.
            QCOMPARE(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), root, away + u'2'}), 0);
            // Moving the share away right after publishing makes the change unreadable until it is
            // put back.
            window.bundle->setCommitObserverForTesting([&](TeamBundle::CommitStep now) {
                if (now == TeamBundle::CommitStep::published)
                    QDir().rename(root, away);
            });
            const auto cut = importCutHolding(window.fixture, window.bundle, "cut");
            window.bundle->setCommitObserverForTesting({});
            window.bundle->poll();
            QVERIFY(QDir().rename(title == Strings::unconfirmedNotKeptTitle() ? away + u'2' : away, root));
            const auto manifest = window.bundle->snapshot()->find(cut->id())->currentVersion()->manifest;
            // Short-circuits, so the manifest is removed only in the withdrawn run, and that run
            // fails if the removal fails.
            QVERIFY(title != Strings::unconfirmedWithdrawnTitle()
                    || QFile::remove(window.bundle->contents().pathFor(manifest)));
            window.bundle->poll();
            // Gives queued events a turn before the alert is read.
            QCoreApplication::processEvents();
            QCOMPARE(window.alert.details() ? window.alert.details()->title : QString(), title);
            QVERIFY(title.isEmpty() || window.alert.details()->message.contains(u"“Cut”"));
        }
    }

    void askingBeforeClosing()
    {
        Window window;
        auto reels = newCollection(window.bundle, QStringLiteral("Reels"));
        auto archive = newCollection(window.bundle, QStringLiteral("Archive"));
        const auto cut = window.importInto(reels, QStringLiteral("Cut.kdenlive"));
        const auto trailer = window.importInto(reels, QStringLiteral("Trailer.kdenlive"));
        const auto old = window.importInto(archive, QStringLiteral("Old.kdenlive"));
        // One document in three collections is one unsaved item, not three.
        auto selects = newCollection(window.bundle, QStringLiteral("Selects"));
        // Cut now sits in Reels, Archive and Selects, yet the count below stays at one for it.
        syncWait(archive->addExistingNestedItem(cut->id()));
        syncWait(selects->addExistingNestedItem(cut->id()));
        syncWait(window.team->collections().reload());

        QList<bool> answers;
        const auto answer = [&](bool close) { answers << close; };
        // With nothing checked out the answer comes at once, true, and no question is shown.
        window.team->alertBeforeClosing(Team::ClosingEvent::quit, answer);
        QCOMPARE(answers, QList<bool>{true});
        QVERIFY(!window.alert.details());

        // One checked-out document, in a list that was loaded.
        syncWait(cut->checkOut());
        for (const auto& collection : window.team->collections().all())
            syncWait(loadAllNestedItems(collection));
        answers.clear();
        window.team->alertBeforeClosing(Team::ClosingEvent::quit, answer);
        QVERIFY(answers.isEmpty());
        auto details = *window.alert.details();
        QCOMPARE(details.title, Strings::quitConfirmationTitle());
        QCOMPARE(details.message, QStringLiteral("1 item has unsaved changes."));
        // Button 0 saves, 1 closes or quits, and 2 cancels; the checks below rely on this order.
        QCOMPARE(details.buttons.size(), 3);
        QCOMPARE(details.buttons.at(1).title, Strings::quitActionTitle());
        // It must be answered: nothing replaces it, and dismissing it cancels.
        QVERIFY(details.mustBeAnswered);
        QVERIFY(details.buttons.at(2).cancels && !details.buttons.at(0).cancels && !details.buttons.at(1).cancels);
        QVERIFY(window.logged.isEmpty());      // this alert is not logged
        window.alert.setDetails(std::nullopt); // as the window does before the button's action
        details.buttons.at(0).action();        // "Save Changes": stay, and show the document's check-in
        QCOMPARE(answers, QList<bool>{false});
        QTRY_VERIFY(window.team->navigation().selectedDocument());
        QCOMPARE(window.team->navigation().selectedDocument()->id(), cut->id());
        QCOMPARE(window.team->navigation().focus(), ContentViewFocus::checkinView);

        // Three, some of them in lists rebuilt by a change and not loaded again.
        syncWait(trailer->checkOut());
        syncWait(old->checkOut());
        syncWait(window.team->collections().reload());
        syncWait(loadAllNestedItems(window.listed(QStringLiteral("Archive"))));
        answers.clear();
        window.team->alertBeforeClosing(Team::ClosingEvent::close, answer);
        details = *window.alert.details();
        QCOMPARE(details.title, Strings::closeConfirmationTitle());
        QCOMPARE(details.message, QStringLiteral("3 items have unsaved changes."));
        QCOMPARE(details.buttons.at(1).title, Strings::closeActionTitle());
        // The same details are used twice: Close answers true, then Cancel answers false.
        details.buttons.at(1).action();
        QCOMPARE(answers, QList<bool>{true});
        answers.clear();
        details.buttons.at(2).action();
        QCOMPARE(answers, QList<bool>{false});

        // After a restart no list is loaded yet: the check-outs still count.
        Team restarted(window.bundle, QStringLiteral("vantrel"), {}, &window.alert, &window.sheet, &window.confirmation,
                       &window.fileImporter, &window.progress, std::make_shared<KeyValueStoragePreview>());
        syncWait(restarted.collections().reload());
        window.alert.setDetails(std::nullopt);
        answers.clear();
        restarted.alertBeforeClosing(Team::ClosingEvent::quit, answer);
        QVERIFY(answers.isEmpty()); // asked, not answered
        QCOMPARE(window.alert.details()->message, QStringLiteral("3 items have unsaved changes."));
    }
};

// Runs each private slot in turn; every test builds its own Window, so no state carries over
// between them.
QTEST_MAIN(TeamTest)
#include "team_test.moc"
