/*
 * Runs the version actions on a document or versioned item (opening a copy, reverting, exporting,
 * opening in the attic) as tasks that report through the callbacks each action carries. Each
 * public entry point copies those callbacks out of `*this` and holds the item only weakly, so a
 * task that runs later neither reads through the action nor keeps the item alive. The coroutines
 * in the anonymous namespace do the work, and the entry points start them through startAction or
 * startTask. InitiatingItemError turns a failure case into the message the user sees.
 */
#include "actions/version_actions.h"

#include "actions/file_importer.h"
#include "actions/item_action_tasks.h"
#include "engine/versioning/versioning_service.h"
#include "model/document.h"
#include "model/strings.h"
#include "model/text_format.h"

namespace vantrel {

using State = ToolbarProgressIndicator::State;
using item_action::fileURL;
using item_action::openMade;
using item_action::startAction;

namespace {

QCoro::Task<> revertItem(item_action::ShowProgress showProgress, std::weak_ptr<VersionedItem> weak,
                         IdFor<Versions> version)
{
    // If the item was released before the task ran, the task ends at once and shows no progress.
    const auto item = weak.lock();
    if (!item)
        co_return;
    // Progress turns busy only once the item is known to exist; nothing in this coroutine sets it
    // back to idle.
    showProgress(State::busy(Strings::revertingProgress()));
    co_await item->revert(version);
}

QCoro::Task<> exportItem(item_action::OpenURL openURL, item_action::ShowError showError,
                         item_action::ShowProgress showProgress, std::weak_ptr<VersionedItem> weak,
                         std::optional<IdFor<Versions>> version, QUrl folder)
{
    const auto item = weak.lock();
    if (!item)
        co_return;
    showProgress(State::busy(Strings::exportingProgress()));
    // With `version` empty, std::nullopt goes to exportVersion unchanged. Any exception from the
    // export leaves this coroutine before openMade, so the folder opens only after the export has
    // finished.
    co_await item->exportVersion(version, folder.toLocalFile());
    co_await openMade(openURL, showError, folder);
}

QCoro::Task<> openAttic(item_action::OpenURL openURL, item_action::AtticURL atticURL, IdFor<VersionBundle> id)
{
    // The attic URL is awaited first; a failure there leaves openURL uncalled.
    const QUrl attic = co_await atticURL(id);
    co_await openURL(attic);
}

} // namespace

// The message follows from the case alone. The switch covers each enumerator, so the empty string
// after it is returned only for a value outside them.
InitiatingItemError::InitiatingItemError(Case which)
    : Error([which] {
          switch (which) {
          case Case::checkoutFailed:
              return Strings::checkoutError();
          case Case::cancelCheckoutFailed:
              return Strings::cancelError();
          case Case::checkInFailed:
              return Strings::checkInError();
          case Case::exportFailed:
              return Strings::exportError();
          case Case::buildCopyFailed:
              return Strings::createCopyError();
          }
          return QString();
      }()),
      m_case(which)
{
}

QString InitiatingItemError::typeName() const
{
    return QStringLiteral("InitiatingItemError");
}

QCoro::Task<> OpenItemCopyAction::operator()(std::shared_ptr<Document> document,
                                             std::optional<IdFor<Versions>> version) const
{
    // openURL and showError are used after the co_await, so they are copied into the coroutine
    // frame first and the last step does not read through `this`. showProgress and s3Factory are
    // read before the first suspension.
    const auto openURL = this->openURL;
    const auto showError = this->showError;
    showProgress(State::busy(formatText(Strings::openingProgress(), {document->name()})));
    const auto service = document->versioningService();
    // The path the service returns is opened as a file URL through openMade.
    const QString copy = co_await service->buildCopy(version, std::nullopt, &s3Factory);
    co_await openMade(openURL, showError, fileURL(copy));
}

void OpenItemCopyAction::reportFailure() const
{
    // The same buildCopyFailed message is shown whatever the underlying error was.
    showError(InitiatingItemError(InitiatingItemError::Case::buildCopyFailed));
}

void OpenItemCopyAction::hideProgress() const
{
    showProgress(State::idle());
}

void RevertItemAction::operator()(const std::shared_ptr<VersionedItem>& item, const IdFor<Versions>& version) const
{
    // The lambda captures copies and a weak pointer rather than `this` or the item, so a pending
    // revert keeps neither alive.
    auto showProgress = this->showProgress;
    const std::weak_ptr<VersionedItem> weak = item;
    startAction(showProgress, showError,
                [showProgress, weak, version] { return revertItem(showProgress, weak, version); });
}

void ExportItemAction::operator()(const std::shared_ptr<VersionedItem>& item,
                                  std::optional<IdFor<Versions>> version) const
{
    // The whole action is copied into the folder callback, so the callback carries its own
    // callbacks.
    const auto action = *this;
    const std::weak_ptr<VersionedItem> weak = item;
    selectURL({folderContentType}, [action, weak, version](const QUrl& folder) {
        // If the item is gone by the time a folder is chosen, nothing happens.
        if (const auto item = weak.lock())
            action.exportTo(item, version, folder);
    });
}

void ExportItemAction::exportTo(const std::shared_ptr<VersionedItem>& item, std::optional<IdFor<Versions>> version,
                                const QUrl& folder) const
{
    auto openURL = this->openURL;
    auto showProgress = this->showProgress;
    auto showError = this->showError;
    const std::weak_ptr<VersionedItem> weak = item;
    // The engine's own failure is not shown: the alert always says that exporting failed. A
    // folder that does not open after the export is told as it is.
    startTask(
        std::nullopt,
        [openURL, showError, showProgress, weak, version, folder] {
            // exportItem locks the weak pointer again and ends quietly if the item was released
            // meanwhile.
            return exportItem(openURL, showError, showProgress, weak, version, folder);
        },
        handleError(
            [showError](const Error&) { showError(InitiatingItemError(InitiatingItemError::Case::exportFailed)); }),
        [showProgress] { showProgress(State::idle()); });
}

void OpenItemInAtticAction::operator()(const std::shared_ptr<Document>& document) const
{
    auto openURL = this->openURL;
    auto showError = this->showError;
    auto atticURL = this->atticURL;
    // Only the id is captured, not the document.
    const auto id = document->id();
    // Unlike an export, an attic failure is shown as it is. No progress is shown, so no final step
    // resets it.
    startTask(
        std::nullopt, [openURL, atticURL, id] { return openAttic(openURL, atticURL, id); },
        handleError([showError](const Error& error) { showError(error); }));
}

} // namespace vantrel
