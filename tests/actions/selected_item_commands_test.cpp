// The operations on the selected item, over real team bundles, with a window that records what
// they ask of it.

#include "actions/alert_models.h"
#include "actions/selected_item_commands.h"
#include "engine/bundle/team_bundle.h"
#include "engine/bundle/version_bundles.h"
#include "model/strings.h"
#include "model/support/item_test_support.h"
#include "model/text_format.h"

#include <QTest>

#include <limits>

using namespace vantrel;
using namespace vantrel::testing;

namespace {

// A bundle whose creative application is what the test says.
class ApplicationService final : public VersioningService {
public:
    // Copies the real service's type, id, document type and team bundle, so the wrapped document
    // addresses the same bundle as the imported one and only the reported application differs.
    ApplicationService(const VersioningService& real, DocumentApplication application)
        : VersioningService(real.type(), real.id(), real.documentType(), real.teamBundle()),
          m_application(std::move(application))
    {
    }
    // The S3Factory argument is ignored, so every call yields the application given at
    // construction, whatever storage the caller passes.
    QCoro::Task<DocumentApplication> documentApplication(S3Factory) override
    {
        // A copy: the task takes what it returns.
        DocumentApplication application = m_application;
        co_return application;
    }

private:
    // Held by value and never changed after construction.
    DocumentApplication m_application;
};

DocumentApplication installedApplication(const DocumentType& type, const QString& writer, const QString& installed)
{
    auto application = DocumentApplication::empty(type);
    application.writerVersion = writer;
    application.installed = InstalledApplication{QStringLiteral("Kdenlive"), installed, QStringLiteral("kdenlive")};
    return application;
}

// Stands in for the application window: each request from the commands becomes a string in `seen`,
// while the last confirmation, sheet and file-picker handler are kept so the test can answer them
// later.
struct Window {
    TeamFixture fixture;
    // Members initialize in declaration order, so `fixture` must precede `team`, and `team` must
    // precede `reels`, which is built from it.
    std::shared_ptr<TeamBundle> team = fixture.client(QStringLiteral("ana"));
    QStringList seen;
    std::optional<ConfirmationDialog> confirmation;
    std::optional<SheetModel::Sheet> sheet;
    std::function<void(const QUrl&)> selected;

    // The callbacks that return completedTask finish at once, so the only effects a test observes
    // are the strings, dialogs and sheets recorded here.
    ItemActions actions{
        [this](const QUrl& url) {
            // The full local path is recorded; withoutPaths later reduces it to "open" where the
            // path is not fixed.
            seen << QStringLiteral("open ") + url.toLocalFile();
            return completedTask();
        },
        [this](const QStringList&, std::function<void(const QUrl&)> handler) { selected = std::move(handler); },
        [this](SheetModel::Sheet shown) { sheet = std::move(shown); },
        [this](ToolbarProgressIndicator::State state) {
            // A busy state records its text, e.g. "busy Open Cut"; `until` usually waits for the
            // "idle" that closes an operation.
            seen << (state.isBusy() ? QStringLiteral("busy ") + state.text() : QStringLiteral("idle"));
        },
        [this](ConfirmationDialog dialog) { confirmation = std::move(dialog); },
        [this](const Error& error) { seen << QStringLiteral("alert ") + AlertDetails::fromError(error).message; },
        [this](ContentViewFocus) { seen << QStringLiteral("focus"); },
        [](QString) { return completedTask(); },
        [](std::shared_ptr<Collection>) { return completedTask(); },
        [this](IndexingOptions) { return team->versionBundles().liveIndex(); },
        [](IdFor<VersionBundle>) -> QCoro::Task<QUrl> { co_return QUrl(); }};

    // The collection that imports, libraries and pickers in these tests work in.
    std::shared_ptr<Collection> reels = newCollection(team, QStringLiteral("Reels"));

    // Writes the file into the fixture, nests it in `reels`, then looks it up by its base name, so
    // "Cut.kdenlive" is found as "Cut".
    std::shared_ptr<Document> import(const QString& fileName, const QByteArray& content = "first")
    {
        // Blocking until the nesting finishes ensures findDocument can already see the new item.
        syncWait(reels->createNestedItem(writeProject(fixture, fileName, fileName, content)));
        return findDocument(reels, QFileInfo(fileName).completeBaseName());
    }
    // A document of `reels` whose application is `application`.
    std::shared_ptr<Document> withApplication(const std::shared_ptr<Document>& document,
                                              const DocumentApplication& application)
    {
        // A separate Document over the same bundle id, leaving `document` unchanged, so one import
        // can yield several documents with different applications.
        auto service = std::make_shared<ApplicationService>(*document->versioningService(), application);
        auto result = Document::create(service, reels->id());
        // Awaited so the new document's state is loaded before the test queries it.
        syncWait(result->updateState());
        return result;
    }
    // Waits up to 10 seconds until `last` has appeared at least `times` times and is the latest
    // entry; on timeout it only warns, so the caller's comparison then fails showing what was
    // recorded.
    QStringList until(const QString& last, int times = 1)
    {
        if (!QTest::qWaitFor([&] { return seen.count(last) >= times && seen.last() == last; }, 10000))
            qWarning() << "still waiting for" << last << "after" << seen;
        // The extra 50 ms lets any entries that arrive after `last` land in this batch, where a
        // comparison would show them.
        QTest::qWait(50);
        // Returns the batch and empties `seen`, so each call reports only what happened since the
        // previous one.
        return std::exchange(seen, {});
    }
};

// Takes the list by value and turns every "open <path>" entry into plain "open", since the opened
// file's location is not known to the test.
QStringList withoutPaths(QStringList seen)
{
    for (QString& entry : seen) {
        if (entry.startsWith(QStringLiteral("open ")))
            entry = QStringLiteral("open");
    }
    return seen;
}

// Counts the items carrying `id`; a library listed twice after a reload would give 2 instead of 1.
template<typename Item>
int countOf(const QList<std::shared_ptr<Item>>& items, const IdFor<VersionBundle>& id)
{
    return int(std::count_if(items.begin(), items.end(), [&](const auto& item) { return item->id() == id; }));
}

} // namespace

class SelectedItemCommandsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each reason that blocks check-out is switched on alone and checked: no installed
    // application, an initiating document, and a lock held by another client.
    void theOpenConditionInItsOrder()
    {
        Window window;
        const auto plain = window.import(QStringLiteral("Cut.kdenlive"));
        QVERIFY(SelectedItemCommands::isCheckOutBlocked(*plain)); // nothing installed opens it

        const auto cut = window.withApplication(
            plain, installedApplication(plain->documentType(), QStringLiteral("24.02"), QStringLiteral("24.02")));
        QVERIFY(!SelectedItemCommands::isCheckOutBlocked(*cut));
        // Cleared again so the lock case below is the only reason left.
        cut->setIsInitiating(true);
        QVERIFY(SelectedItemCommands::isCheckOutBlocked(*cut));
        cut->setIsInitiating(false);

        // Somebody else holds the lock: the bundle refuses a check-out.
        const auto ben = window.fixture.client(QStringLiteral("ben"));
        // Ben checks the same bundle out through his own client; ana's team only learns of the
        // lock after the poll below.
        syncWait(openAs(ben, VersioningServiceType::document, cut->id())->checkOut({}, {}, &s3Factory));
        window.team->poll();
        QVERIFY(!cut->versioningService()->canCheckout());
        QVERIFY(SelectedItemCommands::isCheckOutBlocked(*cut));
    }

    void checkOutAsksFirstWhenOpeningWouldUpgrade()
    {
        Window window;
        const auto plain = window.import(QStringLiteral("Cut.kdenlive"));
        const auto& action = window.actions.checkOut();

        // The same version installed: checked out at once, one progress, idle at the end.
        const auto same = window.withApplication(
            plain, installedApplication(plain->documentType(), QStringLiteral("24.02"), QStringLiteral("24.02")));
        // With matching versions no question is asked and the check-out runs straight away.
        SelectedItemCommands::checkOut(same, action);
        // The expected list holds a single busy entry, so this call starts no second operation.
        SelectedItemCommands::checkOut(same, action); // a second click while the first runs is left alone
        QCOMPARE(withoutPaths(window.until(QStringLiteral("idle"))),
                 (QStringList{QStringLiteral("busy Open Cut"), QStringLiteral("open"), QStringLiteral("focus"),
                              QStringLiteral("idle")}));
        QVERIFY(same->isCheckedOut());
        // Released so the next document over the same bundle can be checked out.
        syncWait(same->cancelCheckout());

        // A newer version installed: the question comes first and nothing else happens.
        auto newer = window.withApplication(
            plain, installedApplication(plain->documentType(), QStringLiteral("23.08"), QStringLiteral("24.02")));
        // The update question is expected here, before any progress is reported.
        SelectedItemCommands::checkOut(newer, action);
        QTest::qWait(50);
        // No progress, open or focus entry: the check-out has not started.
        QVERIFY(window.seen.isEmpty());
        QVERIFY(window.confirmation);
        QVERIFY(std::holds_alternative<ConfirmationDialog::ConfirmItemUpdate>(window.confirmation->question()));
        QVERIFY(!newer->isCheckedOut());

        // Continue checks it out.
        window.confirmation->confirmButton().action();
        QCOMPARE(withoutPaths(window.until(QStringLiteral("idle"))),
                 (QStringList{QStringLiteral("busy Open Cut"), QStringLiteral("open"), QStringLiteral("focus"),
                              QStringLiteral("idle")}));
        QVERIFY(newer->isCheckedOut());
        syncWait(newer->cancelCheckout());

        // A document gone by the time the user answers: nothing at all.
        window.confirmation.reset();
        // Asked again so a fresh update callback can be taken from the question.
        SelectedItemCommands::checkOut(newer, action);
        QVERIFY(window.confirmation);
        auto update = std::get<ConfirmationDialog::ConfirmItemUpdate>(window.confirmation->question()).update;
        window.confirmation.reset();
        // The dialog and the test's reference to the document are both released before the answer;
        // nothing is expected to be recorded after update() runs.
        newer.reset();
        update();
        QTest::qWait(100);
        QVERIFY(window.seen.isEmpty());
    }

    // A copy of the current version opens; a copy of an unknown version reports the copy-error
    // text between its busy and idle entries.
    void aTemporaryCopyFailsWithItsOwnText()
    {
        Window window;
        const auto cut = window.import(QStringLiteral("Cut.kdenlive"));
        SelectedItemCommands::openCopy(cut, std::nullopt, window.actions.openCopy());
        QCOMPARE(withoutPaths(window.until(QStringLiteral("idle"))),
                 (QStringList{QStringLiteral("busy Opening Cut"), QStringLiteral("open"), QStringLiteral("idle")}));

        // A freshly made id that is not among Cut's versions; no open is expected, so paths need
        // no stripping.
        SelectedItemCommands::openCopy(cut, IdFor<Versions>::make(), window.actions.openCopy());
        QCOMPARE(window.until(QStringLiteral("idle")),
                 (QStringList{QStringLiteral("busy Opening Cut"), QStringLiteral("alert ") + Strings::createCopyError(),
                              QStringLiteral("idle")}));
    }

    void newLibrariesAndEventsAreListedOnceAndSorted()
    {
        Window window;
        window.import(QStringLiteral("Middle.kdenlive"));
        // Library progress uses the type's short description, while event progress below uses the
        // long one.
        const QString libraryShort = DocumentType::library().shortDescription();

        SelectedItemCommands::askNewLibrary(window.reels, window.actions.newFinalCutLibrary());
        QVERIFY(window.sheet && std::holds_alternative<SheetModel::NewFinalCutLibrary>(*window.sheet));
        // Answering the sheet creates the library; "Aardvark" sorts before the imported "Middle".
        std::get<SheetModel::NewFinalCutLibrary>(*window.sheet).create(QStringLiteral("Aardvark"));
        QCOMPARE(window.until(QStringLiteral("idle")),
                 (QStringList{formatText(QStringLiteral("busy ") + Strings::creatingLibraryProgress(),
                                         {libraryShort, QStringLiteral("Aardvark")}),
                              QStringLiteral("idle")}));
        QCOMPARE(namesOf(window.reels->nestedItems()),
                 (QStringList{QStringLiteral("Aardvark"), QStringLiteral("Middle")}));
        // First because nested items are listed sorted by name.
        const auto library = window.reels->nestedItems().first();
        QCOMPARE(library->documentType(), DocumentType::library());

        // The change publisher reloads the list too; the library stays listed once.
        window.team->poll();
        syncWait(window.reels->loadNestedItems());
        QTest::qWait(50);
        QCOMPARE(countOf(window.reels->nestedItems(), library->id()), 1);

        // Events of the library, sorted by name, with the long description in the progress.
        SelectedItemCommands::newEvent(QStringLiteral("Day 2"), window.actions.newFinalCutEvent(), library);
        window.until(QStringLiteral("idle"));
        SelectedItemCommands::askNewEvent(library, window.actions.newFinalCutEvent());
        std::get<SheetModel::NewFinalCutEvent>(*window.sheet).create(QStringLiteral("Day 1"));
        QCOMPARE(window.until(QStringLiteral("idle")),
                 (QStringList{formatText(QStringLiteral("busy ") + Strings::creatingLibraryProgress(),
                                         {DocumentType::event().description(), QStringLiteral("Day 1")}),
                              QStringLiteral("idle")}));
        QCOMPARE(namesOf(library->nestedItems()), (QStringList{QStringLiteral("Day 1"), QStringLiteral("Day 2")}));
        QCOMPARE(library->versioningService()->visibleActiveContainers().size(), 1);

        // A sheet answered after its container is gone does nothing.
        auto other = newCollection(window.team, QStringLiteral("Other"));
        SelectedItemCommands::askNewLibrary(other, window.actions.newFinalCutLibrary());
        other.reset();
        std::get<SheetModel::NewFinalCutLibrary>(*window.sheet).create(QStringLiteral("Lost"));
        QTest::qWait(100);
        QVERIFY(window.seen.isEmpty());
    }

    void aLibraryThatCannotBeNestedGoesToTheTrash()
    {
        Window window;
        window.import(QStringLiteral("Cut.kdenlive"));
        const auto before = namesOf(window.reels->nestedItems());
        // The collection went to the trash meanwhile: nesting in it is refused.
        syncWait(window.reels->versioningService()->removeOrDelete(nullptr, &s3Factory));

        SelectedItemCommands::newLibrary(QStringLiteral("Stray"), window.actions.newFinalCutLibrary(), window.reels);
        // Four entries are expected: busy, idle, an alert and a second idle, which `until`
        // requires to come last.
        const QStringList seen = window.until(QStringLiteral("idle"), 2);
        QCOMPARE(seen.size(), 4);
        QVERIFY(seen.at(0).startsWith(QStringLiteral("busy ")));
        QCOMPARE(seen.at(1), QStringLiteral("idle"));
        QVERIFY(seen.at(2).startsWith(QStringLiteral("alert ")));
        QCOMPARE(namesOf(window.reels->nestedItems()), before);

        // Nowhere live, kept in the trash.
        const auto isStray = [](const VersionBundle::Summary& summary) {
            return summary.name() == QStringLiteral("Stray");
        };
        // The library was created but, refused by the collection, appears only in the trash index.
        const auto live = window.team->versionBundles().liveIndex().all;
        QVERIFY(std::none_of(live.begin(), live.end(), isStray));
        const auto trash = window.team->versionBundles().trashIndex().all;
        QVERIFY(std::any_of(trash.begin(), trash.end(), isStray));
    }

    void addExistingCountsTheContainersItemsPerType()
    {
        Window window;
        // The first field of every expected criterion; only the second field, the count of items
        // held per type, varies.
        const int unlimited = std::numeric_limits<int>::max();

        // Empty: no criteria, and a picker that starts out loading with nothing in it.
        auto empty =
            SelectedItemCommands::makeAddExisting(window.reels, window.actions.addExistingItem().versionBundlesIndex);
        QVERIFY(empty->acceptanceCriteria().isEmpty());
        QVERIFY(empty->loading());
        QVERIFY(empty->items().isEmpty());
        QVERIFY(empty->selection().isEmpty());
        QVERIFY(empty->searchEntry().isEmpty());
        QCOMPARE(empty->sortingOptions(), SortingOptions::ascending);
        QCOMPARE(empty->indexingOptions().rawValue(), 1);
        // A collection's picker lists documents; a library's picker below lists events.
        QVERIFY(empty->itemsKeyPath() == &VersionBundlesIndex::documents);
        QCOMPARE(empty->container()->id(), window.reels->id());

        window.import(QStringLiteral("A.kdenlive"));
        window.import(QStringLiteral("B.kdenlive"));
        window.import(QStringLiteral("C.kdenlive"));
        window.import(QStringLiteral("Notes.pdf"));
        syncWait(
            window.reels->createNestedItem(writeLibrary(window.fixture, QStringLiteral("lib"), QStringLiteral("Show"),
                                                        {QStringLiteral("Day 1"), QStringLiteral("Day 2")})));
        const auto picker =
            SelectedItemCommands::makeAddExisting(window.reels, window.actions.addExistingItem().versionBundlesIndex);
        const auto& criteria = picker->acceptanceCriteria();
        // Three kdenlive projects, one PDF and one library give three entries; types with no items
        // get none.
        QCOMPARE(criteria.size(), 3);
        QCOMPARE(criteria.value(DocumentType::kdenliveProject()), (ItemAcceptanceCriteria{unlimited, 3}));
        QCOMPARE(criteria.value(DocumentType::pdfDocument()), (ItemAcceptanceCriteria{unlimited, 1}));
        QCOMPARE(criteria.value(DocumentType::library()), (ItemAcceptanceCriteria{unlimited, 1}));
        QVERIFY(!criteria.contains(DocumentType::blenderProject())); // none held yet

        // A library takes events.
        const auto show = findDocument(window.reels, QStringLiteral("Show"));
        // Loaded first so the picker counts the library's two events.
        syncWait(show->loadNestedItems());
        const auto events =
            SelectedItemCommands::makeAddExisting(show, window.actions.addExistingItem().versionBundlesIndex);
        QVERIFY(events->itemsKeyPath() == &VersionBundlesIndex::events);
        QCOMPARE(events->acceptanceCriteria().size(), 1);
        QCOMPARE(events->acceptanceCriteria().value(DocumentType::event()), (ItemAcceptanceCriteria{unlimited, 2}));

        // Shown in the add-existing sheet.
        SelectedItemCommands::addExisting(show, window.actions.addExistingItem());
        QVERIFY(window.sheet && std::holds_alternative<SheetModel::AddExisting>(*window.sheet));
        QCOMPARE(std::get<SheetModel::AddExisting>(*window.sheet).picker->container()->id(), show->id());
        QVERIFY(window.seen.isEmpty());
    }

    void aFolderChosenWithATrailingSeparatorKeepsItsType()
    {
        Window window;
        // A library folder in the fixture, outside `reels`, for the picker to hand back.
        const QString library =
            writeLibrary(window.fixture, QStringLiteral("lib"), QStringLiteral("Show"), {QStringLiteral("Day 1")});
        SelectedItemCommands::importFile(window.reels, window.actions.importItemFromFile());
        QVERIFY(window.selected);
        // Calls the stored handler as if the user had picked the folder, with a trailing separator
        // added to the path.
        window.selected(QUrl::fromLocalFile(library + QStringLiteral("/")));
        QCOMPARE(window.until(QStringLiteral("idle")),
                 (QStringList{QStringLiteral("busy ") + Strings::importingProgress(), QStringLiteral("idle")}));
        const auto show = findDocument(window.reels, QStringLiteral("Show"));
        QVERIFY(show);
        // The type is still library even though the chosen path ended with a separator.
        QCOMPARE(show->documentType(), DocumentType::library());
    }
};

// QTEST_MAIN supplies main and runs every private slot; the moc include below is needed because
// the Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(SelectedItemCommandsTest)
#include "selected_item_commands_test.moc"
