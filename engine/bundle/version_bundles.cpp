/*
 * Keeps the live and trash indexes of a team bundle's version bundles in memory, brings them up to
 * each new snapshot, and writes the restore and permanent-delete records. rebuild() builds both
 * indexes from scratch in creation order. When few bundles changed, update() instead re-places
 * only those bundles and their direct children through place() and take(). Each index holds `all`,
 * a map from id to position in `all`, and three kind lists of positions that share `all`'s data.
 * releaseKinds() must come before any change to `all`, and shareKinds() or sortOutKinds() after
 * it. liveIndex() and trashIndex() run update() under m_mutex and hand out copies.
 */
#include "engine/bundle/version_bundles.h"

#include "engine/bundle/bounded_change.h"
#include "engine/bundle/team_bundle.h"
#include "engine/bundle/team_state.h"
#include "engine/engine_errors.h"

#include <algorithm>

namespace vantrel {

VersionBundlesIndex& VersionBundlesIndex::operator+=(const VersionBundlesIndex& other)
{
    // Entries from `other` land at positions from `offset` on; only those are taken from its kind
    // lists below.
    const qsizetype offset = all.size();
    // Checked before releaseKinds(), which breaks the sharing that kindsMatchAll() looks for.
    const bool intact = kindsMatchAll();
    // Without this, appending to `all` while the kind lists still share its data would copy the
    // whole list.
    releaseKinds();
    all += other.all;
    // An id already in this index has its position overwritten, so later look-ups find its
    // appended copy.
    for (qsizetype i = offset; i < all.size(); ++i)
        m_positions.insert(all[i].id(), i);
    // If this index's own kind lists no longer fit `all`, they are built anew from `all` rather
    // than extended.
    if (!intact) {
        sortOutKinds();
        return *this;
    }
    for (auto [mine, theirs] : {std::pair{&collections, &other.collections}, std::pair{&documents, &other.documents},
                                std::pair{&events, &other.events}}) {
        for (const auto& summary : *theirs) {
            // The other index's `all` may have been changed by hand since its lists were made.
            const qsizetype at = m_positions.value(summary.id(), -1);
            // Positions below `offset`, or -1, belong to ids that are not among the appended
            // entries, and are skipped.
            if (at >= offset)
                mine->m_positions.append(at);
        }
    }
    shareKinds();
    return *this;
}

std::optional<VersionBundle::Summary> VersionBundlesIndex::summary(const IdFor<VersionBundle>& id) const
{
    // The stored position is checked against `all`, since `all` is public and its entries may have
    // moved.
    const qsizetype position = m_positions.value(id, -1);
    if (position >= 0 && position < all.size() && all[position].id() == id)
        return all[position];
    // A map with as many entries as `all` is taken to cover it, so an id it lacks is reported
    // absent without a scan.
    if (m_positions.size() == all.size() && position < 0)
        return std::nullopt;
    for (const auto& candidate : all) { // `all` was changed by hand
        if (candidate.id() == id)
            return candidate;
    }
    return std::nullopt;
}

QList<VersionBundle::Summary> VersionBundlesIndex::summaries(const QList<IdFor<VersionBundle>>& ids) const
{
    QList<VersionBundle::Summary> found;
    // Ids that are not found are skipped, and a repeated id gives its summary again.
    for (const auto& id : ids) {
        if (auto summary = this->summary(id))
            found.append(*summary);
    }
    return found;
}

SummaryList& VersionBundlesIndex::listOf(const DocumentType& type)
{
    // Any type that is neither a collection nor an event goes in the documents list.
    if (type.isCollection())
        return collections;
    if (type.isEvent())
        return events;
    return documents;
}

bool VersionBundlesIndex::kindsMatchAll() const
{
    // Changing `all` by hand detaches it from the copy the lists of kinds share.
    const QList<VersionBundle::Summary>& shared = collections.m_all;
    // Only the collections list is checked, since releaseKinds() and shareKinds() set all three
    // lists together. Empty lists need not share a data pointer, so an empty `all` matches
    // whenever the shared copy is empty too.
    return shared.size() == all.size() && (all.isEmpty() || shared.constData() == all.constData());
}

void VersionBundlesIndex::releaseKinds()
{
    // Assigning an empty list drops this list's reference to `all`'s data, which leaves `all` as
    // its only owner.
    for (SummaryList* kind : {&collections, &documents, &events})
        kind->m_all = QList<VersionBundle::Summary>();
}

void VersionBundlesIndex::shareKinds()
{
    // Under Qt's implicit sharing these copies share `all`'s data, which is what kindsMatchAll()
    // later compares.
    for (SummaryList* kind : {&collections, &documents, &events})
        kind->m_all = all;
}

void VersionBundlesIndex::sortOutKinds()
{
    for (SummaryList* kind : {&collections, &documents, &events})
        kind->m_positions.clear();
    // Positions are appended in `all`'s order, so each kind list keeps the order of `all`.
    for (qsizetype i = 0; i < all.size(); ++i)
        listOf(all[i].documentType()).m_positions.append(i);
    // Frees capacity left over from earlier appends.
    for (SummaryList* kind : {&collections, &documents, &events})
        kind->m_positions.squeeze();
    shareKinds();
}

void VersionBundlesIndex::append(const VersionBundle::Summary& summary)
{
    const bool intact = kindsMatchAll();
    releaseKinds();
    // all.size() before the append is the position the new entry takes.
    m_positions.insert(summary.id(), all.size());
    all.append(summary);
    if (!intact) {
        sortOutKinds();
        return;
    }
    // The new entry is last in `all`, so it goes at the end of its kind list and the order holds.
    listOf(summary.documentType()).m_positions.append(all.size() - 1);
    shareKinds();
}

VersionBundles::VersionBundles(TeamBundle& team) : m_team(team) {}

VersionBundle::Info VersionBundles::info(const BundleState& state)
{
    return VersionBundle::Info{state.id, state.name, state.type, state.modified, state.trashed};
}

QString VersionBundles::bundleUrl(const IdFor<VersionBundle>& id) const
{
    // A summary holding only the id yields the root path plus /bundles/ and the id, or an empty
    // string when the root path is empty.
    return VersionBundle::Summary{m_team.rootPath(), {id}, {}, {}}.url();
}

namespace {

// The containers of bundles, by container, while one index is built: the bundles of one
// container share one list.
using ContainerLists = QHash<IdFor<VersionBundle>, QList<VersionBundle::Info>>;

// Builds a bundle's summary by resolving its parents in `snapshot` into container infos; parents
// missing from the snapshot are left out. With `shared` given, bundles that have exactly one
// parent reuse one container list per parent, so the many bundles of one container hold one list.
VersionBundle::Summary summaryOf(const QString& teamPath, const TeamSnapshot& snapshot, const BundleState& state,
                                 ContainerLists* shared)
{
    VersionBundle::Summary summary{teamPath, VersionBundles::info(state), {}, {}};
    const bool single = shared && state.parents.size() == 1;
    if (single) {
        if (const auto known = shared->constFind(state.parents.front()); known != shared->cend()) {
            summary.activeContainers = *known;
            // A cached list has exactly one entry, because only single-parent results whose parent
            // was found are stored. Its front therefore decides whether the trash-free list is
            // empty or the same list.
            summary.activeContainersExcludingTrash = known->front().isTrashed ? QList<VersionBundle::Info>() : *known;
            return summary;
        }
    }
    summary.activeContainers.reserve(state.parents.size());
    bool anyTrashed = false;
    for (const auto& parentId : state.parents) {
        if (const auto parent = snapshot.find(parentId)) {
            summary.activeContainers.append(VersionBundles::info(*parent));
            anyTrashed = anyTrashed || parent->trashed;
        }
    }
    // Only a found parent is cached: a single parent missing from the snapshot gives an empty list
    // and stays uncached.
    if (single && summary.activeContainers.size() == 1)
        shared->insert(state.parents.front(), summary.activeContainers);
    // Mostly the same list: then held once.
    if (!anyTrashed) {
        summary.activeContainersExcludingTrash = summary.activeContainers;
        return summary;
    }
    // Example: containers A (live) and B (trashed) give [A, B] as the active containers and [A]
    // here.
    for (const auto& container : std::as_const(summary.activeContainers)) {
        if (!container.isTrashed)
            summary.activeContainersExcludingTrash.append(container);
    }
    return summary;
}

} // namespace

VersionBundle::Summary VersionBundles::summary(const TeamSnapshot& snapshot, const BundleState& state) const
{
    // No shared cache: a single summary is built straight from the snapshot.
    return summaryOf(m_team.rootPath(), snapshot, state, nullptr);
}

namespace {

using Summaries = QList<VersionBundle::Summary>;
using CreatedStamps = QHash<IdFor<VersionBundle>, JournalStamp>;

// Where a bundle created at `key` is, or belongs, in `list` (in creation order).
qsizetype positionIn(const Summaries& list, const JournalStamp& key, const CreatedStamps& created)
{
    // Binary search over creation stamps, so `list` must already be in creation order. An equal
    // stamp puts the new bundle before the existing one.
    const auto found = std::lower_bound(list.cbegin(), list.cend(), key,
                                        [&](const VersionBundle::Summary& summary, const JournalStamp& stamp) {
                                            return created.value(summary.id()) < stamp;
                                        });
    return found - list.cbegin();
}

} // namespace

void VersionBundles::rebuild(const TeamSnapshot& snapshot) const
{
    QList<std::shared_ptr<const BundleState>> states;
    states.reserve(snapshot.bundles.size());
    for (const auto& state : snapshot.bundles)
        states.append(state);
    // Sorting by creation stamp gives each index its creation order, which positionIn() later
    // relies on.
    std::sort(states.begin(), states.end(),
              [](const auto& a, const auto& b) { return a->createdStamp < b->createdStamp; });
    // The old indexes go first: a large team's would otherwise be held twice.
    m_cached = Cached();
    Cached cached;
    cached.created.reserve(states.size());
    // The lists are sized once: a large team's would otherwise be copied as they grow.
    qsizetype trashed = 0;
    // Trashed bundles are counted first so that each index's `all` and position map can be
    // reserved at their exact size.
    for (const auto& state : std::as_const(states))
        trashed += state->trashed ? 1 : 0;
    cached.live.all.reserve(states.size() - trashed);
    cached.trash.all.reserve(trashed);
    cached.live.m_positions.reserve(states.size() - trashed);
    cached.trash.m_positions.reserve(trashed);
    ContainerLists containers;
    for (const auto& state : std::as_const(states)) {
        // The trash flag alone decides the index; within each index, bundles arrive in creation
        // order.
        Index& index = state->trashed ? cached.trash : cached.live;
        index.m_positions.insert(state->id, index.all.size());
        // The shared container cache lives for this rebuild only.
        index.all.append(summaryOf(m_team.rootPath(), snapshot, *state, &containers));
        cached.created.insert(state->id, state->createdStamp);
    }
    // The kind lists are built once at the end rather than on each append.
    cached.live.sortOutKinds();
    cached.trash.sortOutKinds();
    cached.valid = true;
    cached.generation = snapshot.generation;
    m_cached = std::move(cached);
}

void VersionBundles::take(const IdFor<VersionBundle>& id) const
{
    // A bundle that is not in `created` is in neither index, so there is nothing to remove.
    const auto key = m_cached.created.constFind(id);
    if (key == m_cached.created.cend())
        return;
    // Both indexes are searched, because a bundle that moved between live and trash must leave the
    // one it was in. The kind lists are not touched here; the caller rebuilds them afterwards.
    for (Index* index : {&m_cached.live, &m_cached.trash}) {
        const qsizetype at = index->m_positions.value(id, -1);
        if (at < 0)
            continue;
        index->all.removeAt(at);
        index->m_positions.remove(id);
        // Every later entry shifts down by one, so its stored position is rewritten; removing near
        // the front costs a pass over the rest.
        for (qsizetype i = at; i < index->all.size(); ++i)
            index->m_positions[index->all[i].id()] = i;
    }
    m_cached.created.erase(key);
}

bool VersionBundles::place(const TeamSnapshot& snapshot, const BundleState& state) const
{
    // The index follows the state's current trash flag; a bundle whose flag changed has no
    // position here yet and takes the slow path.
    Index& index = state.trashed ? m_cached.trash : m_cached.live;
    const qsizetype kept = index.m_positions.value(state.id, -1);
    const auto known = m_cached.created.constFind(state.id);
    VersionBundle::Summary fresh = summary(snapshot, state);
    // Still in the same index, of the same kind and created at the same time: in place.
    if (kept >= 0 && known != m_cached.created.cend() && *known == state.createdStamp
        && index.all[kept].documentType() == state.type) {
        // Positions and kind lists stay valid, since the entry keeps both its place and its kind.
        index.all[kept] = std::move(fresh);
        return true;
    }
    // Removes the old entry from whichever index held it before the new one is inserted.
    take(state.id);
    m_cached.created.insert(state.id, state.createdStamp);
    // The search compares only the entries already in the list; the new entry is not in it yet.
    const qsizetype at = positionIn(index.all, state.createdStamp, m_cached.created);
    index.all.insert(at, std::move(fresh));
    // Entries from `at` on move up by one, so their positions are rewritten.
    for (qsizetype i = at; i < index.all.size(); ++i)
        index.m_positions[index.all[i].id()] = i;
    return false;
}

void VersionBundles::update(const TeamSnapshot& snapshot) const
{
    if (m_cached.valid && m_cached.generation == snapshot.generation)
        return;
    // Without a valid cache, or when the snapshot cannot say what changed since that generation,
    // everything is rebuilt.
    const auto changed = m_cached.valid ? snapshot.changedSince(m_cached.generation) : std::nullopt;
    // A change to most of the team (the first fold of all) is as cheap to index anew.
    if (!changed || changed->size() > snapshot.bundles.size() / 4) {
        // Example: with 1,000 bundles the limit is 1000 / 4 = 250, so 250 changed ids are placed
        // one by one and 251 cause a rebuild.
        rebuild(snapshot);
        return;
    }
    // A bundle's summary names its containers: the bundles nested in a changed one change too.
    QSet<IdFor<VersionBundle>> affected = *changed;
    // Only direct children are added, because a summary names only a bundle's direct containers.
    for (const auto& id : *changed) {
        if (const auto state = snapshot.find(id)) {
            for (const auto& child : state->children)
                affected.insert(child);
        }
    }
    // The lists of kinds let go of `all`, so that the changes below copy nothing they share.
    m_cached.live.releaseKinds();
    m_cached.trash.releaseKinds();
    bool moved = false; // whether a bundle came, went, changed kind or its place in the order
    for (const auto& id : std::as_const(affected)) {
        // A changed id missing from the snapshot has its entry removed; an id that is neither in
        // the snapshot nor indexed is ignored.
        if (const auto state = snapshot.find(id)) {
            if (!place(snapshot, *state))
                moved = true;
        } else if (m_cached.created.contains(id)) {
            take(id);
            moved = true;
        }
    }
    // If nothing moved, every position and kind is as before, so the kind lists only need to share
    // `all` again. Otherwise they are rebuilt from it.
    for (Index* index : {&m_cached.live, &m_cached.trash}) {
        if (moved)
            index->sortOutKinds();
        else
            index->shareKinds();
    }
    // `valid` is left alone: this path runs only on a valid cache.
    m_cached.generation = snapshot.generation;
}

VersionBundles::Index VersionBundles::liveIndex() const
{
    // The snapshot is taken before the lock is held, so the mutex guards only the cache.
    const auto snapshot = m_team.snapshot();
    std::lock_guard lock(m_mutex);
    update(*snapshot);
    // Returned by value, so the caller's index does not change when later calls update the cache.
    return m_cached.live;
}

VersionBundles::Index VersionBundles::trashIndex() const
{
    const auto snapshot = m_team.snapshot();
    std::lock_guard lock(m_mutex);
    update(*snapshot);
    return m_cached.trash;
}

QCoro::Task<> VersionBundles::changeTrashed(VersionBundle::Summary summary, RecordKind kind)
{
    // The work holds the team through a shared pointer and keeps its own copy of the summary, so
    // both outlive this call.
    auto team = m_team.shared_from_this();
    auto work = [team, summary, kind] {
        team->poll();
        // The bundle is looked up again by id in the current snapshot; the summary supplies only
        // its id and, on failure, its name.
        const auto state = team->snapshot()->find(summary.id());
        if (!state)
            throw VersioningError(VersioningError::Case::itemNotFound, summary.name());
        if (!state->trashed)
            throw VersioningError(VersioningError::Case::itemNotInTrash, state->name);
        team->commit(kind, state->id, {});
        if (kind == RecordKind::deletePermanently) {
            try {
                // A failed collection is logged as a warning and not rethrown, so the committed
                // deletion still stands.
                team->collectGarbage();
            } catch (const Error& error) {
                team->log().event(escapedForLog(error.localizedDescription()), QStringLiteral("deletePermanently"),
                                  Logger::Level::warning);
            }
        }
    };
    co_await boundedChange(team, TeamBundleError::Attempt::change, std::move(work));
}

QCoro::Task<> VersionBundles::restore(VersionBundle::Summary summary)
{
    return changeTrashed(std::move(summary), RecordKind::restore);
}

QCoro::Task<> VersionBundles::deletePermanently(VersionBundle::Summary summary)
{
    return changeTrashed(std::move(summary), RecordKind::deletePermanently);
}

AnyPublisher<TeamBundleChange> VersionBundles::changes() const
{
    return m_team.changes();
}

} // namespace vantrel
