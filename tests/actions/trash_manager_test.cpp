// Deleting from the trash for good, over a real team bundle.

#include "actions/trash_manager.h"
#include "engine/bundle/team_bundle.h"
#include "engine/bundle/version_bundles.h"
#include "model/support/item_test_support.h"

#include <QTest>

using namespace vantrel;
using namespace vantrel::testing;

class TrashManagerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aConfirmedDeletionRunsAfterTheManagerIsGone()
    {
        TeamFixture fixture;
        const auto team = fixture.client(QStringLiteral("ana"));
        auto reels = newCollection(team, QStringLiteral("Reels"));
        // Puts the collection in the trash, so the manager's load below finds exactly one item.
        syncWait(reels->versioningService()->removeOrDelete(nullptr, &s3Factory));

        ToolbarProgressIndicator progress;
        AlertModel alert;
        ConfirmationDialogModel confirmation;
        // Made on the heap so the test can delete it while its question is still open; the
        // callbacks are left empty.
        auto* manager = new TrashManager(team, &progress, &alert, &confirmation, {}, {}, false);
        syncWait(manager->loadContent());
        QCOMPARE(manager->content().size(), 1);
        manager->setSelection({reels->id()});
        // Only asks the question through the confirmation model; nothing is deleted until the
        // dialog's confirm action runs.
        manager->deleteSelected();
        QVERIFY(confirmation.dialog());

        // The trash pane is left while the question shows; the user still confirms.
        delete manager;
        // The confirm action must still do the whole deletion with the manager gone; the checks
        // below show the trash and the live collections end up empty and no alert is raised.
        confirmation.dialog()->confirmButton().action();
        // Waited for with QTRY because the deletion finishes asynchronously after the action
        // returns.
        QTRY_VERIFY(team->versionBundles().trashIndex().all.isEmpty());
        QVERIFY(team->versionBundles().liveIndex().collections.isEmpty());
        QVERIFY(!alert.details());
    }

    void aConfirmedDeletionShowsWhileTheManagerLives()
    {
        TeamFixture fixture;
        const auto team = fixture.client(QStringLiteral("ana"));
        auto reels = newCollection(team, QStringLiteral("Reels"));
        syncWait(reels->versioningService()->removeOrDelete(nullptr, &s3Factory));

        ToolbarProgressIndicator progress;
        AlertModel alert;
        ConfirmationDialogModel confirmation;
        // Counts calls of the callback passed as the fourth constructor argument; emptying the
        // trash should call it exactly once.
        int closed = 0;
        TrashManager manager(
            team, &progress, &alert, &confirmation, [&] { ++closed; }, {}, false);
        syncWait(manager.loadContent());
        manager.setSelection({reels->id()});
        manager.deleteSelected();
        confirmation.dialog()->confirmButton().action();
        QTRY_COMPARE(closed, 1); // emptied: the trash pane closes
        // After the confirmed deletion the manager drops its content and selection and enables its
        // actions again.
        QVERIFY(manager.content().isEmpty());
        QVERIFY(manager.selection().isEmpty());
        QVERIFY(!manager.disableActions());
    }
};

QTEST_MAIN(TrashManagerTest)
#include "trash_manager_test.moc"
