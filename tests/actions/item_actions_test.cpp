// The item actions through their registry, over real team bundles, with a window that records
// what the actions ask of it.

#include "actions/alert_models.h"
#include "actions/file_importer.h"
#include "actions/item_actions.h"
#include "desktop/desktop_launch.h"
#include "engine/bundle/version_bundles.h"
#include "model/collections.h"
#include "model/strings.h"
#include "model/support/item_test_support.h"
#include "model/text_format.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace vantrel;
using namespace vantrel::testing;

namespace {

QString focusName(ContentViewFocus focus)
{
    switch (focus) {
    case ContentViewFocus::trash:
        return QStringLiteral("trash");
    case ContentViewFocus::home:
        return QStringLiteral("home");
    case ContentViewFocus::collectionList:
        return QStringLiteral("collectionList");
    case ContentViewFocus::documentList:
        return QStringLiteral("documentList");
    case ContentViewFocus::checkinView:
        return QStringLiteral("checkinView");
    case ContentViewFocus::eventList:
        return QStringLiteral("eventList");
    }
    return {};
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A team window that writes down everything the actions ask of it.
struct Window {
    // Each window gets its own team fixture, so no test sees the bundles, locks or versions
    // another test left behind.
    TeamFixture fixture;
    std::shared_ptr<TeamBundle> team = fixture.client(QStringLiteral("ana"));
    Collections collections{team};
    // Lines in the order the callbacks fire: "open <local path>", "busy <text>" or "idle", "alert
    // <message>" and "focus <name>"; until() hands them over and empties the list, so each step
    // compares only its own lines.
    QStringList seen;
    // Kept rather than acted on, so a test reads the message and then runs the confirm button
    // itself, or drops the dialog to cancel.
    std::optional<ConfirmationDialog> confirmation;
    std::optional<SheetModel::Sheet> sheet;
    // The picker callback stores the offered types and the handler; calling `selected` later
    // stands in for the user's choice.
    QStringList selectTypes;
    std::function<void(const QUrl&)> selected;
    // When set, the attic callback throws VersioningError itemNotFound instead of returning a
    // path.
    bool atticFails = false;
    // When set, the open callback records the "open" line first and then throws, so the log shows
    // the attempt before the alert it causes.
    std::optional<LaunchError> openFails;

    // Every callback either appends a line to `seen` or keeps what it was given; the index, attic
    // and collection callbacks go to the real team bundle.
    ItemActions actions{
        [this](const QUrl& url) -> QCoro::Task<> {
            // "open " is five characters, which is why the tests take `mid(5)` of this line to get
            // the path that was opened.
            seen << QStringLiteral("open ") + url.toLocalFile();
            if (openFails)
                throw *openFails;
            co_return;
        },
        [this](const QStringList& types, std::function<void(const QUrl&)> handler) {
            selectTypes = types;
            selected = std::move(handler);
        },
        [this](SheetModel::Sheet shown) { sheet = std::move(shown); },
        [this](ToolbarProgressIndicator::State state) {
            // Any state that is not busy is logged as "idle", and the tests wait for "idle" as the
            // sign that an action has ended.
            seen << (state.isBusy() ? QStringLiteral("busy ") + state.text() : QStringLiteral("idle"));
        },
        [this](ConfirmationDialog dialog) { confirmation = std::move(dialog); },
        [this](const Error& error) { seen << QStringLiteral("alert ") + AlertDetails::fromError(error).message; },
        [this](ContentViewFocus focus) { seen << QStringLiteral("focus ") + focusName(focus); },
        [this](QString name) { return collections.create(std::move(name)); },
        [this](std::shared_ptr<Collection> collection) { return collections.deleteCollection(std::move(collection)); },
        [this](IndexingOptions) { return team->versionBundles().liveIndex(); },
        [this](IdFor<VersionBundle> id) -> QCoro::Task<QUrl> {
            if (atticFails)
                throw VersioningError(VersioningError::Case::itemNotFound, id.toString());
            // The attic callback returns the team's attic path for that id as a file URL, which
            // the attic action then passes to the open callback.
            co_return QUrl::fromLocalFile(team->atticPath(id));
        },
        [this](AlertDetails alert) { seen << QStringLiteral("alert ") + alert.message; }};

    // Every test imports its document into this collection, so a find by name there returns the
    // imported item.
    std::shared_ptr<Collection> reels = newCollection(team, QStringLiteral("Reels"));

    // The default content "first" is what later byte comparisons of working copies and exports
    // expect.
    std::shared_ptr<Document> importCut(const QByteArray& content = "first")
    {
        syncWait(reels->createNestedItem(
            writeProject(fixture, QStringLiteral("cut"), QStringLiteral("Cut.kdenlive"), content)));
        // The item is looked up by name after the import, so the returned document is the one the
        // collection now lists.
        return findDocument(reels, QStringLiteral("Cut"));
    }
    // Waits until `last` was seen `times` times and is the last thing seen, then returns
    // everything seen and forgets it.
    QStringList until(const QString& last, int times = 1)
    {
        // Both conditions are needed: the count alone could be met while later lines are still
        // arriving, and with `times` 2 an action that goes idle before its alert is waited out to
        // its second idle. On timeout it only warns, and the comparisons that follow show what was
        // seen.
        if (!QTest::qWaitFor([&] { return seen.count(last) >= times && seen.last() == last; }, 10000))
            qWarning() << "still waiting for" << last << "after" << seen;
        // The short pause lets lines that arrive just after the last one fall into this batch
        // rather than into the next step's.
        QTest::qWait(20);
        return std::exchange(seen, {});
    }
    QString file(const QString& name) { return fixture.scratch(name); }
};

} // namespace

class ItemActionsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // One document taken through check-out, check-in, export, revert, temporary copy and attic,
    // checking the logged lines and the bytes on disk at each step.
    void checkOutEditCheckInRevertAndExport()
    {
        Window window;
        const auto cut = window.importCut();
        // The registry hands out the same action object on each call, so state kept by an action
        // persists between calls.
        QCOMPARE(&window.actions.checkOut(), &window.actions.checkOut()); // built once

        window.actions.checkOut()(cut);
        // A check-out logs four lines: busy, the open of the working copy, the focus move to the
        // check-in view, then idle.
        const QStringList checkOut = window.until(QStringLiteral("idle"));
        QCOMPARE(checkOut.size(), 4);
        QCOMPARE(checkOut.at(0), QStringLiteral("busy Open Cut"));
        QVERIFY(checkOut.at(1).startsWith(QStringLiteral("open ")));
        QCOMPARE(checkOut.at(2), QStringLiteral("focus checkinView"));
        const QString workingCopy = checkOut.at(1).mid(5);
        QCOMPARE(readAll(workingCopy), QByteArray("first"));
        QVERIFY(cut->isCheckedOut());

        writeFile(workingCopy, "second");
        cut->setCommitMessage(QStringLiteral("Tightened the edit"));
        // The check-in is awaited and the progress is then hidden by the caller, as the check-in
        // view does.
        syncWait(window.actions.checkIn()(cut));
        window.actions.checkIn().hideProgress();
        QCOMPARE(window.until(QStringLiteral("idle")),
                 (QStringList{QStringLiteral("busy Checking in Cut..."), QStringLiteral("focus documentList"),
                              QStringLiteral("idle")}));
        QVERIFY(!cut->isCheckedOut());
        const auto versions = cut->versioningService()->versionIDs();
        // Two versions: the one the import made and the one this check-in added.
        QCOMPARE(versions.size(), 2);

        // Export the first version into a folder the user picks.
        window.actions.exportVersion()(cut, versions.first());
        QCOMPARE(window.selectTypes, QStringList{folderContentType});
        const QString folder = window.file(QStringLiteral("export"));
        // Calling the stored handler with a folder stands in for the user picking it.
        window.selected(QUrl::fromLocalFile(folder));
        QCOMPARE(window.until(QStringLiteral("idle")),
                 (QStringList{QStringLiteral("busy Exporting..."), QStringLiteral("open ") + folder,
                              QStringLiteral("idle")}));
        // The export writes the first version's file under its own name into the chosen folder.
        QCOMPARE(readAll(folder + QStringLiteral("/Cut.kdenlive")), QByteArray("first"));

        // Reverting brings the first version's bytes back as the current version.
        window.actions.revert()(cut, versions.first());
        QCOMPARE(window.until(QStringLiteral("idle")),
                 (QStringList{QStringLiteral("busy Reverting..."), QStringLiteral("idle")}));
        const QString current = window.file(QStringLiteral("current"));
        syncWait(cut->exportVersion(std::nullopt, current));
        QCOMPARE(readAll(current + QStringLiteral("/Cut.kdenlive")), QByteArray("first"));
        // Reverting adds a third version holding the old bytes instead of removing the later one.
        QCOMPARE(cut->versioningService()->versionIDs().size(), 3);

        // A temporary copy opens a file outside the working copies.
        syncWait(window.actions.openCopy()(cut, versions.at(1)));
        window.actions.openCopy().hideProgress();
        const QStringList copy = window.until(QStringLiteral("idle"));
        QCOMPARE(copy.first(), QStringLiteral("busy Opening Cut"));
        // `copy.at(1)` is the open line of the copy; versions.at(1) is the checked-in version, so
        // its bytes are "second".
        QCOMPARE(readAll(copy.at(1).mid(5)), QByteArray("second"));

        // The attic opens without progress.
        window.actions.openInAttic()(cut);
        // The attic logs no busy or idle lines, so the open line is the only one; QTRY waits
        // because the action is not awaited.
        QTRY_COMPARE(window.seen.size(), 1);
        QVERIFY(window.seen.first().startsWith(QStringLiteral("open ")));
    }

    // A working copy saved into after the check-in stored it: the version checked in stands,
    // and the window is told the copy is kept in the attic.
    void aWorkingCopyChangedWhileCheckedInIsToldOf()
    {
        Window window;
        const auto cut = window.importCut();
        window.actions.checkOut()(cut);
        const QString workingCopy = window.until(QStringLiteral("idle")).at(1).mid(5);
        writeFile(workingCopy, "second");
        // The observer writes into the working copy right after the publish step, imitating a save
        // that lands after the check-in read the file.
        window.team->setCommitObserverForTesting([&](TeamBundle::CommitStep step) {
            if (step == TeamBundle::CommitStep::published)
                writeFile(workingCopy, "saved late");
        });
        syncWait(window.actions.checkIn()(cut));
        window.actions.checkIn().hideProgress();
        QCOMPARE(window.until(QStringLiteral("idle")),
                 (QStringList{QStringLiteral("busy Checking in Cut..."), QStringLiteral("focus documentList"),
                              QStringLiteral("alert ")
                                  + formatText(Strings::changedWhileCheckingInMessage(), {QStringLiteral("Cut")}),
                              QStringLiteral("idle")}));
        QVERIFY(!cut->isCheckedOut());
        // Still two versions: the late save is not checked in, only reported through the alert.
        QCOMPARE(cut->versioningService()->versionIDs().size(), 2);
    }

    // The user moves on (along a link to an event) while a locking action works: its late
    // follow-up leaves the selection and the focus alone. Nothing moved: the focus follows.
    void lateFollowUpsLeaveTheSelectionTheUserMovedTo()
    {
        Window window;
        const auto cut = window.importCut();
        std::optional<ItemSelection> selected, movedTo;
        // Wraps an action so that, once it reports busy, the selection jumps to `movedTo` when one
        // is set, as if the user moved on mid-action; the original progress callback is captured
        // by value and still called, so the log keeps its lines.
        const auto moveOnceBusy = [&](auto& action) {
            action.currentSelection = [&] { return selected; };
            action.showProgress = [&, shown = action.showProgress](ToolbarProgressIndicator::State state) {
                if (state.isBusy() && movedTo)
                    selected = movedTo;
                shown(std::move(state));
            };
        };
        // These are local objects, so the wrappers installed below stay with them and not with the
        // window's registry.
        auto checkOut = window.actions.checkOut();
        auto checkIn = window.actions.checkIn();
        auto discard = window.actions.discardChanges();
        moveOnceBusy(checkOut), moveOnceBusy(checkIn), moveOnceBusy(discard);
        // The selection before each action: the cut inside Reels, with no third part.
        const ItemSelection onCut{window.reels->id(), cut->id(), std::nullopt};
        // The moved round expects the follow-ups to leave selection and focus alone; the unmoved
        // round expects the focus to change as usual.
        for (const bool moved : {true, false}) {
            const auto start = [&] {
                selected = onCut;
                // The moved-to selection keeps the collection and the cut but adds a fresh id, so
                // it differs from `onCut`.
                movedTo = moved
                              ? std::optional(ItemSelection{onCut.collection, cut->id(), IdFor<VersionBundle>::make()})
                              : std::nullopt;
            };
            const auto focusSeen = [&](const QString& focus) {
                return window.until("idle").contains("focus " + focus);
            };
            start(), checkOut(cut);
            QCOMPARE(focusSeen("checkinView"), !moved);
            cut->setCommitMessage(QStringLiteral("Pass"));
            start(), syncWait(checkIn(cut)), checkIn.hideProgress();
            QCOMPARE(focusSeen("documentList"), !moved);
            QVERIFY(!cut->isCheckedOut());
            // A plain check-out with no focus checked, only so the discard below has changes to
            // discard.
            checkOut(cut), window.until("idle");
            start(), discard(cut);
            QCOMPARE(focusSeen("documentList"), !moved);
            // After the moved round the selection is where the user went; otherwise it is still on
            // the cut.
            QCOMPARE(selected, moved ? movedTo : onCut);
        }
    }

    void whatTheDesktopDoesNotOpenIsAnAlertAndTheWorkStands()
    {
        Window window;
        const auto cut = window.importCut();
        // From here every open through the desktop fails with the same error, whose text `why` the
        // alerts are compared against.
        window.openFails = LaunchError(LaunchError::Case::noApplication, QStringLiteral("Cut.kdenlive"));
        const QString why = window.openFails->localizedDescription();

        // The check-out stands, and the alert says so after the focus moved to the check-in view.
        window.actions.checkOut()(cut);
        const QStringList checkOut = window.until(QStringLiteral("idle"));
        // Five lines: busy, the failed open, the focus move, the alert, idle; the check-out is
        // kept despite the failed open.
        QCOMPARE(checkOut.size(), 5);
        QCOMPARE(checkOut.at(2), QStringLiteral("focus checkinView"));
        QCOMPARE(checkOut.at(3), QStringLiteral("alert ")
                                     + formatText(Strings::openFailedKeptCheckedOut(), {QStringLiteral("Cut"), why}));
        QVERIFY(cut->isCheckedOut());

        // The export, the copy and the attic are made; the desktop's words say why they did not show.
        const QString folder = window.file(QStringLiteral("export"));
        window.actions.exportVersion().exportTo(cut, std::nullopt, QUrl::fromLocalFile(folder));
        QCOMPARE(window.until(QStringLiteral("idle")).at(2), QStringLiteral("alert ") + why);
        QCOMPARE(readAll(folder + QStringLiteral("/Cut.kdenlive")), QByteArray("first"));
        syncWait(window.actions.openCopy()(cut, std::nullopt));
        window.actions.openCopy().hideProgress();
        QCOMPARE(window.until(QStringLiteral("idle")).at(2), QStringLiteral("alert ") + why);
        window.actions.openInAttic()(cut);
        // The attic logs the open attempt and then the alert, still without progress lines.
        QTRY_COMPARE(window.seen.size(), 2);
        QCOMPARE(window.seen.last(), QStringLiteral("alert ") + why);
    }

    void aCheckInAfterAForceUnlockIsRefused()
    {
        Window window;
        const auto cut = window.importCut();
        window.actions.checkOut()(cut);
        // The second request comes while the first still runs and adds neither progress nor an
        // open.
        window.actions.checkOut()(cut); // a double click: the second request is left alone
        const QStringList checkOut = window.until(QStringLiteral("idle"));
        QCOMPARE(checkOut.count(QStringLiteral("busy Open Cut")), 1);
        QCOMPARE(checkOut.filter(QStringLiteral("open ")).size(), 1);
        // The progress stays until the first one ends.
        QCOMPARE(checkOut.count(QStringLiteral("idle")), 1);
        QCOMPARE(checkOut.last(), QStringLiteral("idle"));

        // A second client takes the lock away with a forced unlock.
        const auto ben = window.fixture.client(QStringLiteral("ben"));
        syncWait(openAs(ben, VersioningServiceType::document, cut->id())
                     ->checkOut({}, {.takeover = LockTakeover::forceUnlock}, &s3Factory));
        // Polling makes ana's bundle read the share and see ben's lock before the check-in runs.
        window.team->poll();

        // As the check-in view runs it: the operation, the report, then the progress hidden.
        cut->setCommitMessage(QStringLiteral("My changes"));
        const auto& checkIn = window.actions.checkIn();
        try {
            syncWait(checkIn(cut));
        } catch (const Error& error) {
            checkIn.report(error);
        }
        checkIn.hideProgress();
        const QStringList seen = window.until(QStringLiteral("idle"));
        // Three lines: busy, one alert from report(), then idle from hideProgress().
        QCOMPARE(seen.size(), 3);
        QCOMPARE(seen.at(0), QStringLiteral("busy Checking in Cut..."));
        QVERIFY(seen.at(1).startsWith(QStringLiteral("alert ")));
        // The refused check-in leaves the commit message in place.
        QCOMPARE(cut->commitMessage(), QStringLiteral("My changes"));
        // Only the import's version exists: nothing of the refused check-in was stored.
        QCOMPARE(cut->versioningService()->versionIDs().size(), 1);
    }

    void failuresEndIdleWithOneAlert()
    {
        Window window;
        const auto cut = window.importCut();
        const auto version = cut->versioningService()->versionIDs().first();

        // A freshly made version id names no version, so the revert fails; the log goes busy,
        // idle, alert, idle, hence waiting for the second idle.
        window.actions.revert()(cut, IdFor<Versions>::make());
        QStringList seen = window.until(QStringLiteral("idle"), 2);
        QCOMPARE(seen.size(), 4);
        QCOMPARE(seen.at(0), QStringLiteral("busy Reverting..."));
        QCOMPARE(seen.at(1), QStringLiteral("idle"));
        QVERIFY(seen.at(2).startsWith(QStringLiteral("alert ")));

        // Discarding what is not checked out: idle before the alert, and again at the end.
        window.actions.discardChanges()(cut);
        seen = window.until(QStringLiteral("idle"), 2);
        QCOMPARE(seen.size(), 4);
        QCOMPARE(seen.at(0), QStringLiteral("busy Discarding Changes..."));
        QCOMPARE(seen.at(1), QStringLiteral("idle"));

        // An export that fails shows the fixed text, never the engine's: here the destination
        // lies inside a file.
        const QString blocker = window.file(QStringLiteral("export")) + QStringLiteral("/not a folder");
        writeFile(blocker, "x");
        window.actions.exportVersion().exportTo(cut, version, QUrl::fromLocalFile(blocker + QStringLiteral("/inside")));
        QCOMPARE(window.until(QStringLiteral("idle")),
                 (QStringList{QStringLiteral("busy Exporting..."), QStringLiteral("alert ") + Strings::exportError(),
                              QStringLiteral("idle")}));

        // A temporary copy of a version that does not exist.
        try {
            syncWait(window.actions.openCopy()(cut, IdFor<Versions>::make()));
        } catch (const Error&) {
            window.actions.openCopy().reportFailure();
        }
        window.actions.openCopy().hideProgress();
        seen = window.until(QStringLiteral("idle"));
        QCOMPARE(seen.at(1), QStringLiteral("alert ") + Strings::createCopyError());

        // From here the attic callback throws, so the attic action logs only an alert.
        window.atticFails = true;
        window.actions.openInAttic()(cut);
        QTRY_COMPARE(window.seen.size(), 1);
        QVERIFY(window.seen.first().startsWith(QStringLiteral("alert ")));
        window.seen.clear();

        // An item released before its task runs: nothing at all.
        {
            // This document lives only inside the block and is released before the queued revert
            // and check-out run.
            auto other = Document::create(cut->versioningService(), window.reels->id());
            window.actions.revert()(other, version);
            window.actions.checkOut()(other);
        }
        QTest::qWait(100);
        // Both actions still log their completion as idle, but no busy, open or alert line
        // appears.
        QCOMPARE(window.seen, (QStringList{QStringLiteral("idle"), QStringLiteral("idle")})); // only the completions
    }

    void removeOrDeleteFollowsWhereTheItemIsUsed()
    {
        Window window;
        const auto cut = window.importCut();
        // Adding the cut to a second collection makes it used in two containers, so removing it
        // from Reels does not trash it.
        auto archive = newCollection(window.team, QStringLiteral("Archive"));
        syncWait(archive->addExistingNestedItem(cut->id()));
        // Reels is reloaded so its item reflects the cut's membership in Archive too.
        syncWait(window.reels->loadNestedItems());
        const auto inReels = findDocument(window.reels, QStringLiteral("Cut"));

        window.actions.removeOrDelete()(inReels, window.reels);
        QVERIFY(window.confirmation);
        QCOMPARE(window.confirmation->messageText(), QStringLiteral("Cut will be removed from Reels."));
        // The dialog is taken out of the window before its confirm button runs, so later checks
        // see only new dialogs.
        std::exchange(window.confirmation, std::nullopt)->confirmButton().action();
        QCOMPARE(window.until(QStringLiteral("idle")),
                 (QStringList{QStringLiteral("busy Removing Cut..."), QStringLiteral("idle")}));
        // The document itself is still live after being removed from Reels.
        QCOMPARE(window.team->versionBundles().liveIndex().documents.size(), 1);
        syncWait(archive->loadNestedItems());
        const auto inArchive = archive->nestedItems().at(0);
        QVERIFY(!inArchive->isUsedInOtherContainers());
        // An item that knows no container of its own is used elsewhere, even where the container
        // it is removed from is the only one showing it.
        window.actions.removeOrDelete()(Document::create(inArchive->versioningService(), std::nullopt), archive);
        QCOMPARE(window.confirmation->messageText(), QStringLiteral("Cut will be removed from Archive."));
        window.confirmation.reset();

        window.actions.removeOrDelete()(inArchive, archive);
        // The item in Archive, now used nowhere else, is offered for the trash instead.
        QCOMPARE(window.confirmation->messageText(), QStringLiteral("Cut will be moved to Trash."));
        std::exchange(window.confirmation, std::nullopt)->confirmButton().action();
        QCOMPARE(window.until(QStringLiteral("idle")),
                 (QStringList{QStringLiteral("busy Moving Cut to Trash..."), QStringLiteral("idle")}));
        QCOMPARE(window.team->versionBundles().trashIndex().documents.size(), 1);
    }

    void collectionsImportsAndRenames()
    {
        Window window;
        // The collections are loaded first so that all() lists Reels before a new one is created.
        syncWait(window.collections.reload());
        window.actions.createCollection()();
        auto* naming = std::get_if<SheetModel::CreateNewCollection>(&*window.sheet);
        QVERIFY(naming);
        naming->create(QStringLiteral("Projects"));
        QCOMPARE(window.until(QStringLiteral("idle")),
                 (QStringList{QStringLiteral("busy Creating Collection Projects"), QStringLiteral("idle")}));
        // Reels and the newly created Projects.
        QCOMPARE(window.collections.all().size(), 2);

        // Deleting: the follow-up runs after the deletion, also for a collection already gone.
        bool deselected = false;
        window.actions.deleteCollection()(window.collections.all().at(0), [&] { deselected = true; });
        QTRY_VERIFY(deselected);
        // One collection is left live; the second deletion below must leave that count unchanged.
        QTRY_COMPARE(window.team->versionBundles().liveIndex().collections.size(), 1);
        deselected = false;
        {
            // A fresh handle to Reels, which the deletion above is expected to have removed, so
            // this deletion targets a collection already gone.
            auto gone = syncWait(Collection::open(window.reels->id(), window.team));
            window.actions.deleteCollection()(gone, [&] { deselected = true; });
        }
        QTRY_VERIFY(deselected);
        QCOMPARE(window.team->versionBundles().liveIndex().collections.size(), 1);
        // Deleting collections never reports progress or alerts through the window.
        QVERIFY(window.seen.isEmpty()); // no progress, no alert

        // Importing offers the container's types, packages included, and any file.
        window.actions.importItemFromFile()(window.reels);
        // The offered types cover the container's file types, packages such as "*.videolibrary/"
        // and "*" for any file.
        QVERIFY(window.selectTypes.contains(QStringLiteral("*.kdenlive")));
        QVERIFY(window.selectTypes.contains(QStringLiteral("*.videolibrary/")));
        QVERIFY(window.selectTypes.contains(QStringLiteral("*")));
        window.selected(
            QUrl::fromLocalFile(writeProject(window.fixture, QStringLiteral("a"), QStringLiteral("Alpha.kdenlive"))));
        QCOMPARE(window.until(QStringLiteral("idle")),
                 (QStringList{QStringLiteral("busy Importing..."), QStringLiteral("idle")}));
        const auto alpha = findDocument(window.reels, QStringLiteral("Alpha"));
        QVERIFY(alpha);
        // Importing a path in a folder that does not exist gives four lines: busy, another line,
        // the alert, then idle.
        window.actions.importItemFromFile().importFile(
            QUrl::fromLocalFile(window.file(QStringLiteral("none")) + QStringLiteral("/Missing.kdenlive")),
            window.reels);
        QStringList seen = window.until(QStringLiteral("idle"));
        QCOMPARE(seen.size(), 4);
        QCOMPARE(seen.at(0), QStringLiteral("busy Importing..."));
        QVERIFY(seen.at(2).startsWith(QStringLiteral("alert ")));

        window.actions.rename()(alpha);
        auto* renaming = std::get_if<SheetModel::RenameItem>(&*window.sheet);
        // The sheet carries the item itself, compared here as the shared VersionedItem pointer.
        QVERIFY(renaming && renaming->item == std::static_pointer_cast<VersionedItem>(alpha));
        renaming->rename(QStringLiteral("Beta"));
        QCOMPARE(window.until(QStringLiteral("idle")),
                 (QStringList{QStringLiteral("busy Renaming Alpha to Beta..."), QStringLiteral("idle")}));
        // The rename log ends before the item's name is updated, so the name is polled.
        QTRY_COMPARE(alpha->name(), QStringLiteral("Beta"));
    }

    void errorsAndThePlaceholderRegistry()
    {
        // Alerts built from an InitiatingItemError use the generic error title and a fixed message
        // for the case.
        const auto details = AlertDetails::fromError(InitiatingItemError(InitiatingItemError::Case::exportFailed));
        QCOMPARE(details.title, Strings::errorTitle());
        QCOMPARE(details.message, QStringLiteral("An error occurred while exporting."));
        QVERIFY(InitiatingItemError(InitiatingItemError::Case::checkInFailed)
                == InitiatingItemError(InitiatingItemError::Case::checkInFailed));

        // The placeholder registry: creating a collection through it does not throw, while reading
        // the index through addExistingItem throws UnexpectedError.
        ItemActions placeholder = ItemActions::placeholder();
        placeholder.createCollection().create(QStringLiteral("Nothing"));
        QVERIFY_THROWS_EXCEPTION(UnexpectedError,
                                 placeholder.addExistingItem().versionBundlesIndex(IndexingOptions::all()));
        // A short wait lets any work queued by the placeholder calls run before the test ends.
        QTest::qWait(20);
    }
};

QTEST_MAIN(ItemActionsTest)
#include "item_actions_test.moc"
