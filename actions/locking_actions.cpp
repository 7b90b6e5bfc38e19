#include "actions/locking_actions.h"

#include "actions/item_action_tasks.h"
#include "actions/working_copy_in_use_alert.h"
#include "desktop/desktop_launch.h"
#include "model/document.h"
#include "model/strings.h"
#include "model/text_format.h"

#include <QDir>

namespace vantrel {

using State = ToolbarProgressIndicator::State;
using item_action::fileURL;
using item_action::startAction;

namespace {

// The focus a locking action moves to once its work is done, taken when the work starts. The
// work can take long, and the user may have moved on meanwhile (to another item, or along a link
// to an event): the focus then stays where the user put it, and so does the selection. It moves
// only while `document` is what is selected, as it was at the start.
class FocusFollowUp {
public:
    FocusFollowUp(item_action::Focus focus, item_action::CurrentSelection currentSelection, const Document& document)
        : m_focus(std::move(focus)),
          m_currentSelection(std::move(currentSelection)),
          m_document(document.id()),
          m_startedFrom(m_currentSelection ? m_currentSelection() : std::nullopt)
    {
    }

    void operator()(ContentViewFocus focus) const
    {
        if (!m_currentSelection) {
            m_focus(focus);
            return;
        }
        const bool ownSelection = m_startedFrom && m_startedFrom->document == m_document;
        if (ownSelection && m_currentSelection() == m_startedFrom)
            m_focus(focus);
    }

private:
    item_action::Focus m_focus;
    item_action::CurrentSelection m_currentSelection;
    IdFor<VersionBundle> m_document;
    std::optional<ItemSelection> m_startedFrom;
};

// Check-out and force unlock. A document on which another locking operation still runs (a
// second click) is left alone: the first one opens the working copy. The check-out stands when
// its application does not open: the alert says so, and the check-in view offers to open it again
// or to discard.
QCoro::Task<> takeLock(CheckOutItemAction action, std::shared_ptr<Document> document, LockTakeover takeover,
                       WorkingCopyInUse inUse)
{
    if (!document || document->isInitiating())
        co_return;
    const FocusFollowUp focus(action.focus, action.currentSelection, *document);
    const auto& showProgress = action.showProgress;
    showProgress(State::busy(formatText(Strings::openActionTitle(), {document->name()})));
    QString workingCopy;
    if (takeover == LockTakeover::forceUnlock)
        workingCopy = co_await document->forceUnlock(inUse);
    else
        workingCopy = co_await document->checkOut(inUse);
    QCoro::Task<> opening = action.openURL(fileURL(workingCopy));
    focus(ContentViewFocus::checkinView);
    try {
        co_await opening;
    } catch (const LaunchError& failure) {
        throw Error(formatText(Strings::openFailedKeptCheckedOut(), {document->name(), failure.localizedDescription()}),
                    Strings::documentNotOpenedTitle());
    }
}

// A request left alone because another operation runs on the document leaves that operation's
// progress showing; the operation's own end hides it.
void hideLockProgress(const item_action::ShowProgress& showProgress, const std::shared_ptr<Document>& document)
{
    if (document && document->isInitiating())
        return;
    showProgress(State::idle());
}

// Reports a failed check-out or force unlock; one refused because an application still has the
// working copy it would replace open asks whether to go on, and going on takes the lock again.
void reportTakingLock(const CheckOutItemAction& action, const Error& error, const std::weak_ptr<Document>& weak,
                      LockTakeover takeover);

void startTakingLock(const CheckOutItemAction& action, const std::shared_ptr<Document>& document, LockTakeover takeover,
                     WorkingCopyInUse inUse = WorkingCopyInUse::refuse)
{
    const std::weak_ptr<Document> weak = document;
    startTask(
        std::nullopt, [action, weak, takeover, inUse] { return takeLock(action, weak.lock(), takeover, inUse); },
        handleError([action, weak, takeover](const Error& error) { reportTakingLock(action, error, weak, takeover); }),
        [action, weak] { hideLockProgress(action.showProgress, weak.lock()); });
}

void reportTakingLock(const CheckOutItemAction& action, const Error& error, const std::weak_ptr<Document>& weak,
                      LockTakeover takeover)
{
    reportGivingUp(action.showError, action.showAlert, error, GivingUpWorkingCopy::replace, [action, weak, takeover] {
        if (const auto document = weak.lock())
            startTakingLock(action, document, takeover, WorkingCopyInUse::keepInAttic);
    });
}

QCoro::Task<> discard(DiscardItemChangesAction action, std::shared_ptr<Document> document, WorkingCopyInUse inUse)
{
    if (document->isInitiating())
        co_return;
    const FocusFollowUp focus(action.focus, action.currentSelection, *document);
    const auto& showProgress = action.showProgress;
    showProgress(State::busy(Strings::discardingChangesProgress()));
    co_await document->cancelCheckout(inUse);
    focus(ContentViewFocus::documentList);
}

} // namespace

void CheckOutItemAction::operator()(const std::shared_ptr<Document>& document) const
{
    startTakingLock(*this, document, LockTakeover::none);
}

QCoro::Task<> CheckOutItemAction::checkOut(std::shared_ptr<Document> document) const
{
    return takeLock(*this, std::move(document), LockTakeover::none, WorkingCopyInUse::refuse);
}

void CheckOutItemAction::report(const Error& error) const
{
    showError(error);
}

void CheckOutItemAction::report(const Error& error, const std::shared_ptr<Document>& document) const
{
    reportTakingLock(*this, error, document, LockTakeover::none);
}

void CheckOutItemAction::hideProgress() const
{
    showProgress(State::idle());
}

void CheckOutItemAction::hideProgress(const std::shared_ptr<Document>& document) const
{
    hideLockProgress(showProgress, document);
}

void ForceUnlockItemAction::operator()(const std::shared_ptr<Document>& document) const
{
    startTakingLock(
        CheckOutItemAction{openURL, showProgress, showConfirmation, showError, focus, showAlert, currentSelection},
        document, LockTakeover::forceUnlock);
}

QCoro::Task<> CheckInItemAction::operator()(std::shared_ptr<Document> document, WorkingCopyInUse inUse) const
{
    // A second click while the check-in still runs is left alone.
    if (document->isInitiating())
        co_return;
    const FocusFollowUp focus(this->focus, currentSelection, *document);
    showProgress(State::busy(formatText(Strings::checkingInProgress(), {document->name()})));
    const CheckInOutcome outcome = co_await document->checkIn(inUse);
    focus(ContentViewFocus::documentList);
    // Checked in all the same: only what was kept besides is told.
    if (outcome.keptLateChanges && showAlert)
        showAlert(AlertDetails(Strings::changedWhileCheckingInTitle(),
                               formatText(Strings::changedWhileCheckingInMessage(), {document->name()})));
    else if (!outcome.lateChangesLeftIn.isEmpty() && showAlert)
        showAlert(AlertDetails(Strings::changedWhileCheckingInNotKeptTitle(),
                               formatText(Strings::changedWhileCheckingInNotKeptMessage(),
                                          {document->name(), QDir::toNativeSeparators(outcome.lateChangesLeftIn)})));
}

void CheckInItemAction::report(const Error& error) const
{
    showError(error);
}

void CheckInItemAction::report(const Error& error, const std::shared_ptr<Document>& document) const
{
    const auto action = *this;
    const std::weak_ptr<Document> weak = document;
    reportGivingUp(showError, showAlert, error, GivingUpWorkingCopy::checkIn, [action, weak] {
        const auto document = weak.lock();
        if (!document)
            return;
        startTask(
            std::nullopt, [action, document] { return action(document, WorkingCopyInUse::keepInAttic); },
            handleError([action, document](const Error& error) { action.report(error, document); }),
            [action] { action.hideProgress(); });
    });
}

void CheckInItemAction::hideProgress() const
{
    showProgress(State::idle());
}

void DiscardItemChangesAction::operator()(const std::shared_ptr<Document>& document, WorkingCopyInUse inUse) const
{
    auto showProgress = this->showProgress;
    const auto action = *this;
    const std::weak_ptr<Document> weak = document;
    const auto report = [action, weak](const Error& error) {
        reportGivingUp(action.showError, action.showAlert, error, GivingUpWorkingCopy::discard, [action, weak] {
            if (const auto document = weak.lock())
                action(document, WorkingCopyInUse::keepInAttic);
        });
    };
    startAction(showProgress, report, [action, document, inUse] { return discard(action, document, inUse); });
}

} // namespace vantrel
