// The add-existing sheet over a real team bundle: how candidates are grouped and ordered, the
// filter, the limit, the trash, a failing read, and adding several items.

#include "actions/add_existing_version_bundle.h"
#include "actions/alert_models.h"
#include "actions/toolbar_progress.h"
#include "design/dark_theme.h"
#include "design/screenshots.h"
#include "engine/bundle/version_bundles.h"
#include "engine/engine_errors.h"
#include "model/collections.h"
#include "model/strings.h"
#include "model/support/item_test_support.h"
#include "packages/components/in_progress_view.h"
#include "views/detail/add_existing_filter_model.h"
#include "views/detail/add_existing_version_bundle_view.h"
#include "views/detail/placeholder_text.h"
#include "views/detail/version_bundle_header_view.h"
#include "views/presenters/dialog_presenter.h"
#include "views/presenters/sheet_dialog.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace vantrel;
using namespace vantrel::testing;

namespace {

using Summary = VersionBundle::Summary;

// Qt Test cases that drive AddExistingVersionBundleView over a team bundle with two collections of
// Kdenlive projects and an empty "Target" collection. Each test builds a fresh Bundle, opens the
// sheet either directly or through DialogPresenter and SheetModel, and waits until the model stops
// loading. It then checks rows through the filter model, which mixes heading rows with candidates.
// The rows, select and menuAction helpers address rows and menu entries by their text rather than
// their position. handMade makes placeholder summaries with a fresh id, so two with the same name
// stay distinct; setItems lists them without touching the team bundle.
Summary handMade(const char* name, DocumentType type = DocumentType::kdenliveProject())
{
    VersionBundle::Info info;
    info.id = IdFor<VersionBundle>::make();
    info.name = QString::fromUtf8(name);
    info.documentType = std::move(type);
    return Summary::placeholder(info);
}

// The group string is used for the id, the name and the single member, with ".type" added, and it
// is also passed as the last field; groupsOrdersAndFilters shows it becoming the heading, for
// example "# Art".
DocumentType customType(const char* group)
{
    const QString id = QString::fromUtf8(group) + QStringLiteral(".type");
    return DocumentType::custom(DocumentType::Custom{id, id, {id}, false, QString::fromUtf8(group)});
}

// Collections "Alpha" (documents "Intro" and "Alpha"), "Beta Reel" ("Alphabet" and "Outro") and
// the empty "Target".
struct Bundle {
    // The members are initialised in declaration order, so the fixture must come before team and
    // team before the collections made from it.
    TeamFixture fixture;
    std::shared_ptr<TeamBundle> team = fixture.client(QStringLiteral("ana"));
    std::shared_ptr<Collection> alpha = newCollection(team, QStringLiteral("Alpha"));
    std::shared_ptr<Collection> beta = newCollection(team, QStringLiteral("Beta Reel"));
    std::shared_ptr<Collection> target = newCollection(team, QStringLiteral("Target"));
    // Read by the index callback that picker installs, and set by trashModeAndAFailingRead to make
    // the next trash read throw.
    std::atomic_bool failTrash = false;
    AlertModel alert;
    ToolbarProgressIndicator progress;

    Bundle()
    {
        // syncWait blocks on each creation, so the constructor returns only once all four projects
        // exist; each title also names its file, as in "Intro.kdenlive".
        for (const auto& [collection, name] :
             {std::pair{alpha, "Intro"}, {alpha, "Alpha"}, {beta, "Alphabet"}, {beta, "Outro"}}) {
            const QString title = QString::fromUtf8(name);
            syncWait(collection->createNestedItem(writeProject(fixture, title, title + QStringLiteral(".kdenlive"))));
        }
    }

    // The callback captures this for failTrash, so the Bundle must outlive every picker it hands
    // out; live reads never throw, and only a trash read can fail, with VersioningError
    // itemNotFound.
    std::shared_ptr<AddExistingVersionBundle> picker(AddExistingVersionBundle::AcceptanceCriteria criteria = {})
    {
        auto team = this->team;
        auto index = [this, team](IndexingOptions options) {
            if (!isTrashMode(options))
                return team->versionBundles().liveIndex();
            if (failTrash)
                throw VersioningError(VersioningError::Case::itemNotFound, QStringLiteral("trash"));
            return team->versionBundles().trashIndex();
        };
        return std::make_shared<AddExistingVersionBundle>(target, index, &VersionBundlesIndex::documents,
                                                          std::move(criteria));
    }
};

// The list's rows: headings as "# title", candidates by name.
QStringList rows(const AddExistingVersionBundleView& sheet)
{
    // The "# " prefix separates a heading from a candidate with the same text, so one flat list
    // can assert both grouping and order.
    QStringList result;
    const AddExistingFilterModel& model = *sheet.filterModel();
    for (int row = 0; row < model.rowCount(); ++row) {
        const QString text = model.index(row, 0).data().toString();
        result << (model.isHeader(row) ? QStringLiteral("# ") + text : text);
    }
    return result;
}

// Headings are skipped even when their text matches, and unknown names are ignored; ClearAndSelect
// replaces the shown selection in a single step.
void select(AddExistingVersionBundleView& sheet, const QStringList& names)
{
    QItemSelection selection;
    const AddExistingFilterModel& model = *sheet.filterModel();
    for (int row = 0; row < model.rowCount(); ++row) {
        if (names.contains(model.index(row, 0).data().toString()) && !model.isHeader(row))
            selection.select(model.index(row, 0), model.index(row, 0));
    }
    sheet.list()->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

// Returns nullptr when no entry has that title; callers trigger the result directly, so a wrong
// title fails by crashing.
QAction* menuAction(AddExistingVersionBundleView& sheet, const QString& title)
{
    for (QAction* action : sheet.optionsButton()->menu()->actions()) {
        if (action->text() == title)
            return action;
    }
    return nullptr;
}

} // namespace

class AddExistingVersionBundleViewTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Applied once before every case, so the saved screenshots use the dark theme.
    void initTestCase() { design::applyDarkTheme(*qApp); }

    void groupsOrdersAndFilters()
    {
        Bundle bundle;
        AddExistingVersionBundleView sheet(bundle.picker(), &bundle.alert, &bundle.progress);
        sheet.show();
        // Loading is asynchronous, so QTRY_VERIFY polls until the first read of the live index
        // finishes.
        QTRY_VERIFY(!sheet.model()->loading());
        QCOMPARE(sheet.addButton()->text(), Strings::addToCollectionActionTitle());
        const QString projects = QStringLiteral("# ") + DocumentTypeCategory::projects().title();
        // Ascending order is the default, and projects from both collections merge under one
        // heading.
        QCOMPARE(rows(sheet), (QStringList{projects, "Alpha", "Alphabet", "Intro", "Outro"}));
        // Headings cannot be selected.
        QCOMPARE(sheet.filterModel()->flags(sheet.filterModel()->index(0, 0)), Qt::NoItemFlags);

        // Custom groups first, by their names; equal names keep their order; the direction applies.
        const Summary first = handMade("same");
        const Summary second = handMade("same");
        sheet.model()->setItems({handMade("beta"), first, handMade("x", customType("Zed")), second,
                                 handMade("y", customType("Art")), handMade("alpha")});
        menuAction(sheet, Strings::descendingTitle())->trigger();
        // Custom groups come before the project group and sort by name ascending even in
        // descending mode; descending applies to the candidates inside each group.
        QCOMPARE(rows(sheet), (QStringList{"# Art", "y", "# Zed", "x", projects, "same", "same", "beta", "alpha"}));
        // Rows 5 and 6 are the two "same" entries; first was inserted before second and stays
        // ahead of it, so the sort is stable.
        QCOMPARE(sheet.filterModel()->summary(5)->id(), first.id());
        QCOMPARE(sheet.filterModel()->summary(6)->id(), second.id());
        // The spinner stands in for the list while loading, even with candidates listed.
        sheet.model()->setLoading(true);
        QVERIFY(sheet.spinner()->isVisible() && !sheet.list()->isVisible());

        // Typing filters: both names match, then the own name only, then a container's name only.
        sheet.reload();
        // Reload replaces the injected items with the real bundle contents before the filter is
        // tested.
        QTRY_VERIFY(!sheet.model()->loading());
        QTest::keyClicks(sheet.filterField(), QStringLiteral("alpha"));
        // "Intro" matches only because its collection is "Alpha"; "Outro" sits in "Beta Reel" and
        // drops out.
        QCOMPARE(rows(sheet), (QStringList{projects, "Alpha", "Alphabet", "Intro"}));
        // keyClicks appends, so the filter becomes "alphazz", which nothing matches.
        QTest::keyClicks(sheet.filterField(), QStringLiteral("zz"));
        QVERIFY(sheet.filterModel()->rowCount() == 0 && sheet.emptyPlaceholder()->isVisible());
        QCOMPARE(sheet.emptyPlaceholder()->string(), Strings::nothingFound());
    }

    void filteringHidesRowsAndKeepsTheSelection()
    {
        Bundle bundle;
        AddExistingVersionBundleView sheet(bundle.picker(), &bundle.alert, &bundle.progress);
        // The size is fixed so that visualRect heights and the click position later in the test
        // are reproducible.
        sheet.resize(1150, 600);
        sheet.show();
        QTRY_VERIFY(!sheet.model()->loading());
        const QString projects = QStringLiteral("# ") + DocumentTypeCategory::projects().title();
        sheet.model()->setItems(
            {handMade("Alpha"), handMade("Outro"), handMade("Yarn", customType("Art")), handMade("Intro")});
        QCOMPARE(rows(sheet), (QStringList{"# Art", "Yarn", projects, "Alpha", "Intro", "Outro"}));
        const auto headerHeight = [&](int row) {
            return sheet.list()->visualRect(sheet.filterModel()->index(row, 0)).height();
        };
        const int firstHeader = headerHeight(0);
        // Row 2 is the projects heading; a heading below another group gets more top spacing than
        // the first heading.
        QVERIFY(headerHeight(2) > firstHeader);
        select(sheet, {"Yarn", "Outro"});
        const QSet<Summary> chosen = sheet.model()->selection();
        QCOMPARE(chosen.size(), 2);

        // Keystrokes paint the same rows again: no widget is made for a row.
        const auto childCount = [&] { return sheet.list()->viewport()->findChildren<QWidget*>().size(); };
        const qsizetype children = childCount();
        // "tro" matches Intro and Outro only, so Yarn is hidden and the Art heading goes with it.
        QTest::keyClicks(sheet.filterField(), QStringLiteral("tro"));
        QCOMPARE(childCount(), children);
        for (int row = 0; row < sheet.filterModel()->rowCount(); ++row)
            QVERIFY(!sheet.list()->indexWidget(sheet.filterModel()->index(row, 0)));

        // A group without a match loses its heading, and the first one shown gets the first one's
        // spacing; hidden choices stay chosen and come back selected.
        QCOMPARE(rows(sheet), (QStringList{projects, "Intro", "Outro"}));
        QCOMPARE(headerHeight(0), firstHeader);
        QCOMPARE(sheet.model()->selection(), chosen);
        // Only Outro is visible, so the view selects one row while the model and the header still
        // count Yarn.
        QCOMPARE(sheet.list()->selectionModel()->selectedRows().size(), 1);
        QCOMPARE(sheet.selectionHeader()->selection().size(), 2);
        // A click on a shown row replaces the shown part of the selection only.
        const QRect intro = sheet.list()->visualRect(sheet.filterModel()->index(1, 0));
        // Row 1 is Intro; the click drops Outro, selects Intro and leaves the hidden Yarn chosen,
        // so the count stays 2.
        QTest::mouseClick(sheet.list()->viewport(), Qt::LeftButton, {}, intro.center());
        QCOMPARE(sheet.model()->selection().size(), 2);
        QVERIFY(sheet.model()->selection().contains(*sheet.filterModel()->summary(1)));
        // The keyboard walks the candidates past the headings.
        sheet.filterField()->clear();
        // With the filter cleared, Yarn and Intro show as selected again.
        QCOMPARE(rows(sheet).size(), 6);
        QCOMPARE(sheet.list()->selectionModel()->selectedRows().size(), 2);
        sheet.list()->setFocus();
        sheet.list()->setCurrentIndex(sheet.filterModel()->index(1, 0));
        QTest::keyClick(sheet.list(), Qt::Key_Down);
        // Down from Yarn at row 1 skips the projects heading at row 2 and lands on Alpha at row 3.
        QCOMPARE(sheet.list()->currentIndex().row(), 3);
        QTest::keyClick(sheet.list(), Qt::Key_Down, Qt::ShiftModifier);
        QCOMPARE(sheet.model()->selection().size(), 2);
        QVERIFY(!sheet.filterModel()->isHeader(sheet.list()->currentIndex().row()));
    }

    void optionsMenuShowsItsTitleWhole()
    {
        Bundle bundle;
        AddExistingVersionBundleView sheet(bundle.picker(), &bundle.alert, &bundle.progress);
        sheet.show();
        QMenu* menu = sheet.optionsButton()->menu();
        const QString title = Strings::alphabeticalSortingTitle();
        // The menu pops up just below the button, and QTRY_VERIFY waits until it is shown before
        // it is measured.
        menu->popup(sheet.optionsButton()->mapToGlobal(QPoint(0, sheet.optionsButton()->height())));
        QTRY_VERIFY(menu->isVisible());
        // The style insets a section's title by 5 pixels on each side.
        QVERIFY(menu->actionGeometry(menuAction(sheet, title)).width()
                >= menu->fontMetrics().horizontalAdvance(title) + 2 * 5);
        QVERIFY(saveScreenshot(*menu, QStringLiteral("add_existing_options_menu")));
        menu->hide();
    }

    void addIsOffWithoutSelectionAndAtTheLimit()
    {
        Bundle bundle;
        // With this criterion one Kdenlive project is accepted and two are over the limit, as the
        // checks below show.
        AddExistingVersionBundleView sheet(bundle.picker({{DocumentType::kdenliveProject(), {2, 1}}}), &bundle.alert,
                                           &bundle.progress);
        sheet.show();
        QTRY_VERIFY(!sheet.model()->loading());
        QVERIFY(!sheet.addButton()->isEnabled());
        QVERIFY(!sheet.limitLabel()->isVisible());

        select(sheet, {"Intro"});
        QVERIFY(sheet.addButton()->isEnabled());
        QCOMPARE(sheet.usedInTitle()->text(), Strings::usedInTitle());

        select(sheet, {"Intro", "Outro"});
        QVERIFY(!sheet.addButton()->isEnabled());
        QVERIFY(sheet.limitLabel()->isVisible());
        QVERIFY(sheet.limitLabel()->text().contains(DocumentType::kdenliveProject().description()));
        // Return does not add either.
        QTest::keyClick(&sheet, Qt::Key_Return);
        // Return goes through the same gate as the button, so the progress indicator never becomes
        // busy.
        QVERIFY(!bundle.progress.state().isBusy());
    }

    void trashModeAndAFailingRead()
    {
        Bundle bundle;
        AddExistingVersionBundleView sheet(bundle.picker(), &bundle.alert, &bundle.progress);
        sheet.show();
        QTRY_VERIFY(!sheet.model()->loading());

        // The trash lists its own candidates, nothing selected, under trash headings.
        select(sheet, {"Intro"});
        // Switching to the trash clears the live selection, so nothing chosen in one index carries
        // over to the other.
        menuAction(sheet, Strings::showTrashActionTitle())->trigger();
        QTRY_VERIFY(!sheet.model()->loading());
        QVERIFY(sheet.model()->selection().isEmpty());
        QCOMPARE(sheet.emptyPlaceholder()->string(), Strings::emptyTitle());
        for (const QString& row : rows(sheet))
            QVERIFY(!row.startsWith(QStringLiteral("# ")) || row.endsWith(sheet.model()->titleSuffix()));

        // A trash that cannot be read lists nothing at all: no live item under a trash heading.
        menuAction(sheet, Strings::showAllActionTitle())->trigger();
        // Going back to the live list first gives the later failure a non-empty list and a
        // selection to discard.
        QTRY_VERIFY(sheet.filterModel()->rowCount() > 0);
        select(sheet, {"Intro"});
        bundle.failTrash = true;
        menuAction(sheet, Strings::showTrashActionTitle())->trigger();
        // The thrown error reaches the alert model, and the test waits for that before checking
        // that the list and the selection were emptied.
        QTRY_VERIFY(bundle.alert.details().has_value());
        QVERIFY(!sheet.model()->loading());
        QCOMPARE(sheet.filterModel()->rowCount(), 0);
        QVERIFY(sheet.model()->selection().isEmpty());
        QVERIFY(!sheet.addButton()->isEnabled());
    }

    void addsTheSelectionInDisplayOrder()
    {
        Bundle bundle;
        QWidget window;
        window.resize(1150, 600);
        window.show();
        SheetModel sheets;
        // The presenter opens a dialog whenever the sheet model changes, and that dialog hosts the
        // view.
        DialogPresenter presenter(&sheets, &SheetModel::sheetChanged, [&] {
            return openSheetDialog(&sheets, &window, QIcon(), &bundle.alert, &bundle.progress);
        });
        sheets.setSheet(SheetModel::AddExisting{bundle.picker()});
        QPointer<QDialog> dialog = presenter.dialog();
        QVERIFY(dialog);
        auto* sheet = dialog->findChild<AddExistingVersionBundleView*>();
        QTRY_VERIFY(!sheet->model()->loading());
        const auto picker = sheet->model();
        // Descending mode makes the display order Outro, Intro, Alpha, which differs from the
        // order of selection.
        menuAction(*sheet, Strings::descendingTitle())->trigger();
        select(*sheet, {"Outro", "Alpha", "Intro"});
        for (const QSize size :
             {QSize(AddExistingVersionBundleView::minimumWidth, AddExistingVersionBundleView::minimumHeight),
              QSize(1150, 600), QSize(1920, 1080)}) {
            dialog->resize(size);
            // qWait(0) processes pending events so the layout settles before each screenshot is
            // taken.
            QTest::qWait(0);
            QVERIFY(saveScreenshot(*dialog, QStringLiteral("add_existing_sheet_%1").arg(size.width())));
        }

        QStringList added;
        // The collection outlives this test while a reload of it is still under way.
        QObject context;
        QObject::connect(bundle.target.get(), &Collection::nestedItemsChanged, &context, [&] {
            // Only names not seen before are recorded, so added shows the order in which items
            // arrived across repeated change signals.
            for (const auto& item : bundle.target->nestedItems())
                if (!added.contains(item->name()))
                    added << item->name();
        });
        QTest::mouseClick(sheet->addButton(), Qt::LeftButton);
        // The sheet closes as soon as Add is clicked, before the adds finish; the test then waits
        // for the dialog to go and for progress to end.
        QVERIFY(!sheets.sheet());
        QTRY_VERIFY(!dialog);
        QTRY_VERIFY(!bundle.progress.state().isBusy());
        QVERIFY(!bundle.alert.details());
        QCOMPARE(added, (QStringList{"Outro", "Intro", "Alpha"}));
    }

    void aFailedAddLeavesALaterSheetOpen()
    {
        Bundle bundle;
        QWidget window;
        window.show();
        SheetModel sheets;
        DialogPresenter presenter(&sheets, &SheetModel::sheetChanged, [&] {
            return openSheetDialog(&sheets, &window, QIcon(), &bundle.alert, &bundle.progress);
        });
        sheets.setSheet(SheetModel::AddExisting{bundle.picker()});
        auto* sheet = presenter.dialog()->findChild<AddExistingVersionBundleView*>();
        QTRY_VERIFY(!sheet->model()->loading());
        // A bundle the team bundle does not hold cannot be added.
        sheet->model()->setItems({handMade("Ghost")});
        select(*sheet, {"Ghost"});
        // The sheet is dismissed straight away; the failure is reported later through the alert
        // model.
        sheet->add();
        QVERIFY(!sheets.sheet());

        // A second sheet opens while the failed add is still settling; the checks below show the
        // late failure does not close it.
        sheets.setSheet(SheetModel::CreateNewCollection{[](QString) {}});
        QPointer<QDialog> naming = presenter.dialog();
        QTRY_VERIFY(bundle.alert.details().has_value());
        QTRY_VERIFY(!bundle.progress.state().isBusy());
        QVERIFY(naming && naming->isVisible());
        QVERIFY(sheets.sheet().has_value());
    }
};

// QTEST_MAIN supplies main and the QApplication; the moc include is needed because the Q_OBJECT
// class is declared in this source file.
QTEST_MAIN(AddExistingVersionBundleViewTest)
#include "add_existing_version_bundle_view_test.moc"
