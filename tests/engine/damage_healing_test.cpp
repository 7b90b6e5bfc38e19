// A damaged or lost chunk never takes a version with it: whatever happened to a pack or a chunk on
// the share, once anybody stores its bytes again (a check-in, an import, a cache that holds them),
// a client that never saw the bundle before exports every version byte for byte; and faulty
// reads of intact chunks, with collections around them, lose nothing.

#include "engine/storage/chunks/chunk_list.h"
#include "engine/storage/chunks/chunk_source.h"
#include "engine/storage/fault_injection.h"
#include "engine/storage/fixed_length_files.h"
#include "engine/storage/folder_tree.h"
#include "engine/versioning/versioning_service.h"
#include "foundation/error.h"
#include "support/engine_test_support.h"
#include "support/service_steps.h"
#include "support/sync_wait.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QTest>

using namespace vantrel;
using namespace vantrel::testing;

namespace {

constexpr qsizetype mib = 1024 * 1024;

// A cache of this computer's, in memory: it keeps every chunk it is given.
class KeepingSource : public ChunkSource {
public:
    std::optional<QByteArray> take(const ContentHash& hash, qint64) override
    {
        const QMutexLocker lock(&m_mutex);
        const auto found = m_chunks.constFind(hash);
        return found == m_chunks.constEnd() ? std::nullopt : std::optional(*found);
    }
    void keep(const ContentHash& hash, const QByteArray& bytes) override
    {
        const QMutexLocker lock(&m_mutex);
        m_chunks.insert(hash, bytes);
    }

private:
    QMutex m_mutex;
    QHash<ContentHash, QByteArray> m_chunks;
};

void setFormat(const TeamFixture& fixture, int format)
{
    const QString marker = fixture.root() + QStringLiteral("/team.json");
    QJsonObject object = QJsonDocument::fromJson(contentOf(marker)).object();
    object.insert(QStringLiteral("format"), format);
    writeFile(marker, fixed_length::padded(QJsonDocument(object).toJson(), fixed_length::teamMarker));
}

// The package's large file, as the current version of `service` names it.
ManifestEntry largeEntry(const std::shared_ptr<TeamBundle>& team, const Service& service)
{
    const auto tree = readTree(team->contents(), team->snapshot()->find(service->id())->currentVersion()->manifest);
    for (const ManifestEntry& entry : tree.entries) {
        if (entry.chunks)
            return entry;
    }
    return {};
}

// Where the first chunk of the large file lies: its pack in format 4, its object in format 3.
QString victimOf(const std::shared_ptr<TeamBundle>& team, const Service& service)
{
    const ManifestEntry entry = largeEntry(team, service);
    const ChunkList list = ChunkList::read(team->contents(), *entry.chunks, entry.size);
    return list.packed() ? team->contents().packPathFor(list.packs.first())
                         : team->contents().pathFor(list.chunks.first().hash);
}

void damage(const QString& path, const QString& how)
{
    if (how == u"deleted") {
        QVERIFY(QFile::remove(path));
        return;
    }
    QByteArray bytes = contentOf(path);
    if (how == u"truncated")
        bytes.chop(1);
    else
        bytes[bytes.size() / 3] = char(bytes[bytes.size() / 3] ^ 0x40);
    writeFile(path, bytes);
}

// A package of a large file and a small one.
QString writePackage(const TeamFixture& fixture, const QString& scratch, const QByteArray& large, const QByteArray& small)
{
    const QString package = fixture.scratch(scratch) + QStringLiteral("/Cut.dra");
    writeFile(package + QStringLiteral("/Media/Reel.mov"), large);
    writeFile(package + QStringLiteral("/Notes.txt"), small);
    return package;
}

// Every version of `service`, exported by a client that opens the bundle for the first time.
void verifyEveryVersion(TeamFixture& fixture, const Service& service, const QList<QMap<QString, QByteArray>>& expected,
                        const QString& what)
{
    static int fresh = 0;
    const auto newcomer = fixture.client(QStringLiteral("new%1").arg(++fresh));
    const Service seen = reopenAs(newcomer, service);
    const QList<IdFor<Versions>> versions = seen->versionIDs();
    QCOMPARE(versions.size(), expected.size());
    for (qsizetype i = 0; i < versions.size(); ++i) {
        QMap<QString, QByteArray> tree;
        try {
            tree = exportedTree(seen, versions.at(i), fixture.scratch(QStringLiteral("export")));
        } catch (const Error& error) {
            QFAIL(qPrintable(QStringLiteral("%1, version %2: %3").arg(what).arg(i).arg(error.localizedDescription())));
        }
        QVERIFY2(tree == expected.at(i), qPrintable(QStringLiteral("%1, version %2").arg(what).arg(i)));
    }
}

// Runs one scenario, naming it in any failure it throws; whether it passed.
template<typename Scenario>
bool run(const QString& what, Scenario&& scenario)
{
    try {
        scenario();
    } catch (const Error& error) {
        QTest::qFail(qPrintable(QStringLiteral("%1: %2").arg(what, error.localizedDescription())), __FILE__, __LINE__);
        return false;
    }
    return !QTest::currentTestFailed();
}

// A pack (format 4 and 5) or chunk (format 3) damaged `how`, then its bytes stored again by `healer`.
void healAfterDamage(int format, const QString& how, const QString& healer, const QString& what)
{
    TeamFixture fixture;
    setFormat(fixture, format);
    const auto ana = fixture.client(QStringLiteral("ana"));
    ana->contents().setListPartChunks(format == 5 ? 2 : 0); // its lists in parts
    const auto cache = std::make_shared<KeepingSource>();
    if (healer == u"cache")
        ana->contents().setChunkSource(cache);
    const QByteArray large = noise(40 + format, 9 * mib);
    const QString source = writePackage(fixture, QStringLiteral("s"), large, "notes");
    const Service cut = importInto(ana, source);
    const auto first = describeTree(source);
    // Checked out before the damage: a check-out needs every chunk.
    const QString workingCopy = healer == u"check-in" ? checkOutItem(cut) : QString();
    damage(victimOf(ana, cut), how);
    if (how == u"flipped" && !(healer == u"import" && format >= 4)) {
        // Of its own size: only a copy-out that reads it tells. (An import of the same file
        // into packs compares a pack it finds under its name whole, noted or not; a chunk found
        // by name at its size is relied on unread.)
        const auto ben = fixture.client(QStringLiteral("ben"));
        QCOMPARE(failureKind([&] {
                     exportedTree(reopenAs(ben, cut), std::nullopt, fixture.scratch(QStringLiteral("met")));
                 }),
                 StorageError::Kind::corrupt);
    }
    QList<QMap<QString, QByteArray>> expected{first};
    if (healer == u"check-in") {
        writeFile(workingCopy + QStringLiteral("/Notes.txt"), "notes, edited");
        expected << describeTree(workingCopy);
        syncWait(cut->checkIn(QStringLiteral("Notes"), defaultS3Factory()));
        QVERIFY2(!QFileInfo::exists(workingCopy), qPrintable(what));
    } else if (healer == u"import") {
        const auto cy = fixture.client(QStringLiteral("cy"));
        importInto(cy, writePackage(fixture, QStringLiteral("s2"), large, "other notes"));
    } else {
        QVERIFY2(exportedTree(cut, std::nullopt, fixture.scratch(QStringLiteral("o"))) == first,
                 qPrintable(what));
    }
    QVERIFY(ana->collectGarbage(std::chrono::seconds(0)) >= 0);
    verifyEveryVersion(fixture, cut, expected, what);
}

// Two faulty reads of an intact chunk, then collections around real damage and its repair.
void readFaultsAndCollections(int format, const QString& what)
{
    TeamFixture fixture;
    setFormat(fixture, format);
    const auto ana = fixture.client(QStringLiteral("ana"));
    ana->contents().setListPartChunks(format == 5 ? 2 : 0); // its lists in parts
    const QByteArray large = noise(60 + format, 9 * mib);
    const QString source = writePackage(fixture, QStringLiteral("s"), large, "notes");
    const Service cut = importInto(ana, source);
    const QList<QMap<QString, QByteArray>> expected{describeTree(source)};
    const QString victim = victimOf(ana, cut);
    const auto point = format >= 4 ? fault_injection::Point::packRead : fault_injection::Point::objectRead;
    const auto ben = fixture.client(QStringLiteral("ben"));
    fault_injection::arm(point, 2, QFileInfo(victim).fileName());
    try {
        exportedTree(reopenAs(ben, cut), std::nullopt, fixture.scratch(QStringLiteral("faulty")));
    } catch (const StorageError& error) {
        QCOMPARE(error.kind(), StorageError::Kind::corrupt);
    }
    fault_injection::disarm();
    QVERIFY(ben->collectGarbage(std::chrono::seconds(0)) >= 0);
    QVERIFY2(QFileInfo::exists(victim), qPrintable(what));
    verifyEveryVersion(fixture, cut, expected, what);

    // Damaged for real and noted, collected, then stored again by an import.
    damage(victim, QStringLiteral("flipped"));
    QCOMPARE(failureKind([&] { exportedTree(cut, std::nullopt, fixture.scratch(QStringLiteral("met"))); }),
             StorageError::Kind::corrupt);
    QVERIFY(ben->collectGarbage(std::chrono::seconds(0)) >= 0);
    importInto(ben, writePackage(fixture, QStringLiteral("s2"), large, "notes"));
    QVERIFY(ana->collectGarbage(std::chrono::seconds(0)) >= 0);
    verifyEveryVersion(fixture, cut, expected, what);
}

} // namespace

class DamageHealingTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup() { fault_injection::disarm(); }

    // A pack (format 4 and 5, its lists in parts) or chunk (format 3) deleted, flipped or cut short; then its bytes stored
    // again by a check-in (of a working copy whose large file did not change: the stat cache
    // says so), an import of the same file, or the cache of a client that holds them; then a
    // collection.
    void bytesStoredAgainHealEveryVersion()
    {
        for (const int format : {3, 4, 5}) {
            for (const QString& how : {QStringLiteral("deleted"), QStringLiteral("flipped"), QStringLiteral("truncated")}) {
                for (const QString& healer : {QStringLiteral("check-in"), QStringLiteral("import"), QStringLiteral("cache")}) {
                    const QString what = QStringLiteral("format %1, %2, healed by %3").arg(format).arg(how, healer);
                    if (!run(what, [&] { healAfterDamage(format, how, healer, what); }))
                        return;
                }
            }
        }
    }

    // Two faulty reads in a row of an intact chunk (bad memory, a flaky mount) fail that copy-out
    // at most; a collection after them, and one between the damage being noted and the bytes
    // being stored again, remove nothing a version needs.
    void faultyReadsAndCollectionsLoseNothing()
    {
        for (const int format : {3, 4, 5}) {
            const QString what = QStringLiteral("format %1").arg(format);
            if (!run(what, [&] { readFaultsAndCollections(format, what); }))
                return;
        }
    }
};

QTEST_GUILESS_MAIN(DamageHealingTest)
#include "damage_healing_test.moc"
