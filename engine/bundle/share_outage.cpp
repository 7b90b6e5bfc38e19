/*
 * Turns a failed change of a team bundle into the words the user is shown. throwIfShareGone
 * decides whether a failure means the share went away and, if so, throws unreachableDuring or
 * unconfirmedDuring for the attempt; rethrowUnpublished rewords a storage failure of an import or
 * check-in that published nothing. Both run inside a catch, and when they don't replace the error,
 * the original goes on unchanged.
 */
#include "engine/bundle/share_outage.h"

#include "engine/bundle/bounded_change.h"
#include "engine/bundle/team_bundle.h"
#include "engine/storage/storage_error.h"

#include <QCoreApplication>

namespace vantrel {

void throwIfShareGone(TeamBundle& team, TeamBundleError::Attempt attempt, const Error& error,
                      const std::function<bool()>& landed)
{
    bool gone = false;
    // An unconfirmed TeamBundleError is rethrown in this attempt's words before the gone test;
    // otherwise only the unreachable case counts as gone.
    if (const auto* unreachable = dynamic_cast<const TeamBundleError*>(&error)) {
        // Published, perhaps: never worded as not done, but in the words of this change.
        if (unreachable->isUnconfirmed())
            throw TeamBundleError::unconfirmedDuring(attempt, team.rootPath());
        gone = unreachable->kind() == TeamBundleError::Case::unreachable;
    }
    else if (const auto* storage = dynamic_cast<const StorageError*>(&error))
        gone = (storage->kind() == StorageError::Kind::io || storage->kind() == StorageError::Kind::notFound)
               && !team.checkReachable();
    // landed() is asked only once the share counts as gone; when it reports the change published,
    // the original error stands.
    if (!gone || (landed && landed()))
        return;
    team.log().event(QStringLiteral("The share went away: ") + escapedForLog(error.debugDescription()),
                     QStringLiteral("outage"), Logger::Level::warning);
    // A lock taken over from another client may be gone from them already: not "nothing was done".
    if (ChangeToken::changedOthers())
        throw TeamBundleError::unconfirmedDuring(attempt, team.rootPath());
    throw TeamBundleError::unreachableDuring(attempt, team.rootPath());
}

void rethrowUnpublished(TeamBundleError::Attempt attempt)
{
    try {
        // Must be called while an exception is being handled; anything other than a StorageError
        // passes straight through.
        throw;
    } catch (const StorageError& error) {
        const auto tr = [](const char* text) { return QCoreApplication::translate("Engine", text); };
        const bool full = error.mayBeFull();
        const QString told = error.localizedDescription();
        // A write failing as on a full volume gets the make-room suggestion instead of the error's
        // own.
        const std::optional<QString> recovery =
            full ? std::optional(tr("Make room on the share, then try again.")) : error.recoverySuggestion();
        switch (attempt) {
        case TeamBundleError::Attempt::import:
            throw error.reworded(
                full ? tr("Nothing was imported. %1 The share may be full: make room on it, then import again.")
                           .arg(told)
                     : tr("Nothing was imported. %1").arg(told),
                recovery);
        case TeamBundleError::Attempt::checkIn:
            throw error.reworded(
                full ? tr("Nothing was checked in. %1 The share may be full: make room on it, then "
                          "check in again. Your working copy and your message are kept.")
                           .arg(told)
                     : tr("Nothing was checked in. %1 Your working copy and your message are kept.").arg(told),
                recovery);
        // Other attempts keep the storage error unchanged.
        default:
            throw;
        }
    }
}

} // namespace vantrel
