// What a fold publishes, as its readers ask it: version origins, a bundle's versions, the
// bundle map that snapshots share, and what changed between two snapshots.

#include "engine/bundle/team_state.h"

#include <array>
#include <limits>
#include <utility>

namespace vantrel {

namespace {

// The texts are stored in every team bundle: they never change.
constexpr std::array<std::pair<VersionOrigin, QLatin1String>, 4> originTexts{{
    {VersionOrigin::imported, QLatin1String("imported")},
    {VersionOrigin::checkedIn, QLatin1String("checkedIn")},
    {VersionOrigin::created, QLatin1String("created")},
    {VersionOrigin::reverted, QLatin1String("reverted")},
}};

} // namespace

// Each of the four origins has an entry in the table, so the loop returns for every value the enum
// defines.
QString toText(VersionOrigin origin)
{
    for (const auto& [known, text] : originTexts) {
        if (known == origin)
            return text;
    }
    Q_UNREACHABLE();
}

// Matches exactly and case-sensitively; any other text gives none, and the fold then falls back to
// checkedIn, or reverted for a revert record.
std::optional<VersionOrigin> versionOriginFromText(const QString& text)
{
    for (const auto& [known, name] : originTexts) {
        if (text == name)
            return known;
    }
    return std::nullopt;
}

const VersionInfo* BundleState::version(const IdFor<Versions>& id) const
{
    for (const auto& candidate : versions) {
        if (candidate.id == id)
            return &candidate;
    }
    return nullptr;
}

// Relies on the versions being sorted by stamp, as the fold inserts them; the last one at or
// before the raised stamp wins, and the result is null only when there are no versions.
const VersionInfo* BundleState::versionAt(const JournalStamp& stamp) const
{
    const VersionInfo* found = versions.isEmpty() ? nullptr : &versions.first();
    // Changes written in one record happened together, whatever their order inside it.
    JournalStamp sameRecord = stamp;
    // With sub at its maximum, a version written later in the same record as `stamp` still counts
    // as before it.
    sameRecord.sub = std::numeric_limits<int>::max();
    for (const auto& candidate : versions) {
        if (candidate.stamp <= sameRecord)
            found = &candidate;
    }
    return found;
}

void BundleMap::insert(const IdFor<VersionBundle>& id, State state)
{
    // QHash::insert replaces an entry that is already there, so the size grows by 0 for a
    // replacement and by 1 for a new id.
    Shard& shard = m_shards[size_t(shardOf(id))];
    const qsizetype before = shard.size();
    shard.insert(id, std::move(state));
    m_size += shard.size() - before;
}

void BundleMap::remove(const IdFor<VersionBundle>& id)
{
    Shard& shard = m_shards[size_t(shardOf(id))];
    // Removing an id that is not there leaves the count unchanged.
    if (shard.contains(id)) {
        shard.remove(id);
        --m_size;
    }
}

BundleMap::const_iterator::const_iterator(const BundleMap* map, int shard) : m_map(map), m_shard(shard)
{
    // A shard index of shardCount makes the end iterator, whose position is never read.
    if (m_shard < shardCount)
        m_position = m_map->m_shards[size_t(m_shard)].cbegin();
    settle();
}

void BundleMap::const_iterator::settle()
{
    // Skips empty shards, so a dereferenceable iterator always points at an entry.
    while (m_shard < shardCount && m_position == m_map->m_shards[size_t(m_shard)].cend()) {
        if (++m_shard < shardCount)
            m_position = m_map->m_shards[size_t(m_shard)].cbegin();
    }
}

BundleMap::const_iterator& BundleMap::const_iterator::operator++()
{
    ++m_position;
    settle();
    return *this;
}

std::optional<QSet<IdFor<VersionBundle>>> TeamSnapshot::changedSince(quint64 since) const
{
    if (since == generation)
        return QSet<IdFor<VersionBundle>>();
    // Example: generation 10 keeps changes 7 to 10. Since 6 passes (7 > 7 is false) and unites 7
    // to 10; since 5 gives none, because generation 6 is lost.
    if (since > generation || recentChanges.isEmpty() || recentChanges.front().generation > since + 1)
        return std::nullopt;
    QSet<IdFor<VersionBundle>> changed;
    for (const auto& change : recentChanges) {
        if (change.generation > since)
            changed += *change.bundles;
    }
    return changed;
}

TeamModel::TeamModel() : m_snapshot(std::make_shared<TeamSnapshot>()) {}

std::shared_ptr<const TeamSnapshot> TeamModel::snapshot() const
{
    // The handle is copied under the lock; apply() replaces it, while readers keep the immutable
    // snapshot they hold.
    std::lock_guard lock(m_mutex);
    return m_snapshot;
}

namespace versioning {

QJsonObject versionFields(const IdFor<Versions>& version, const ContentHash& manifest, const QString& message,
                          const QJsonObject& application, VersionOrigin origin)
{
    // These keys are the ones the fold reads back; the manifest goes as hex, for
    // ContentHash::fromHex.
    return QJsonObject{{QStringLiteral("version"), version.toString()},
                       {QStringLiteral("manifest"), manifest.toHex()},
                       {QStringLiteral("message"), message},
                       {QStringLiteral("application"), application},
                       {QStringLiteral("origin"), toText(origin)}};
}

} // namespace versioning

} // namespace vantrel
