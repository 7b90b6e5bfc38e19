/*
 * Runs the commands a view starts on its selected item, either by calling the given action
 * directly or by starting a task around it. Check-out first asks the user to confirm an item
 * update when the application needs one. Opening a copy and creating a nested library or event run
 * as tasks: their errors go to the action's report and their end hides the progress. A nested
 * bundle is made by createNested, which creates it, nests it and lists it, and moves it to the
 * trash when nesting fails. The add-existing sheet gets a picker built from the container, the
 * index provider and a count, per type, of what the container already holds.
 */
#include "actions/selected_item_commands.h"

#include "engine/bundle/team_bundle.h"
#include "engine/log/logger.h"
#include "model/container_operations.h"
#include "model/strings.h"
#include "model/text_format.h"

namespace vantrel {

namespace {

using State = ToolbarProgressIndicator::State;

// Which engine call makes the new, empty bundle a container receives.
using CreateBundle = QCoro::Task<std::shared_ptr<VersioningService>> (*)(QString, std::shared_ptr<TeamBundle>,
                                                                         std::shared_ptr<FileManaging>,
                                                                         std::shared_ptr<WorkspaceInterfacing>);

// A bundle the engine made but could not nest would be listed nowhere: it goes to the trash, where
// the user can still find it, rather than being deleted. Failing that it is left as it is; the
// nesting failure is what the user is told.
QCoro::Task<> moveStrayToTrash(std::shared_ptr<VersioningService> created)
{
    // Only a std::exception from the removal is caught: it is logged, so the caller still goes on
    // to rethrow the nesting failure and not this one.
    try {
        co_await created->removeOrDelete(nullptr, &s3Factory);
    } catch (const std::exception&) {
        created->teamBundle()->log().event(
            QStringLiteral("Could not move a new bundle that was not nested to the trash"), created->id().toString(),
            Logger::Level::error);
    }
}

// Creates an empty bundle named `name` with `create`, nests it in `container` and lists it there.
template<typename Container>
QCoro::Task<> createNested(std::shared_ptr<Container> container, QString name, QString typeDescription,
                           CreateBundle create, item_action::ShowProgress showProgress)
{
    // Libraries and events share one progress text, formatted with the type description first and
    // the name second.
    showProgress(State::busy(formatText(Strings::creatingLibraryProgress(), {typeDescription, name})));
    const auto service = container->versioningService();
    const auto team = service->teamBundle();
    // If creating the bundle throws, nothing exists yet to clean up, and the error reaches the
    // task's handler unchanged.
    const auto created = co_await create(name, team, team->sharedFileManager(), team->sharedWorkspace());
    // The failure is stored and handled after the catch block because C++ does not allow co_await
    // inside a handler, and moving the bundle to the trash has to be awaited.
    std::exception_ptr nestingFailure;
    try {
        co_await service->addNestedVersionBundle(created, QString(), &s3Factory);
    } catch (...) {
        nestingFailure = std::current_exception();
    }
    if (nestingFailure) {
        co_await moveStrayToTrash(created);
        std::rethrow_exception(nestingFailure);
    }
    // The engine's change publisher may have reloaded the list with the new bundle already.
    container_detail::insertNestedItem(*container, created);
}

// Builds one entry for each document type present among the container's nested items, holding the
// container type's limit for that type and how many are nested now. For example, two nested items
// of type A and one of type B give A with a count of 2 and B with a count of 1. Types with no
// nested items get no entry.
template<typename Container>
AddExistingVersionBundle::AcceptanceCriteria acceptanceCriteria(const Container& container)
{
    AddExistingVersionBundle::AcceptanceCriteria criteria;
    const DocumentType& containerType = container.documentType();
    for (const auto& item : container.nestedItems()) {
        const DocumentType& type = item->documentType();
        auto entry = criteria.find(type);
        if (entry == criteria.end())
            entry = criteria.insert(type, ItemAcceptanceCriteria{containerType.nestedItemsLimit(type), 0});
        ++entry->currentItems;
    }
    return criteria;
}

// Any exception thrown while building the picker, for instance by the index provider, becomes an
// error alert, and no sheet is shown.
template<typename Container>
void showAddExisting(const std::shared_ptr<Container>& container, const AddExistingItemAction& action)
{
    std::shared_ptr<AddExistingVersionBundle> picker;
    try {
        picker = SelectedItemCommands::makeAddExisting(container, action.versionBundlesIndex);
    } catch (...) {
        action.showError(*errorFrom(std::current_exception()));
        return;
    }
    action.showSheet(SheetModel::AddExisting{std::move(picker)});
}

} // namespace

// Blocked while another operation on the document is still starting, when its application is not
// installed, or when the versioning service refuses. The cheap checks come first, so the service
// is only asked about a document that could otherwise be checked out.
bool SelectedItemCommands::isCheckOutBlocked(const Document& document)
{
    if (document.isInitiating())
        return true;
    if (!document.application().isInstalled())
        return true;
    try {
        return !document.versioningService()->canCheckout();
    } catch (const std::exception&) {
        // A bundle that can no longer be read cannot be checked out either.
        return true;
    }
}

// With no item update needed, the check-out runs here in a task that holds `document`. Passing
// `document` to report lets an in-use refusal be retried, and passing it to hideProgress leaves
// the first click's progress showing. The confirmation holds the document only weakly: if it is
// gone before the user confirms, nothing happens, and confirming runs the action's own task.
void SelectedItemCommands::checkOut(const std::shared_ptr<Document>& document, const CheckOutItemAction& action)
{
    if (!document->application().itemUpdateNeeded()) {
        startTask(
            std::nullopt, [action, document] { return action.checkOut(document); },
            handleError([action, document](const Error& error) { action.report(error, document); }),
            [action, document] { action.hideProgress(document); });
        return;
    }
    const std::weak_ptr<Document> weak = document;
    action.showConfirmation(ConfirmationDialog::ConfirmItemUpdate{document, [action, weak] {
                                                                      if (const auto document = weak.lock())
                                                                          action(document);
                                                                  }});
}

void SelectedItemCommands::openCopy(const std::shared_ptr<Document>& document, std::optional<IdFor<Versions>> version,
                                    const OpenItemCopyAction& action)
{
    // Whatever the engine says, the alert says that the copy could not be made.
    startTask(
        std::nullopt, [action, document, version] { return action(document, version); },
        handleError([action](const Error&) { action.reportFailure(); }), [action] { action.hideProgress(); });
}

void SelectedItemCommands::openInAttic(const std::shared_ptr<Document>& document, const OpenItemInAtticAction& action)
{
    action(document);
}

void SelectedItemCommands::exportItem(const std::shared_ptr<VersionedItem>& item,
                                      std::optional<IdFor<Versions>> version, const ExportItemAction& action)
{
    action(item, version);
}

void SelectedItemCommands::importFile(const std::shared_ptr<Collection>& collection,
                                      const ImportItemFromFileAction& action)
{
    action(collection);
}

void SelectedItemCommands::newCollection(const CreateCollectionAction& action)
{
    action();
}

// The sheet's callback receives the chosen name. The collection is held weakly so an open sheet
// does not keep it alive; if it is gone by the time a name is given, nothing is created.
void SelectedItemCommands::askNewLibrary(const std::shared_ptr<Collection>& collection,
                                         const NewFinalCutLibraryAction& action)
{
    const std::weak_ptr<Collection> weak = collection;
    action.showSheet(SheetModel::NewFinalCutLibrary{[action, weak](const QString& name) {
        if (const auto collection = weak.lock())
            newLibrary(name, action, collection);
    }});
}

// As for a library, but the event is nested in `document`.
void SelectedItemCommands::askNewEvent(const std::shared_ptr<Document>& document, const NewFinalCutEventAction& action)
{
    const std::weak_ptr<Document> weak = document;
    action.showSheet(SheetModel::NewFinalCutEvent{[action, weak](const QString& name) {
        if (const auto document = weak.lock())
            newEvent(name, action, document);
    }});
}

// The library type's short description names the type in the progress. The action's report handles
// a failure, and hideProgress ends the task.
void SelectedItemCommands::newLibrary(const QString& name, const NewFinalCutLibraryAction& action,
                                      const std::shared_ptr<Collection>& collection)
{
    const auto showProgress = action.showProgress;
    startTask(
        std::nullopt,
        [collection, name, showProgress] {
            return createNested(collection, name, DocumentType::library().shortDescription(),
                                &VersioningService::createLibrary, showProgress);
        },
        handleError([action](const Error& error) { action.report(error); }), [action] { action.hideProgress(); });
}

// Unlike a library, the progress names an event by its full description, and the new bundle is
// nested in a document rather than a collection.
void SelectedItemCommands::newEvent(const QString& name, const NewFinalCutEventAction& action,
                                    const std::shared_ptr<Document>& document)
{
    const auto showProgress = action.showProgress;
    startTask(
        std::nullopt,
        [document, name, showProgress] {
            return createNested(document, name, DocumentType::event().description(), &VersioningService::createEvent,
                                showProgress);
        },
        handleError([action](const Error& error) { action.report(error); }), [action] { action.hideProgress(); });
}

// A document's picker offers events from the index, and a collection's picker offers documents.
std::shared_ptr<AddExistingVersionBundle>
SelectedItemCommands::makeAddExisting(const std::shared_ptr<Document>& document,
                                      AddExistingVersionBundle::IndexProvider index)
{
    return std::make_shared<AddExistingVersionBundle>(document, std::move(index), &VersionBundlesIndex::events,
                                                      acceptanceCriteria(*document));
}

std::shared_ptr<AddExistingVersionBundle>
SelectedItemCommands::makeAddExisting(const std::shared_ptr<Collection>& collection,
                                      AddExistingVersionBundle::IndexProvider index)
{
    return std::make_shared<AddExistingVersionBundle>(collection, std::move(index), &VersionBundlesIndex::documents,
                                                      acceptanceCriteria(*collection));
}

void SelectedItemCommands::addExisting(const std::shared_ptr<Document>& document, const AddExistingItemAction& action)
{
    showAddExisting(document, action);
}

void SelectedItemCommands::addExisting(const std::shared_ptr<Collection>& collection,
                                       const AddExistingItemAction& action)
{
    showAddExisting(collection, action);
}

} // namespace vantrel
