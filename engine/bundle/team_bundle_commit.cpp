// Writing a change into the team bundle and reading it back by name: what a commit reports rests
// on what the bundle as it is now holds, never on what this client wrote into a folder that was
// replaced meanwhile.

#include "engine/bundle/team_bundle.h"

#include "engine/bundle/bounded_change.h"
#include "engine/journal/journal_files.h"
#include "engine/storage/atomic_file.h"
#include "engine/storage/folder_tree.h"
#include "engine/storage/read_limits.h"
#include "engine/storage/storage_error.h"
#include "foundation/json_coding.h"

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>

namespace vantrel {

namespace {

// The root trees the changes of one record name.
QSet<ContentHash> treesNamed(const std::vector<JournalRecord>& records)
{
    QSet<ContentHash> trees; // one record may name a tree many times
    for (const auto& record : records) {
        if (const auto tree = ContentHash::fromHex(record.fields.string(QLatin1StringView("manifest"))))
            trees.insert(*tree);
    }
    return trees;
}

QString recordText(const JournalStamp& stamp)
{
    return QStringLiteral("record %1 of client %2").arg(QString::number(stamp.seq), stamp.client);
}

} // namespace

std::vector<JournalRecord> TeamBundle::commit(const std::vector<JournalChange>& changes, ContentStore::Written* written)
{
    if (m_commitObserver)
        m_commitObserver(CommitStep::checking);
    // The trees the versions name are read by name before the record is written too: a share
    // replaced by an older copy while the contents were stored is then refused before it holds
    // a record naming contents it lacks.
    QSet<ContentHash> named;
    for (const auto& change : changes) {
        if (const auto tree = ContentHash::fromHex(change.fields.value(QStringLiteral("manifest")).toString()))
            named.insert(*tree);
    }
    confirmTrees(named);
    if (m_commitObserver)
        m_commitObserver(CommitStep::publishing);
    // A change no longer waited for (its share stopped answering) stops here and publishes
    // nothing; one that gets past this is no longer given up as not done.
    ChangeToken::beginPublishing(m_root);
    // A failure from here on may leave the record on the share: its contents stay.
    if (written)
        written->keep();
    bool unconfirmed = false;
    auto records = m_journal->append(changes, m_identity.user, &unconfirmed);
    ChangeToken::published();
    // From here on the change is published: the team may have read it, whatever follows.
    if (m_commitObserver)
        m_commitObserver(CommitStep::published);
    // Published, so never reported as failed: it is read back at the next poll that reaches the
    // share, and reported as a problem (or withdrawn) should it be missing then.
    const auto readBackLater = [&](const QString& why) {
        m_log->event(QStringLiteral("The %1 was published but %2. It is checked again once the share answers.")
                         .arg(recordText(records.front().stamp), why),
                     QStringLiteral("commit"), Logger::Level::warning);
        std::lock_guard lock(m_unconfirmedMutex);
        m_unconfirmed.push_back(records);
    };
    if (unconfirmed) {
        // In place but not seen through (its folder was not flushed): the team may read it, and
        // it may yet be lost with the share's server. It is folded as published; the change is
        // to be confirmed, neither done nor undone.
        readBackLater(QStringLiteral("not seen through to the share"));
        {
            std::lock_guard lock(m_unconfirmedMutex);
            for (const auto& record : records) {
                if (record.kind == RecordKind::create)
                    m_unconfirmedCreations.push_back(record.bundle);
            }
        }
        publish(m_model.apply(records));
        throw TeamBundleError::unconfirmedDuring(TeamBundleError::Attempt::change, m_root);
    }
    switch (readBack(records.front().stamp, treesNamed(records), false)) {
    case Readback::held:
        break;
    case Readback::unreachable:
        readBackLater(QStringLiteral("could not be read back: the team bundle can't be reached"));
        break;
    case Readback::recordMissing:
        // Not folded: the bundle as it is now doesn't hold it, and a retry builds on what it has.
        throw TeamBundleError(TeamBundleError::Case::replacedUnderChange, m_root);
    case Readback::contentsMissing:
        // The record is there for everybody to read, its contents are not: it is folded as the
        // team folds it, and withdrawn so that no client takes its versions for current.
        publish(m_model.apply(records));
        withdraw(records);
        throw TeamBundleError(TeamBundleError::Case::replacedUnderChange, m_root);
    }
    if (m_journal->packDue())
        requestPack(); // written by the background thread, never by the commit
    publish(m_model.apply(records));
    return records;
}

TeamBundle::Readback TeamBundle::readBack(const JournalStamp& record, const QSet<ContentHash>& trees,
                                          bool everyContent) const
{
    // Each read by name, never from a listing nor from what is kept in memory: the share may
    // have been replaced by an older copy of itself (a restore, a failover) between storing the
    // contents and publishing the record, or it may be gone. Something missing counts only while
    // the marker still reads: a share that went away meanwhile is unreachable, not replaced.
    const auto markerReads = [this] {
        try {
            readWholeFile(m_root + QStringLiteral("/team.json"), readLimits::teamMarker);
            return true;
        } catch (const StorageError&) {
            return false;
        }
    };
    const auto missing = [&](Readback what) { return markerReads() ? what : Readback::unreachable; };
    if (!markerReads())
        return Readback::unreachable;
    const QString folder = m_root + QStringLiteral("/journal/") + record.client;
    try {
        readWholeFile(folder + QLatin1Char('/') + journal_files::recordFileName(record.seq), readLimits::journalRecord);
    } catch (const StorageError& error) {
        if (error.kind() != StorageError::Kind::notFound)
            return error.kind() == StorageError::Kind::corrupt ? Readback::recordMissing : Readback::unreachable;
        // Packed in the meantime by the writer's background thread.
        const auto packs = journal_files::listFolder(folder).packs;
        const qint64 seq = record.seq;
        if (std::none_of(packs.begin(), packs.end(),
                         [seq](const journal_files::PackFile& pack) { return pack.first <= seq && seq <= pack.last; }))
            return missing(Readback::recordMissing);
    }
    try {
        if (everyContent) {
            // Every tree from the share (never the trees kept in memory), every content opened
            // by name, of the size its tree gives.
            for (const auto& tree : trees) {
                TreeReader reader(*m_contents, false);
                for (const auto& entry : readTree(reader, tree).entries) {
                    if (entry.kind != ManifestEntry::Kind::file)
                        continue;
                    if (!m_contents->holds({entry.hash, entry.size, entry.chunks}))
                        return Readback::contentsMissing;
                }
            }
        } else {
            confirmTrees(trees);
        }
    } catch (const TeamBundleError&) {
        return missing(Readback::contentsMissing);
    } catch (const StorageError& error) {
        if (error.kind() == StorageError::Kind::notFound)
            return missing(Readback::contentsMissing);
        return error.kind() == StorageError::Kind::corrupt ? Readback::contentsMissing : Readback::unreachable;
    } catch (const DecodingError&) {
        return Readback::contentsMissing;
    }
    return Readback::held;
}

bool TeamBundle::holdsWhole(const JournalStamp& record, const QSet<ContentHash>& trees) const
{
    switch (readBack(record, trees, true)) {
    case Readback::held:
        return true;
    case Readback::unreachable:
        throw TeamBundleError(TeamBundleError::Case::unreachable, m_root);
    default:
        return false;
    }
}

bool TeamBundle::withdraw(const std::vector<JournalRecord>& records)
{
    // Every client folds a withdrawal, older ones too: a revert to the version before, or the
    // removal of a bundle the record created. Only versions still current are withdrawn: one
    // saved over them since is left to stand.
    const auto snapshot = m_model.snapshot();
    std::vector<JournalChange> withdrawals;
    for (const auto& record : records) {
        const auto state = snapshot->find(record.bundle);
        if (!state)
            continue;
        if (record.kind == RecordKind::create) {
            withdrawals.push_back({record.bundle, RecordKind::deletePermanently, {}});
            continue;
        }
        const VersionInfo* now = state->currentVersion();
        if ((record.kind != RecordKind::version && record.kind != RecordKind::revert) || !now
            || now->stamp != record.stamp)
            continue;
        // The newest version before it whose root tree the bundle holds: the one before may be
        // missing too, when the older copy predates it.
        const VersionInfo* previous = nullptr;
        int looked = 0;
        for (auto version = state->versions.crbegin(); version != state->versions.crend() && !previous; ++version) {
            if (!(version->stamp < record.stamp))
                continue;
            if (++looked > 16)
                break;
            try {
                confirmTrees({version->manifest});
                previous = &*version;
            } catch (const Error&) {
            }
        }
        if (!previous)
            continue;
        QJsonObject fields = versioning::versionFields(IdFor<Versions>::make(), previous->manifest, previous->message,
                                                       previous->application, VersionOrigin::reverted);
        fields.insert(QStringLiteral("target"), previous->id.toString());
        withdrawals.push_back({record.bundle, RecordKind::revert, fields});
    }
    const QString what = recordText(records.front().stamp);
    if (withdrawals.empty()) {
        reportProblem(QStringLiteral("The %1 names contents the team bundle doesn't hold.").arg(what));
        return false;
    }
    try {
        const auto written = m_journal->append(withdrawals, m_identity.user);
        publish(m_model.apply(written));
        m_log->event(QStringLiteral("The %1 names contents the team bundle doesn't hold (it was replaced by an older "
                                    "copy while they were saved); it is withdrawn.")
                         .arg(what),
                     QStringLiteral("commit"), Logger::Level::error);
        return true;
    } catch (const Error& error) {
        reportProblem(
            QStringLiteral("The %1 names contents the team bundle doesn't hold, and could not be withdrawn: %2")
                .arg(what, error.localizedDescription()));
        return false;
    }
}

void TeamBundle::reportProblem(const QString& problem)
{
    m_log->event(escapedForLog(problem), QStringLiteral("commit"), Logger::Level::error);
    std::lock_guard lock(m_problemsMutex);
    if (!m_problems.contains(problem))
        m_problems << problem;
}

void TeamBundle::confirmUnconfirmed()
{
    std::vector<std::vector<JournalRecord>> pending;
    {
        std::lock_guard lock(m_unconfirmedMutex);
        pending.swap(m_unconfirmed);
    }
    std::vector<std::vector<JournalRecord>> later;
    for (auto& records : pending) {
        const auto readBackNow = readBack(records.front().stamp, treesNamed(records), false);
        if (readBackNow != Readback::unreachable) {
            // Confirmed or withdrawn: a creation tried again from now on is a new one.
            std::lock_guard lock(m_unconfirmedMutex);
            std::erase_if(m_unconfirmedCreations, [&records](const IdFor<VersionBundle>& id) {
                return std::any_of(records.begin(), records.end(),
                                   [&id](const JournalRecord& record) { return record.bundle == id; });
            });
        }
        if (readBackNow == Readback::unreachable) {
            later.push_back(std::move(records));
            continue;
        }
        // Published, so that whoever made the change learns what became of it.
        UnconfirmedOutcome outcome;
        for (const auto& record : records)
            outcome.records.append({record.bundle, record.kind});
        if (const auto state = m_model.snapshot()->find(records.front().bundle))
            outcome.name = state->name;
        switch (readBackNow) {
        case Readback::unreachable: // kept for a later poll, above
            break;
        case Readback::held:
            m_log->event(QStringLiteral("The %1 is in the team bundle.").arg(recordText(records.front().stamp)),
                         QStringLiteral("poll"), Logger::Level::info);
            break;
        case Readback::recordMissing:
            reportProblem(QStringLiteral("The %1, saved here while the team bundle could not be reached, is not in "
                                         "it as it is now.")
                              .arg(recordText(records.front().stamp)));
            outcome.settled = UnconfirmedOutcome::Settled::notInBundle;
            break;
        case Readback::contentsMissing:
            outcome.settled =
                withdraw(records) ? UnconfirmedOutcome::Settled::withdrawn : UnconfirmedOutcome::Settled::notWithdrawn;
            break;
        }
        m_unconfirmedOutcomes.send(outcome);
    }
    if (!later.empty()) {
        std::lock_guard lock(m_unconfirmedMutex);
        std::move(later.begin(), later.end(), std::back_inserter(m_unconfirmed));
    }
}

std::optional<IdFor<VersionBundle>> TeamBundle::takeUnconfirmedCreation(const DocumentType& type, const QString& name)
{
    const auto snapshot = m_model.snapshot();
    std::lock_guard lock(m_unconfirmedMutex);
    for (auto it = m_unconfirmedCreations.begin(); it != m_unconfirmedCreations.end(); ++it) {
        const auto state = snapshot->find(*it);
        if (!state || state->trashed || !(state->type == type) || state->name != name)
            continue;
        const IdFor<VersionBundle> id = *it;
        m_unconfirmedCreations.erase(it);
        m_log->event(QStringLiteral("%1 was made by a change still to be confirmed when it was tried again: that "
                                    "bundle (%2) is taken, no second one is made.")
                         .arg(escapedForLog(name), id.toString()),
                     QStringLiteral("commit"), Logger::Level::info);
        return id;
    }
    return std::nullopt;
}

void TeamBundle::confirmTrees(const QSet<ContentHash>& trees) const
{
    for (const auto& tree : trees) {
        try {
            m_contents->readBytes(tree);
        } catch (const StorageError& error) {
            if (error.kind() == StorageError::Kind::notFound)
                throw TeamBundleError(TeamBundleError::Case::replacedUnderChange, m_root);
            throw;
        }
    }
}

void TeamBundle::setCommitObserverForTesting(std::function<void(CommitStep)> observe)
{
    m_commitObserver = std::move(observe);
}

std::vector<JournalRecord> TeamBundle::commit(RecordKind kind, const IdFor<VersionBundle>& bundle,
                                              const QJsonObject& fields)
{
    return commit({JournalChange{bundle, kind, fields}});
}

} // namespace vantrel
