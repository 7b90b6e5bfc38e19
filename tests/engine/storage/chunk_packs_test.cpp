#include "engine/storage/chunks/chunk_fetch.h"
#include "engine/storage/chunks/chunk_list.h"
#include "engine/storage/chunks/chunk_source.h"
#include "engine/storage/chunks/chunker.h"
#include "engine/storage/content_store.h"
#include "engine/storage/fault_injection.h"
#include "engine/storage/folder_tree.h"
#include "engine/storage/storage_error.h"
#include "engine/storage/tree_snapshot.h"

#include "engine/support/engine_test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <atomic>
#include <numeric>
#include <mutex>
#include <semaphore>
#include <thread>

using namespace vantrel;
using testing::entriesIn;
using testing::failureKind;
using testing::noise;
using testing::objectsIn;
using testing::packsIn;
using testing::writeFile;

namespace {

constexpr qint64 mib = 1024 * 1024;

// Gives the chunks it was handed, and notes the ones a copy-out handed it.
struct HeldChunks : ChunkSource {
    std::mutex mutex;
    QHash<ContentHash, QByteArray> held;
    QSet<ContentHash> kept;
    bool later = false; // as a cache on the disk: chunks read back from the file they lie in
    int keptInMemory = 0;
    int keptWrong = 0; // kept under a hash its bytes don't have

    std::optional<QByteArray> take(const ContentHash& hash, qint64) override
    {
        const std::lock_guard lock(mutex);
        const auto found = held.constFind(hash);
        return found == held.constEnd() ? std::nullopt : std::optional(*found);
    }
    void keep(const ContentHash& hash, const QByteArray& bytes) override
    {
        const std::lock_guard lock(mutex);
        kept.insert(hash);
        ++keptInMemory;
        keptWrong += hashBytes(bytes) != hash ? 1 : 0;
    }
    bool keepsStoredLater() const override { return later; }
    void keepFromFile(const QString& path, std::vector<InFile> chunks) override
    {
        const QByteArray bytes = testing::contentOf(path);
        const std::lock_guard lock(mutex);
        for (const InFile& chunk : chunks) {
            if (hashBytes(bytes.mid(chunk.offset, chunk.size)) == chunk.hash)
                kept.insert(chunk.hash);
        }
    }
};

} // namespace

// A content store of format 4: large files' chunks in packs.
class ChunkPacksTest : public QObject {
    Q_OBJECT

private:
    std::optional<QTemporaryDir> m_dir;
    std::unique_ptr<ContentStore> m_store;

    QString path(const QString& relative) const { return m_dir->filePath(relative); }
    QString packPath(const QString& name) const { return m_store->folder() + QStringLiteral("/packs/") + name; }
    ManifestEntry fileOf(const ContentHash& root) { return readTree(*m_store, root).entries.first(); }
    ChunkList listOf(const ManifestEntry& entry) { return ChunkList::read(*m_store, *entry.chunks, entry.size); }

    QByteArray copiedOut(const ManifestEntry& entry, const ContentStore* store = nullptr)
    {
        const QString destination = path(QStringLiteral("out"));
        QFile::remove(destination);
        (store ? store : m_store.get())->copyOut({entry.hash, entry.size, entry.chunks}, destination, false);
        return testing::contentOf(destination);
    }
    // Another client of the same folder, with no chunk source.
    std::unique_ptr<ContentStore> teammate(const QString& name) const
    {
        auto store = std::make_unique<ContentStore>(m_store->folder(), name);
        store->setChunkedContents(true);
        store->setPackedChunks(true);
        return store;
    }
    // A file stored, then stored again with a mebibyte inserted at `insertAt`, the first as base.
    struct TwoVersions {
        ManifestEntry first, second;
        QByteArray data, edited;
    };
    TwoVersions storeTwoVersions(quint32 seed, qsizetype size, qsizetype insertAt)
    {
        const QString source = path(QStringLiteral("clip.mov"));
        TwoVersions versions{{}, {}, noise(seed, size), {}};
        writeFile(source, versions.data);
        SnapshotOptions options;
        options.base = snapshotTree(source, *m_store);
        versions.first = fileOf(*options.base);
        versions.edited = QByteArray(versions.data).insert(insertAt, noise(seed + 1, mib));
        writeFile(source, versions.edited);
        versions.second = fileOf(snapshotTree(source, *m_store, options));
        return versions;
    }
    qint64 packBytes() const
    {
        qint64 total = 0;
        for (const QString& name : packsIn(m_store->folder()))
            total += QFileInfo(packPath(name)).size();
        return total;
    }

private Q_SLOTS:
    void init()
    {
        m_dir.emplace();
        m_store = std::make_unique<ContentStore>(path(QStringLiteral("team/objects")));
        m_store->setChunkedContents(true);
        m_store->setPackedChunks(true);
    }
    void cleanup()
    {
        fault_injection::disarm();
        m_store.reset();
        m_dir.reset();
    }

    // No object per chunk; the identity is the list's, found the same way by hashFile(); an edit
    // writes about what it touched and relies on the other packs where they lie.
    void packsRoundTripAndEditsShareThem()
    {
        const QString source = path(QStringLiteral("clip.mov"));
        QByteArray data = noise(1, 40 * mib);
        writeFile(source, data);
        const ContentHash first = snapshotTree(source, *m_store);
        const ManifestEntry entry = fileOf(first);
        const ChunkList list = listOf(entry);
        QCOMPARE(list.packs.size(), 2);
        QCOMPARE(entry.hash, list.identity());
        QCOMPARE(m_store->hashFile(source).hash, entry.hash);
        QCOMPARE(objectsIn(m_store->folder()).size(), 2); // the list and the tree
        QCOMPARE(copiedOut(entry), data);

        const qint64 before = packBytes();
        data.replace(20 * mib, mib, noise(2, mib));
        writeFile(source, data);
        SnapshotOptions options;
        options.base = first;
        const ContentHash second = snapshotTree(source, *m_store, options);
        QVERIFY(packBytes() - before <= mib + 2 * chunking::maxSize + 4096);
        QCOMPARE(copiedOut(fileOf(second)), data);
        QCOMPARE(copiedOut(entry), noise(1, 40 * mib));
        QVERIFY(m_store->holds({entry.hash, entry.size, entry.chunks}));

        // Unchanged: nothing written; nor without a base, by the places this store knows.
        const QStringList packs = packsIn(m_store->folder());
        options.base = second;
        QCOMPARE(snapshotTree(source, *m_store, options), second);
        QCOMPARE(packsIn(m_store->folder()), packs);
        QCOMPARE(snapshotTree(source, *m_store), second);
        QCOMPARE(packsIn(m_store->folder()), packs);

        // Looked for each once, side by side, as holds() looks: a pack cut short still holds a
        // file whose chunks end before the cut, not one whose chunks go beyond it; missing is not
        // held. A teammate, who reads the lists, sees the same.
        writeFile(source, data.left(12 * mib));
        const ManifestEntry start = fileOf(snapshotTree(source, *m_store));
        writeFile(path(QStringLiteral("small.txt")), "small");
        const ManifestEntry small = fileOf(snapshotTree(path(QStringLiteral("small.txt")), *m_store));
        const ContentHash shared = list.packs.first();
        const auto endIn = [&](const ChunkList& chunks) {
            qint64 end = 0;
            for (const ChunkList::Chunk& chunk : chunks.chunks)
                end = chunks.packs.at(chunk.pack) == shared ? std::max(end, chunk.offset + chunk.size) : end;
            return end;
        };
        QVERIFY(endIn(listOf(start)) > 0 && endIn(listOf(start)) < endIn(list));
        const QString sharedPath = m_store->packPathFor(shared);
        QFile::setPermissions(sharedPath, QFile::ReadOwner | QFile::WriteOwner);
        writeFile(sharedPath, testing::contentOf(sharedPath).left((endIn(listOf(start)) + endIn(list)) / 2));
        const QList<ContentStore::Stored> contents{{entry.hash, entry.size, entry.chunks},
                                                   {start.hash, start.size, start.chunks},
                                                   {small.hash, small.size, small.chunks},
                                                   {hashBytes("none"), 4, std::nullopt}};
        QVERIFY((m_store->holdsEach(contents) == std::vector<char>{0, 1, 1, 0}));
        QVERIFY((teammate(QStringLiteral("ben"))->holdsEach(contents) == std::vector<char>{0, 1, 1, 0}));
        QVERIFY(!m_store->holds(contents.at(0)) && m_store->holds(contents.at(1)) && m_store->holds(contents.at(2)));
        QVERIFY(QFile::remove(m_store->pathFor(*start.chunks)));
        QVERIFY((m_store->holdsEach(contents.mid(1)) == std::vector<char>{0, 1, 0}));
        QVERIFY((teammate(QStringLiteral("cy"))->holdsEach(contents.mid(1)) == std::vector<char>{0, 1, 0}));
    }

    // A list stored in parts reads back as the same chunks in the same places, for a teammate
    // too; an edit stores a part or two and a new list, relying on the other parts. A crafted
    // list, or parts out of order, are corrupt; a lost part fails its versions only, none holds
    // them, and storing the bytes again brings it back.
    void listsInPartsShareWhatAnEditLeft()
    {
        m_store->setListPartChunks(2);
        const TwoVersions versions = storeTwoVersions(11, 24 * mib, 12 * mib);
        const ChunkList first = listOf(versions.first);
        const ChunkList second = listOf(versions.second);
        QVERIFY(first.parts.size() >= 4);
        qsizetype added = 0;
        for (const ChunkList::Part& part : second.parts)
            added += std::none_of(first.parts.cbegin(), first.parts.cend(),
                                  [&](const ChunkList::Part& old) { return old.hash == part.hash; });
        QVERIFY(added >= 1 && added <= 3);
        QCOMPARE(copiedOut(versions.second, teammate(QStringLiteral("ben")).get()), versions.edited);
        QCOMPARE(copiedOut(versions.first), versions.data);

        const QByteArray top = m_store->readBytes(*versions.first.chunks, mib);
        const auto crafted = [&](const std::function<void(QByteArray&)>& craft) {
            QByteArray bytes = top;
            craft(bytes);
            return m_store->storeBytes(bytes);
        };
        const auto readFails = [&](const ContentHash& list) {
            return failureKind([&] { ChunkList::read(*m_store, list, versions.first.size); });
        };
        const qint64 second0 = ChunkList::partedHeaderSize + ChunkList::partEntrySize; // the second part's entry
        QCOMPARE(readFails(crafted([](QByteArray& b) { qToLittleEndian<quint32>(0xffff, b.data() + 20); })),
                 StorageError::Kind::corrupt);
        QCOMPARE(readFails(crafted([](QByteArray& b) { qToLittleEndian<quint32>(0xffffffff, b.data() + 16); })),
                 StorageError::Kind::corrupt);
        QCOMPARE(readFails(crafted([&](QByteArray& b) { qToLittleEndian<quint32>(9, b.data() + second0 + 32); })),
                 StorageError::Kind::corrupt);
        QCOMPARE(readFails(crafted([&](QByteArray& b) { qToLittleEndian<quint32>(1 << 20, b.data() + second0 + 36); })),
                 StorageError::Kind::corrupt);
        const ContentHash swapped = crafted([&](QByteArray& b) {
            const QByteArray one = b.mid(ChunkList::partedHeaderSize, ChunkList::partEntrySize);
            b.replace(ChunkList::partedHeaderSize, ChunkList::partEntrySize, b.mid(second0, ChunkList::partEntrySize));
            b.replace(second0, ChunkList::partEntrySize, one);
        });
        QCOMPARE(failureKind([&] {
                     m_store->copyOut({versions.first.hash, versions.first.size, swapped}, path(QStringLiteral("o")), false);
                 }),
                 StorageError::Kind::corrupt);
        QVERIFY(!QFile::exists(path(QStringLiteral("o"))));

        const auto lost = std::find_if(first.parts.cbegin(), first.parts.cend(), [&](const ChunkList::Part& part) {
            return std::none_of(second.parts.cbegin(), second.parts.cend(),
                                [&](const ChunkList::Part& kept) { return kept.hash == part.hash; });
        });
        QVERIFY(lost != first.parts.cend() && QFile::remove(m_store->pathFor(lost->hash)));
        QCOMPARE(failureKind([&] { copiedOut(versions.first); }), StorageError::Kind::notFound);
        const QList<ContentStore::Stored> both{{versions.first.hash, versions.first.size, versions.first.chunks},
                                               {versions.second.hash, versions.second.size, versions.second.chunks}};
        QVERIFY((m_store->holdsEach(both) == std::vector<char>{0, 1}));
        QVERIFY((teammate(QStringLiteral("cy"))->holdsEach(both) == std::vector<char>{0, 1}));
        writeFile(path(QStringLiteral("clip.mov")), versions.data);
        QCOMPARE(fileOf(snapshotTree(path(QStringLiteral("clip.mov")), *m_store)).chunks, versions.first.chunks);
        QCOMPARE(copiedOut(versions.first), versions.data);
        QVERIFY((m_store->holdsEach(both) == std::vector<char>{1, 1}));
    }

    // A pack damaged or cut short fails the copy-out as corrupt and is marked, so that the next
    // check-in stores its chunks again; a missing one is not found; a crafted list is corrupt.
    void damagedPacksAndCraftedLists()
    {
        const QString source = path(QStringLiteral("clip.mov"));
        QByteArray data = noise(3, 10 * mib);
        writeFile(source, data);
        const ContentHash first = snapshotTree(source, *m_store);
        const ManifestEntry entry = fileOf(first);
        const ChunkList list = listOf(entry);
        const QString pack = m_store->packPathFor(list.packs.first());
        const QByteArray intact = testing::contentOf(pack);
        QFile::setPermissions(pack, QFile::ReadOwner | QFile::WriteOwner);
        writeFile(pack, QByteArray(intact).replace(5 * mib, 1, "#"));
        QCOMPARE(failureKind([&] { copiedOut(entry); }), StorageError::Kind::corrupt);
        QVERIFY(!QFile::exists(path(QStringLiteral("out"))));
        QVERIFY(QFile::exists(pack + QStringLiteral(".damaged")));
        SnapshotOptions options;
        options.base = first;
        data.replace(0, 4, "edit");
        writeFile(source, data);
        const ManifestEntry next = fileOf(snapshotTree(source, *m_store, options));
        QVERIFY(!listOf(next).packs.contains(list.packs.first()));
        QCOMPARE(copiedOut(next), data);

        // Cut short now: the chunks it lost are found in the next version's pack, and the pack is
        // put back whole. Gone, its chunk that nothing else holds is not found.
        writeFile(pack, intact.left(intact.size() / 2));
        QCOMPARE(copiedOut(entry), noise(3, 10 * mib));
        QCOMPARE(testing::contentOf(pack), intact);
        QVERIFY(!QFile::exists(pack + QStringLiteral(".damaged")));
        QVERIFY(QFile::remove(pack));
        QCOMPARE(failureKind([&] { copiedOut(entry); }), StorageError::Kind::notFound);

        // An entry naming the list of another file of its size writes nothing.
        const ManifestEntry other = fileOf(snapshotTree(source, *m_store));
        const QString out = path(QStringLiteral("out"));
        QCOMPARE(failureKind([&] {
                     m_store->copyOut({entry.hash, entry.size, other.chunks}, out, false);
                 }),
                 StorageError::Kind::corrupt);
        QVERIFY(!QFile::exists(out));

        // Crafted lists: a pack number beyond the table, an offset beyond any pack, counts of
        // chunks or packs beyond the bytes. Refused before anything is allocated for them.
        const auto refused = [&](const std::function<void(QByteArray&)>& craft) {
            QByteArray bytes = list.encode();
            craft(bytes);
            return failureKind([&] { ChunkList::decode(bytes, entry.size, source); }) == StorageError::Kind::corrupt;
        };
        const qint64 firstEntry = ChunkList::packedHeaderSize + ChunkList::packNameSize * list.packs.size();
        QVERIFY(refused([&](QByteArray& b) { qToLittleEndian<quint32>(7, b.data() + firstEntry + 36); }));
        QVERIFY(refused([&](QByteArray& b) { qToLittleEndian<quint64>(1ull << 40, b.data() + firstEntry + 40); }));
        QVERIFY(refused([](QByteArray& b) { qToLittleEndian<quint32>(0xffffffff, b.data() + 16); }));
        QVERIFY(refused([](QByteArray& b) { qToLittleEndian<quint32>(0xffffffff, b.data() + 20); }));
        QVERIFY(refused([](QByteArray& b) { qToLittleEndian<quint32>(0, b.data() + 20); }));
        QVERIFY(!refused([](QByteArray&) {}));
    }

    // Consecutive chunks of a pack are read together around those the chunk source gives (one
    // of them wrong, so read from the pack); a pack cut short within such a run is corrupt.
    void runsAroundTheChunkSource()
    {
        const QString source = path(QStringLiteral("clip.mov"));
        const QByteArray data = noise(6, 12 * mib);
        writeFile(source, data);
        const ManifestEntry entry = fileOf(snapshotTree(source, *m_store));
        const ChunkList list = listOf(entry);
        QVERIFY(list.chunks.size() > 12);
        const auto held = std::make_shared<HeldChunks>();
        QSet<ContentHash> read;
        for (qsizetype i = 0; i < list.chunks.size(); ++i) {
            const ChunkList::Chunk& chunk = list.chunks.at(i);
            if (i % 3 == 1 || i == list.chunks.size() - 1)
                held->held.insert(chunk.hash, data.mid(chunk.offset, chunk.size));
            else
                read.insert(chunk.hash);
        }
        const ChunkList::Chunk& wrong = list.chunks.at(4);
        held->held.insert(wrong.hash, noise(7, wrong.size));
        read.remove(wrong.hash);
        m_store->setChunkSource(held);
        QCOMPARE(copiedOut(entry), data);
        read.insert(wrong.hash);
        QCOMPARE(held->kept, read);
        // A source on this computer's disk is told where in the file written the chunks read lie.
        held->kept.clear();
        held->keptInMemory = 0;
        held->later = true;
        QCOMPARE(copiedOut(entry), data);
        QCOMPARE(held->kept, read);
        QCOMPARE(held->keptInMemory, 0);

        const QString pack = m_store->packPathFor(list.packs.first());
        QFile::setPermissions(pack, QFile::ReadOwner | QFile::WriteOwner);
        QVERIFY(QFile(pack).resize(list.chunks.at(8).offset + 1000));
        QCOMPARE(failureKind([&] { copiedOut(entry); }), StorageError::Kind::corrupt);
        QVERIFY(QFile::exists(pack + QStringLiteral(".damaged")));
    }

    // A pack lost, damaged or cut short: once an import stores the same bytes again into packs of
    // its own, every version naming it reads again, and the pack is put back under its name.
    void lostPacksFoundByHash()
    {
        for (const QString& damage : {QStringLiteral("deleted"), QStringLiteral("flipped"), QStringLiteral("cut")}) {
            cleanup();
            init();
            const TwoVersions versions = storeTwoVersions(10, 36 * mib, mib);
            const ChunkList list = listOf(versions.first);
            QCOMPARE(list.packs.size(), 2);
            const QString pack = m_store->packPathFor(list.packs.last());
            const QByteArray intact = testing::contentOf(pack);
            QFile::setPermissions(pack, QFile::ReadOwner | QFile::WriteOwner);
            if (damage == u"deleted")
                QVERIFY(QFile::remove(pack));
            else
                writeFile(pack, damage == u"cut" ? intact.left(intact.size() / 2)
                                                 : QByteArray(intact).replace(list.chunks.last().offset, 1, "#"));
            const auto failure = damage == u"deleted" ? StorageError::Kind::notFound : StorageError::Kind::corrupt;
            QCOMPARE(failureKind([&] { copiedOut(versions.first); }), failure);
            QCOMPARE(failureKind([&] { copiedOut(versions.second); }), failure);

            ContentStore importer(m_store->folder(), QStringLiteral("importer"));
            importer.setChunkedContents(true);
            importer.setPackedChunks(true);
            ContentStore::Batch batch(importer);
            const ContentStore::Stored imported = batch.storeChunked(path(QStringLiteral("clip.mov")));
            batch.finish();
            QVERIFY(!ChunkList::read(importer, *imported.chunks, imported.size).packs.contains(list.packs.last()));
            QCOMPARE(copiedOut(versions.second), versions.edited);
            QCOMPARE(copiedOut(versions.first), versions.data);
            QCOMPARE(testing::contentOf(pack), intact);
            QVERIFY(!QFile::exists(pack + QStringLiteral(".damaged")));
        }
    }

    // What the chunk source gives of a pack the share lost is put back: each chunk as a loose
    // object when the list names part of the pack, the pack itself when it names all of it. A
    // teammate without a source then reads both versions.
    void chunkSourcePutsLostPacksBack()
    {
        const TwoVersions versions = storeTwoVersions(12, 10 * mib, 5 * mib);
        const auto held = std::make_shared<HeldChunks>();
        for (const auto& [entry, bytes] :
             {std::pair(versions.first, versions.data), {versions.second, versions.edited}}) {
            qint64 at = 0;
            for (const ChunkList::Chunk& chunk : listOf(entry).chunks) {
                held->held.insert(chunk.hash, bytes.mid(at, chunk.size));
                at += chunk.size;
            }
        }
        const QString pack = m_store->packPathFor(listOf(versions.first).packs.first());
        const QByteArray intact = testing::contentOf(pack);
        QVERIFY(QFile::remove(pack));
        m_store->setChunkSource(held);
        const std::unique_ptr<ContentStore> other = teammate(QStringLiteral("teammate"));
        QCOMPARE(copiedOut(versions.second), versions.edited);
        QVERIFY(!QFile::exists(pack));
        QCOMPARE(copiedOut(versions.second, other.get()), versions.edited);
        QCOMPARE(copiedOut(versions.first), versions.data);
        QCOMPARE(testing::contentOf(pack), intact);
        QCOMPARE(copiedOut(versions.first, other.get()), versions.data);
    }

    // A chunk read wrong once is read again, and its pack left unmarked; read wrong twice, the
    // pack is marked and the chunk taken where else the store holds it. The chunk source keeps
    // only the bytes that check out.
    void faultyReadsAreReadAgain()
    {
        const QString source = path(QStringLiteral("clip.mov"));
        const QByteArray data = noise(14, 10 * mib);
        writeFile(source, data);
        SnapshotOptions options;
        options.base = snapshotTree(source, *m_store);
        const ChunkList base = listOf(fileOf(*options.base));
        // A file that begins with the base's first chunk: its pack is read once, for that chunk.
        const QByteArray bytes = data.left(base.chunks.first().size) + noise(15, 5 * mib);
        writeFile(source, bytes);
        const ManifestEntry entry = fileOf(snapshotTree(source, *m_store, options));
        QCOMPARE(listOf(entry).packs.first(), base.packs.first());
        const QString pack = m_store->packPathFor(base.packs.first());
        const QByteArray intact = testing::contentOf(pack);
        const auto held = std::make_shared<HeldChunks>();
        m_store->setChunkSource(held);
        fault_injection::arm(fault_injection::Point::packRead, 1, base.packs.first().toHex());
        QCOMPARE(copiedOut(entry), bytes);
        QVERIFY(!QFile::exists(pack + QStringLiteral(".damaged")));
        QVERIFY(held->kept.contains(base.chunks.first().hash));
        QCOMPARE(held->keptWrong, 0);

        fault_injection::arm(fault_injection::Point::packRead, 2, base.packs.first().toHex());
        QCOMPARE(failureKind([&] { copiedOut(entry); }), StorageError::Kind::corrupt);
        QVERIFY(QFile::exists(pack + QStringLiteral(".damaged")));
        m_store->storeBytes(data.left(base.chunks.first().size));
        fault_injection::arm(fault_injection::Point::packRead, 2, base.packs.first().toHex());
        QCOMPARE(copiedOut(entry), bytes);
        QCOMPARE(testing::contentOf(pack), intact);
        QCOMPARE(held->keptWrong, 0);
    }

    // Copy-outs at once share the store's bound on spans held: each gets its bytes in order, no
    // more are held than the bound, and a failure gives back every slot its fetches held.
    void copyOutsShareTheBoundOnSpans()
    {
        const QString first = path(QStringLiteral("a.mov"));
        const QString second = path(QStringLiteral("b.mov"));
        writeFile(first, noise(21, 30 * mib));
        writeFile(second, noise(22, 30 * mib));
        const ManifestEntry a = fileOf(snapshotTree(first, *m_store));
        const ManifestEntry b = fileOf(snapshotTree(second, *m_store));
        std::thread other([&] { m_store->copyOut({a.hash, a.size, a.chunks}, path(QStringLiteral("a.out")), false); });
        m_store->copyOut({b.hash, b.size, b.chunks}, path(QStringLiteral("b.out")), false);
        other.join();
        QCOMPARE(testing::contentOf(path(QStringLiteral("a.out"))), noise(21, 30 * mib));
        QCOMPARE(testing::contentOf(path(QStringLiteral("b.out"))), noise(22, 30 * mib));

        std::counting_semaphore<> bound(3);
        std::atomic<int> live{0};
        std::atomic<int> most{0};
        const auto run = [&](int failAt, QList<qsizetype>& order) {
            chunk_fetch::fetchInOrder(
                40,
                [&](qsizetype index) {
                    const int now = ++live;
                    for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    if (index == failAt)
                        throw StorageError::corrupt(QStringLiteral("pack"), QStringLiteral("bad"));
                    return QByteArray::number(index);
                },
                [&](qsizetype index, QByteArray& bytes) {
                    order.append(bytes == QByteArray::number(index) ? index : -1);
                    --live;
                },
                2, &bound);
        };
        QList<qsizetype> left, right;
        std::thread runner([&] { run(-1, left); });
        run(-1, right);
        runner.join();
        QList<qsizetype> all(40);
        std::iota(all.begin(), all.end(), 0);
        QCOMPARE(left, all);
        QCOMPARE(right, all);
        QVERIFY(most <= 3);
        QList<qsizetype> cut;
        QCOMPARE(failureKind([&] { run(7, cut); }), StorageError::Kind::corrupt);
        QVERIFY(cut.size() <= 7); // the failure may come before the fetch ahead of it
        QCOMPARE(cut, all.first(cut.size()));
        QVERIFY(bound.try_acquire() && bound.try_acquire() && bound.try_acquire());
        QVERIFY(!bound.try_acquire());
    }

    // Packs no kept list names go after the grace period, with their markers and temporaries;
    // named ones stay. Two writers storing overlapping files at once meanwhile both succeed.
    void collectionAndTwoWriters()
    {
        const QString source = path(QStringLiteral("clip.mov"));
        const QString other = path(QStringLiteral("other.mov"));
        QByteArray data = noise(4, 12 * mib);
        writeFile(source, data);
        writeFile(other, data.left(6 * mib) + noise(5, 6 * mib));
        ContentStore second(m_store->folder(), QStringLiteral("other-client"));
        second.setChunkedContents(true);
        second.setPackedChunks(true);
        ContentHash kept;
        ContentHash dropped;
        std::thread writer([&] { dropped = snapshotTree(other, second); });
        kept = snapshotTree(source, *m_store);
        writer.join();
        QCOMPARE(copiedOut(fileOf(dropped)), data.left(6 * mib) + noise(5, 6 * mib));
        QCOMPARE(copiedOut(fileOf(kept)), data);

        const QList<ContentHash> keptList = listOf(fileOf(kept)).packs;
        const QSet<ContentHash> keptPacks(keptList.cbegin(), keptList.cend());
        const QList<ContentHash> droppedPacks = listOf(fileOf(dropped)).packs;
        const QString gone = m_store->packPathFor(droppedPacks.first());
        QVERIFY(!keptPacks.contains(droppedPacks.first()));
        writeFile(gone + QStringLiteral(".damaged"), {});
        writeFile(packPath(QStringLiteral(".tmp-crashed.1.x")), "left over");
        TreeReader reader(*m_store, false);
        QSet<ContentHash> visited;
        QSet<ContentHash> referenced;
        collectTreeReferences(reader, kept, visited, referenced);
        QVERIFY(m_store->collectGarbage(referenced, std::chrono::seconds(0)) >= 1);
        QVERIFY(!QFile::exists(gone));
        QVERIFY(!QFile::exists(gone + QStringLiteral(".damaged")));
        QCOMPARE(entriesIn(packPath({})).filter(QStringLiteral(".tmp-")), QStringList());
        for (const ContentHash& pack : keptPacks)
            QVERIFY(QFile::exists(m_store->packPathFor(pack)));
        QCOMPARE(copiedOut(fileOf(kept)), data);
    }
};

QTEST_GUILESS_MAIN(ChunkPacksTest)
#include "chunk_packs_test.moc"
