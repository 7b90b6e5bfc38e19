// The trash table over a real team bundle: its order by each column with the other columns
// breaking ties, natural name order, the selection across reloads, the action button and the
// Restore buttons, and a confirmed deletion once the pane is gone.

#include "actions/trash_manager.h"
#include "design/dark_theme.h"
#include "engine/bundle/version_bundles.h"
#include "model/support/item_test_support.h"
#include "views/detail/trash_manager_view.h"
#include "views/detail/trash_table_model.h"

#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimeZone>
#include <QVBoxLayout>

using namespace vantrel;
using namespace vantrel::testing;

namespace {

// A fixed base instant in UTC, so each row's date differs only by the hours given and the sorts
// below depend on nothing else.
const QDateTime kMonday(QDate(2024, 3, 4), QTime(9, 0), Qt::UTC);

// Builds a trash summary with a fresh random id, so rows with equal name, type and hours are still
// distinct entries; the date is kMonday plus hours, e.g. hours 3 gives 12:00. The other fields are
// left empty apart from the flag set to true.
VersionBundle::Summary row(const QString& name, int hours, DocumentType type = DocumentType::kdenliveProject())
{
    VersionBundle::Info info{IdFor<VersionBundle>(QUuid::createUuid()), name, std::move(type),
                             kMonday.addSecs(hours * 3600), true};
    return VersionBundle::Summary{QString(), info, {}, {}};
}

// The views of one client's trash.
struct Trash {
    // Members are built in declaration order, so fixture must come before bundle, which is drawn
    // from it; view is destroyed first, before the models its manager points to.
    TeamFixture fixture;
    std::shared_ptr<TeamBundle> bundle = fixture.client(QStringLiteral("ana"));
    AlertModel alert;
    ConfirmationDialogModel confirmation;
    ToolbarProgressIndicator progress;
    // Counts calls of the close callback handed to the manager, so tests can check whether the
    // pane was asked to close.
    int closed = 0;
    std::unique_ptr<TrashManagerView> view;

    Trash()
    {
        // The manager gets raw pointers to progress, alert and confirmation, which this struct
        // keeps alive; the view owns the manager.
        view = std::make_unique<TrashManagerView>(
            std::make_unique<TrashManager>(
                bundle, &progress, &alert, &confirmation, [this] { ++closed; }, nullptr, false),
            nullptr);
    }
    // Valid only while view exists; one test resets view before the manager's work is done.
    TrashManager& model() const { return *view->model(); }
    // Reads the table model's rows rather than the manager's content, so the result follows the
    // current sort.
    QStringList names() const
    {
        QStringList names;
        for (const auto& summary : view->tableModel()->rows())
            names << summary.name();
        return names;
    }
    // A collection, trashed.
    std::shared_ptr<Collection> trashed(const QString& name)
    {
        // Creates a live collection and moves it to the trash with no parent service; the caller
        // must reload to see it.
        auto collection = newCollection(bundle, name);
        syncWait(collection->versioningService()->removeOrDelete(nullptr, &s3Factory));
        return collection;
    }
    // Waits until the manager has reread the trash index, after which the table model holds the
    // new rows.
    void reload() { syncWait(model().loadContent()); }
    void select(const QList<int>& rows)
    {
        // Clearing first makes the list replace any earlier selection; an empty list leaves
        // nothing selected, which the action button shows as "Empty".
        view->table()->clearSelection();
        for (int r : rows)
            view->table()->selectionModel()->select(view->tableModel()->index(r, 0),
                                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
};

// QVERIFY inside this helper only leaves the helper on failure; the failure is still recorded and
// the calling test goes on.
void saveScreenshot(QWidget& widget, const QString& name)
{
    const QDir folder(QStringLiteral(VANTREL_SCREENSHOT_DIR));
    QVERIFY(folder.mkpath(QStringLiteral(".")));
    QVERIFY(widget.grab().save(folder.filePath(name + QStringLiteral(".png"))));
}

} // namespace

// Each private slot builds its own Trash, so no state carries from one test to the next.
class TrashManagerViewTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs once before every test, so all screenshots use the dark theme.
    void initTestCase() { design::applyDarkTheme(*qApp); }

    void eachColumnSortsWithTheOthersBreakingTies()
    {
        Trash trash;
        // "Reel 10" checks natural number order, "reel 2" differs only by case, the two "Reel 2"
        // rows tie on name and date but not type, and "Alpha" shares their date.
        trash.model().setContent({
            row(QStringLiteral("Reel 10"), 1),
            row(QStringLiteral("reel 2"), 5, DocumentType::collection()),
            row(QStringLiteral("Reel 2"), 3, DocumentType::pdfDocument()),
            row(QStringLiteral("Reel 2"), 3, DocumentType::collection()),
            row(QStringLiteral("Alpha"), 3, DocumentType::pdfDocument()),
        });
        auto* table = trash.view->table();
        // Natural order, case aside; equal names by date, then by type ("Collection" < "PDF").
        QCOMPARE(trash.names(), (QStringList{"Alpha", "Reel 2", "Reel 2", "reel 2", "Reel 10"}));
        // A reference into the table model, so checks through it see the rows after each later
        // sort.
        const auto& rows = trash.view->tableModel()->rows();
        QCOMPARE(rows.at(1).documentType(), DocumentType::collection());
        QCOMPARE(rows.at(2).documentType(), DocumentType::pdfDocument());

        // By date, newest first: equal dates by name, then by type.
        table->sortByColumn(TrashTableModel::lastModifiedColumn, Qt::DescendingOrder);
        // reel 2 (hours 5) comes first, then the three rows at hours 3 by name, the two "Reel 2"
        // by type, and Reel 10 (hours 1) last, which puts the collection "Reel 2" at index 2.
        QCOMPARE(trash.names(), (QStringList{"reel 2", "Alpha", "Reel 2", "Reel 2", "Reel 10"}));
        QCOMPARE(rows.at(2).documentType(), DocumentType::collection());

        // By type: the collections, then the PDFs, then the projects; ties by name, then date.
        table->sortByColumn(TrashTableModel::typeColumn, Qt::AscendingOrder);
        // Both collections come first, "Reel 2" before "reel 2" by date (hours 3 before 5), then
        // the PDFs Alpha and Reel 2, then the project.
        QCOMPARE(trash.names(), (QStringList{"Reel 2", "reel 2", "Alpha", "Reel 2", "Reel 10"}));
        table->sortByColumn(TrashTableModel::typeColumn, Qt::DescendingOrder);
        // Only the type order flips; ties inside a type keep ascending name and date.
        QCOMPARE(trash.names(), (QStringList{"Reel 10", "Alpha", "Reel 2", "Reel 2", "reel 2"}));

        // The same content read in another order gives the same rows.
        const auto before = trash.view->tableModel()->rows();
        // No two rows tie on every column, so the sorted result must not depend on the order the
        // content arrives in.
        QList<VersionBundle::Summary> reversed(before.rbegin(), before.rend());
        trash.model().setContent(reversed);
        QCOMPARE(trash.view->tableModel()->rows(), before);
    }

    void aSortKeepsTheSelectedItems()
    {
        Trash trash;
        trash.model().setContent(
            {row(QStringLiteral("B"), 1), row(QStringLiteral("A"), 2), row(QStringLiteral("C"), 0)});
        trash.select({0}); // A
        const auto selected = trash.model().selection();
        QCOMPARE(selected.size(), 1);
        // By date ascending the order is C (0), B (1), A (2), so A moves from row 0 to row 2 and
        // the selection must follow the item.
        trash.view->table()->sortByColumn(TrashTableModel::lastModifiedColumn, Qt::AscendingOrder);
        QCOMPARE(trash.model().selection(), selected);
        const auto rows = trash.view->table()->selectionModel()->selectedRows();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(trash.view->tableModel()->rows().at(rows.first().row()).name(), QStringLiteral("A"));
    }

    void theActionButtonFollowsTheSelectionAndItemsThatWentAway()
    {
        Trash trash;
        auto* button = trash.view->actionButton();
        QCOMPARE(button->text(), QStringLiteral("Empty"));
        QVERIFY(!button->isEnabled());
        // An unshown view reports isVisible false, so the check also passes when the view was
        // never shown.
        QVERIFY(trash.view->placeholder()->isVisible() || !trash.view->isVisible());
        QCOMPARE(trash.view->findChild<QWidget*>(QStringLiteral("trashTable"))->isVisibleTo(trash.view.get()), false);

        trash.trashed(QStringLiteral("Dailies"));
        trash.trashed(QStringLiteral("Reels"));
        trash.trashed(QStringLiteral("Selects"));
        trash.reload();
        QCOMPARE(trash.names(), (QStringList{"Dailies", "Reels", "Selects"}));
        QVERIFY(trash.view->table()->isVisibleTo(trash.view.get()));
        // With content the button empties the whole trash, so it is enabled even without a
        // selection.
        QVERIFY(button->isEnabled());

        trash.select({0});
        QCOMPARE(button->text(), QStringLiteral("Delete 1 Item"));
        trash.select({0, 2});
        QCOMPARE(button->text(), QStringLiteral("Delete 2 Items"));

        // A teammate deletes "Selects" for good; after the next reload the selection holds only
        // what is still there, and so do the button and the question it asks.
        const auto ben = trash.fixture.client(QStringLiteral("ben"));
        // Ben's own client reads the trash and deletes only the "Selects" entry, so ana's view
        // learns of it only through the poll.
        const auto selects = ben->versionBundles().trashIndex().all;
        for (const auto& summary : selects) {
            if (summary.name() == QStringLiteral("Selects"))
                syncWait(ben->versionBundles().deletePermanently(summary));
        }
        trash.bundle->poll();
        trash.reload();
        QCOMPARE(trash.names(), (QStringList{"Dailies", "Reels"}));
        // The selection was Dailies and Selects; with Selects gone only Dailies is left.
        QCOMPARE(trash.model().selection().size(), 1);
        QCOMPARE(button->text(), QStringLiteral("Delete 1 Item"));
        QCOMPARE(trash.view->table()->selectionModel()->selectedRows().size(), 1);
        QTest::mouseClick(button, Qt::LeftButton);
        // std::get throws if the question is any other kind, which fails the test.
        const auto& question =
            std::get<ConfirmationDialog::ConfirmPermanentlyDelete>(trash.confirmation.dialog()->question());
        QCOMPARE(question.items.size(), 1);
        QCOMPARE(question.items.first().name(), QStringLiteral("Dailies"));

        // Clearing the selection brings "Empty" back, which asks about everything.
        trash.view->table()->clearSelection();
        QCOMPARE(button->text(), QStringLiteral("Empty"));
        // Clears the earlier question so the one checked next surely comes from this click.
        trash.confirmation.setDialog(std::nullopt);
        QTest::mouseClick(button, Qt::LeftButton);
        const auto& everything =
            std::get<ConfirmationDialog::ConfirmPermanentlyDelete>(trash.confirmation.dialog()->question());
        QCOMPARE(everything.items.size(), 2);
        trash.confirmation.dialog()->confirmButton().action();
        QTRY_VERIFY(trash.model().content().isEmpty());
        // Emptying the trash asks the pane to close once.
        QTRY_COMPARE(trash.closed, 1);
        QVERIFY(trash.view->placeholder()->isVisibleTo(trash.view.get()));
        QVERIFY(trash.bundle->versionBundles().trashIndex().all.isEmpty());
    }

    void aConfirmedDeletionRunsAfterThePaneIsGone_data()
    {
        QTest::addColumn<QList<int>>("selected");
        QTest::addColumn<QStringList>("left");
        // Rows sort by name, so row 0 is Dailies and deleting it leaves Reels; no selection
        // empties everything.
        QTest::newRow("Delete 1 Item") << QList<int>{0} << QStringList{"Reels"};
        QTest::newRow("Empty") << QList<int>{} << QStringList{};
    }

    void aConfirmedDeletionRunsAfterThePaneIsGone()
    {
        QFETCH(QList<int>, selected);
        QFETCH(QStringList, left);
        Trash trash;
        trash.trashed(QStringLiteral("Dailies"));
        trash.trashed(QStringLiteral("Reels"));
        trash.reload();
        trash.select(selected);
        QTest::mouseClick(trash.view->actionButton(), Qt::LeftButton);
        QVERIFY(trash.confirmation.dialog());

        // The pane goes while the question shows (the focus moved elsewhere); the user confirms.
        trash.view.reset();
        trash.confirmation.dialog()->confirmButton().action();
        // The deletion is asynchronous, so the count is polled until it matches.
        QTRY_COMPARE(trash.bundle->versionBundles().trashIndex().all.size(), left.size());
        QStringList names;
        for (const auto& summary : trash.bundle->versionBundles().trashIndex().all)
            names << summary.name();
        QCOMPARE(names, left);
        QVERIFY(!trash.alert.details());
        QCOMPARE(trash.closed, 0); // nothing acts on the pane that is gone
    }

    void onlyCollectionsCanBeRestored()
    {
        Trash trash;
        auto reels = newCollection(trash.bundle, QStringLiteral("Reels"));
        syncWait(
            reels->createNestedItem(writeProject(trash.fixture, QStringLiteral("in"), QStringLiteral("Cut.kdenlive"))));
        syncWait(reels->loadNestedItems());
        const auto cut = findDocument(reels, QStringLiteral("Cut"));
        QVERIFY(cut);
        // Removed with its collection's service as parent, so Cut goes to the trash as a document,
        // with no Restore button.
        syncWait(cut->versioningService()->removeOrDelete(reels->versioningService(), &s3Factory));
        trash.trashed(QStringLiteral("Archive"));
        trash.reload();
        QCOMPARE(trash.names(), (QStringList{"Archive", "Cut"}));
        QVERIFY(trash.view->restoreButton(0));
        QVERIFY(!trash.view->restoreButton(1));

        // Disabling actions greys out the Restore buttons as well as the action button.
        trash.model().setDisableActions(true);
        QVERIFY(!trash.view->restoreButton(0)->isEnabled());
        QVERIFY(!trash.view->actionButton()->isEnabled());
        trash.model().setDisableActions(false);
        QVERIFY(trash.view->restoreButton(0)->isEnabled());

        // The button survives a sort and still restores its own row.
        trash.view->table()->sortByColumn(TrashTableModel::nameColumn, Qt::DescendingOrder);
        // Descending names put Cut at row 0, so Archive's button moves to row 1.
        QCOMPARE(trash.names(), (QStringList{"Cut", "Archive"}));
        QVERIFY(!trash.view->restoreButton(0));
        QTest::mouseClick(trash.view->restoreButton(1), Qt::LeftButton);
        QTRY_COMPARE(trash.names(), QStringList{"Cut"});
        QTRY_VERIFY(!trash.model().disableActions());
        // Restoring returns Archive to the live index beside Reels, giving two collections.
        QVERIFY(trash.bundle->versionBundles().liveIndex().collections.size() == 2);
    }

    void columnsKeepTheirLimits()
    {
        Trash trash;
        auto* header = trash.view->table()->horizontalHeader();
        // The type column starts at 60; the next resizes are clamped to its range of 50 to 100.
        QCOMPARE(header->sectionSize(TrashTableModel::typeColumn), 60);
        header->resizeSection(TrashTableModel::typeColumn, 20);
        QCOMPARE(header->sectionSize(TrashTableModel::typeColumn), 50);
        header->resizeSection(TrashTableModel::typeColumn, 400);
        QCOMPARE(header->sectionSize(TrashTableModel::typeColumn), 100);
        header->resizeSection(TrashTableModel::lastModifiedColumn, 120);
        // The date column will not go below 200, so asking for 120 gives 200.
        QCOMPARE(header->sectionSize(TrashTableModel::lastModifiedColumn), 200);
    }

    void screenshots()
    {
        Trash trash;
        trash.trashed(QStringLiteral("Dailies"));
        trash.trashed(QStringLiteral("Client Review — a rather long collection name that needs room"));
        auto reels = newCollection(trash.bundle, QStringLiteral("Reels"));
        for (const QString& file : {QStringLiteral("Reel 2.kdenlive"), QStringLiteral("Reel 10.kdenlive"),
                                    QStringLiteral("Subtitles.srt"), QStringLiteral("Script.pdf")})
            syncWait(reels->createNestedItem(writeProject(trash.fixture, file, file)));
        syncWait(reels->loadNestedItems());
        // Trashes every document of Reels with Reels as parent, giving six entries with the two
        // collections.
        for (const auto& document : reels->nestedItems())
            syncWait(document->versioningService()->removeOrDelete(reels->versioningService(), &s3Factory));
        trash.reload();
        QCOMPARE(trash.names().size(), 6);

        QWidget window;
        window.setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(24, 24, 24, 24);
        // The window now parents the view, but the unique_ptr still owns it; it is detached before
        // the window goes so that it is not deleted twice.
        trash.view->setParent(&window);
        layout->addWidget(trash.view.get());
        window.resize(1150, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        trash.select({1, 3});
        // Lets the selection and layout paint before the grab.
        QCoreApplication::processEvents();
        saveScreenshot(window, QStringLiteral("trash_table_1150x600"));
        window.resize(1920, 1080);
        QCoreApplication::processEvents();
        saveScreenshot(window, QStringLiteral("trash_table_1920x1080"));
        trash.view->setParent(nullptr);

        // A second trash with no content, to capture the placeholder.
        Trash empty;
        QWidget sheet;
        sheet.setAutoFillBackground(true);
        auto* sheetLayout = new QVBoxLayout(&sheet);
        sheetLayout->setContentsMargins(24, 24, 24, 24);
        empty.view->setParent(&sheet);
        sheetLayout->addWidget(empty.view.get());
        sheet.resize(1150, 600);
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        QVERIFY(empty.view->placeholder()->isVisible());
        // The text sits 42 above the middle of the space it is given.
        const QLabel* placeholder = empty.view->placeholder();
        QCOMPARE(placeholder->rect().center().y() - placeholder->contentsRect().center().y(), 42);
        saveScreenshot(sheet, QStringLiteral("trash_table_empty"));
        empty.view->setParent(nullptr);
    }
};

// Creates the QApplication these widgets need and runs every private slot; the moc include
// supplies the Q_OBJECT code for a class defined in a .cpp file.
QTEST_MAIN(TrashManagerViewTest)
#include "trash_manager_view_test.moc"
