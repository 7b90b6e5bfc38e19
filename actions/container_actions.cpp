/*
 * Implements the container-level item actions: importing a file into a container, removing or
 * trashing an item, renaming it, and the error and progress handling of the new library and new
 * event actions. Each action hands a coroutine from the anonymous namespace to startAction or
 * startTask, together with the action's progress and error callbacks. That coroutine shows a busy
 * message and then awaits the engine. Items and containers are captured as weak pointers and
 * locked only when the coroutine starts, so work queued for an item that has since gone does
 * nothing. Removing and deleting first ask for confirmation and run only from the dialog's confirm
 * action.
 */
#include "actions/container_actions.h"

#include "actions/item_action_tasks.h"
#include "engine/documents/document_type.h"
#include "engine/versioning/versioning_service.h"
#include "model/strings.h"
#include "model/text_format.h"
#include "model/versioned_item.h"

namespace vantrel {

using State = ToolbarProgressIndicator::State;
using item_action::startAction;

namespace {

// Sets the toolbar busy before awaiting, so it stays busy for the whole import. The coroutine
// never sets it idle; that is left to the action's hideProgress.
QCoro::Task<> importInto(item_action::ShowProgress showProgress, TaskOperation import)
{
    showProgress(State::busy(Strings::importingProgress()));
    co_await import();
}

// Both pointers are locked when the task runs, not when it is queued. If either was released in
// between, the coroutine returns before showing progress or calling the engine. usedElsewhere
// picks the progress text, "removing" or "moving to the Trash", by the same test that chose the
// confirmation.
QCoro::Task<> removeFromContainer(item_action::ShowProgress showProgress, std::weak_ptr<VersionedItem> weakItem,
                                  std::weak_ptr<VersionedItem> weakContainer, bool usedElsewhere)
{
    const auto item = weakItem.lock();
    const auto container = weakContainer.lock();
    if (!item || !container)
        co_return;
    const QString format = usedElsewhere ? Strings::removingProgress() : Strings::movingToTrashProgress();
    showProgress(State::busy(formatText(format, {item->name()})));
    const auto service = item->versioningService();
    co_await service->removeOrDelete(container->versioningService(), &s3Factory);
}

// The progress text is formatted with the old name first and the new name second; it is read
// before the rename changes it.
QCoro::Task<> renameItem(item_action::ShowProgress showProgress, std::weak_ptr<VersionedItem> weak, QString newName)
{
    const auto item = weak.lock();
    if (!item)
        co_return;
    showProgress(State::busy(formatText(Strings::renamingProgress(), {item->name(), newName})));
    co_await item->rename(newName);
}

} // namespace

// Progress is set idle before the error is shown, so the toolbar does not stay busy behind the
// error.
void NewFinalCutLibraryAction::report(const Error& error) const
{
    showProgress(State::idle());
    showError(error);
}

void NewFinalCutLibraryAction::hideProgress() const
{
    showProgress(State::idle());
}

void NewFinalCutEventAction::report(const Error& error) const
{
    showProgress(State::idle());
    showError(error);
}

void NewFinalCutEventAction::hideProgress() const
{
    showProgress(State::idle());
}

// Builds the entries for the file dialog: "*.ext" for each extension of each allowed content type,
// with a trailing "/" when the type is a package. For example, extension "mov" gives "*.mov", and
// a package type with extension "x" gives "*.x/". The "/" is what the file importer's
// packagePatterns and namePattern strip again.
QStringList importContentTypes(const DocumentType& containerType)
{
    QStringList types;
    for (const auto& contentType : containerType.allowedContentTypes()) {
        for (const QString& extension : contentType.extensions)
            types << QStringLiteral("*.") + extension + (contentType.isPackage ? QStringLiteral("/") : QString());
    }
    // A container that holds files of any kind offers every file too.
    if (containerType.canNest(DocumentType::unknown(QString())))
        types << QStringLiteral("*");
    return types;
}

void ImportItemFromFileAction::ask(const DocumentType& containerType, std::function<void(const QUrl&)> handler) const
{
    selectURL(importContentTypes(containerType), std::move(handler));
}

// Captures a copy of showProgress rather than this, so the task does not read the action object
// once it has started.
void ImportItemFromFileAction::run(TaskOperation import) const
{
    auto showProgress = this->showProgress;
    startAction(showProgress, showError, [showProgress, import] { return importInto(showProgress, import); });
}

void ImportItemFromFileAction::hideProgress() const
{
    showProgress(State::idle());
}

// The remove closure holds a copy of the action and only weak pointers to the item and the
// container. The confirmation case it is put in holds the shared pointers itself.
void RemoveOrDeleteItemAction::operator()(const std::shared_ptr<NestableItem>& item,
                                          const std::shared_ptr<VersionedItem>& container) const
{
    // The same test as the list's menu title, so that the question asked matches the menu item
    // chosen.
    const bool usedElsewhere = item->isUsedInOtherContainers();
    const auto action = *this;
    const std::weak_ptr<VersionedItem> weakItem = std::static_pointer_cast<VersionedItem>(item);
    const std::weak_ptr<VersionedItem> weakContainer = container;
    auto remove = [action, weakItem, weakContainer, usedElsewhere] {
        const auto showProgress = action.showProgress;
        // Errors go to report, which for this action only shows them. The last callback,
        // hideProgress, is what sets the toolbar idle again.
        startTask(
            std::nullopt,
            [showProgress, weakItem, weakContainer, usedElsewhere] {
                return removeFromContainer(showProgress, weakItem, weakContainer, usedElsewhere);
            },
            handleError([action](const Error& error) { action.report(error); }), [action] { action.hideProgress(); });
    };
    // An item still used in other containers is only removed from this one; otherwise it goes to
    // the Trash, so the question asked differs.
    if (usedElsewhere)
        confirmRemove(item, container, remove);
    else
        confirmDelete(item, container, remove);
}

void RemoveOrDeleteItemAction::confirmRemove(std::shared_ptr<VersionedItem> item,
                                             std::shared_ptr<VersionedItem> container,
                                             std::function<void()> remove) const
{
    showConfirmation(ConfirmationDialog::ConfirmRemove{std::move(item), std::move(container), std::move(remove)});
}

void RemoveOrDeleteItemAction::confirmDelete(std::shared_ptr<VersionedItem> item,
                                             std::shared_ptr<VersionedItem> container,
                                             std::function<void()> remove) const
{
    showConfirmation(ConfirmationDialog::ConfirmDelete{std::move(item), std::move(container), std::move(remove)});
}

void RemoveOrDeleteItemAction::report(const Error& error) const
{
    showError(error);
}

void RemoveOrDeleteItemAction::hideProgress() const
{
    showProgress(State::idle());
}

// The sheet's callback holds the item weakly. If the item is gone by the time a name is entered,
// nothing is renamed.
void RenameItemAction::operator()(const std::shared_ptr<VersionedItem>& item) const
{
    const auto action = *this;
    const std::weak_ptr<VersionedItem> weak = item;
    showSheet(SheetModel::RenameItem{item, [action, weak](const QString& name) {
                                         if (const auto item = weak.lock())
                                             action.rename(item, name);
                                     }});
}

// Locks the item again inside the coroutine, so a rename queued for a released item ends without
// progress or engine call.
void RenameItemAction::rename(const std::shared_ptr<VersionedItem>& item, const QString& newName) const
{
    auto showProgress = this->showProgress;
    const std::weak_ptr<VersionedItem> weak = item;
    startAction(showProgress, showError,
                [showProgress, weak, newName] { return renameItem(showProgress, weak, newName); });
}

} // namespace vantrel
