// Folding a change touches only what it changed: the state reached by folding records in any
// order and in any batches is the state of one fold of them all, bundles a fold did not touch
// keep their published state, and the indexes a client keeps up to date as the team changes are
// the ones a client opening the team bundle afresh builds.

#include "engine/bundle/team_bundle.h"
#include "engine/bundle/team_state.h"
#include "engine/bundle/version_bundles.h"
#include "engine/documents/document_type.h"
#include "engine/journal/journal.h"
#include "engine/storage/content_hash.h"
#include "support/engine_test_support.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <map>

using namespace vantrel;
using namespace Qt::StringLiterals;
using namespace vantrel::testing;

namespace {

using BundleId = IdFor<VersionBundle>;

// Everything a bundle state holds, as one text.
QString describe(const BundleState& state)
{
    // Builds one line per field and one per version, child, parent and history record, so two
    // states compare equal only if every listed field agrees. The type sits in a one-element JSON
    // array because QJsonDocument serializes only an array or an object, while toJson() may give
    // any JSON value.
    QStringList lines{state.id.toString(), state.name, QString::fromUtf8(QJsonDocument(QJsonArray{state.type.toJson()}).toJson()),
                      state.created.toString(Qt::ISODateWithMs), state.modified.toString(Qt::ISODateWithMs),
                      state.trashed ? u"trashed"_s : u"live"_s};
    // Each version line carries the author's user and host names, so a fold that attaches the
    // wrong author to a version shows up as a text difference.
    for (const auto& version : state.versions)
        lines << u"version "_s + version.id.toString() + u' ' + version.manifest.toHex() + u' ' + toText(version.origin)
                     + u' ' + version.userName() + u'@' + version.hostName();
    for (const auto& child : state.children)
        lines << u"child "_s + child.toString();
    for (const auto& parent : state.parents)
        lines << u"parent "_s + parent.toString();
    // The stamp's client, seq and sub, together with the author fields, tell apart the two changes
    // of one record and catch a history record that took another record's author.
    for (const auto& record : state.history)
        lines << u"record %1/%2/%3/%4 by %5 (%6) on %7"_s.arg(record.stamp.client)
                     .arg(record.stamp.seq)
                     .arg(record.stamp.sub)
                     .arg(toText(record.kind), record.userName(), record.fullName(), record.hostName());
    return lines.join(u'\n');
}

// Keyed by the id text in a sorted std::map, so two snapshots compare equal whatever order their
// bundles are stored in.
std::map<QString, QString> describe(const TeamSnapshot& snapshot)
{
    std::map<QString, QString> all;
    for (const auto& state : snapshot.bundles)
        all.emplace(state->id.toString(), describe(*state));
    return all;
}

// Records of three clients over a handful of bundles: every kind of change, clocks that agree
// only roughly, several changes in one record now and then.
std::vector<JournalRecord> randomRecords(quint32 seed, int count)
{
    // Seeded, so a seed always yields the same records and a failing seed printed below can be
    // replayed.
    QRandomGenerator random(seed);
    std::vector<BundleId> ids;
    // Name-based version 5 UUIDs built from the seed and the index, so ids repeat across runs for
    // one seed and differ between seeds.
    for (int i = 0; i < 10; ++i)
        ids.push_back(BundleId(QUuid::createUuidV5(QUuid(), u"bundle %1 %2"_s.arg(seed).arg(i))));
    const QStringList clients{u"A"_s, u"B"_s, u"C"_s};
    // Per-client sequence counters: the first ++ on a missing key turns the default 0 into 1, so
    // each client's records run 1, 2, 3 and so on.
    std::map<QString, qint64> seqs;
    std::vector<JournalRecord> records;
    // A fixed start keeps dates reproducible. Each record then falls up to 100000 seconds after
    // it, so dates follow neither the stamps nor the order of the records.
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    // May pick the record's own bundle, or one never created, so folds also meet a bundle nesting
    // itself and changes to unknown bundles.
    const auto some = [&] { return ids[random.bounded(int(ids.size()))]; };
    for (int i = 0; i < count; ++i) {
        const QString client = clients[random.bounded(3)];
        const qint64 seq = ++seqs[client];
        // Lamport values lie in [1, i/2 + 1]. For example, i = 0 gives 1 or 2, and i = 10 gives 1
        // to 7. Values grow with i but repeat and go backwards, both within a client and across
        // clients.
        const qint64 lamport = 1 + random.bounded(i / 2 + 2);
        // One record in six holds two changes. They share lamport, client and seq and differ only
        // in sub, which is 0 or 1.
        const int changes = random.bounded(6) == 0 ? 2 : 1;
        // One person per client, working from one of two machines; the changes of a record
        // share its author, as read from a journal.
        const auto author = std::make_shared<const UserIdentity>(
            UserIdentity{client.toLower(), u"Editor "_s + client, u"host-%1-%2"_s.arg(client).arg(seq % 2)});
        for (int sub = 0; sub < changes; ++sub) {
            JournalRecord record;
            record.stamp = JournalStamp{lamport, client, seq, sub};
            record.bundle = some();
            record.date = start.addSecs(random.bounded(100'000));
            record.author = author;
            // bounded(11) yields 0 to 10. Create, version/revert and nest/unnest each get two of
            // the eleven cases, and rename, trash, restore, case 9 and lock get one each. Repeated
            // creates of one bundle test which creation decides its name and type.
            switch (random.bounded(11)) {
            case 0:
            case 1:
                record.kind = RecordKind::create;
                record.fields = {{u"name"_s, u"Made %1"_s.arg(i)},
                                 {u"type"_s, random.bounded(2) ? DocumentType::collection().toJson()
                                                               : DocumentType::textDocument().toJson()}};
                break;
            case 2:
                record.kind = RecordKind::rename;
                record.fields = {{u"name"_s, u"Renamed %1"_s.arg(i)}};
                break;
            case 3:
            case 4:
                record.kind = random.bounded(4) ? RecordKind::version : RecordKind::revert;
                // Version id and manifest derive from the record index i, so both changes of a
                // two-change record name the same version.
                record.fields = {{u"version"_s, QUuid::createUuidV5(QUuid(), QString::number(i)).toString(QUuid::WithoutBraces)},
                                 {u"manifest"_s, hashBytes(QByteArray::number(i)).toHex()}};
                break;
            case 5:
            case 6:
                record.kind = random.bounded(3) ? RecordKind::nest : RecordKind::unnest;
                record.fields = {{u"child"_s, some().toString()}};
                break;
            case 7:
                record.kind = RecordKind::trash;
                // A trash change carries the bundles to unnest it from, as a one-element array.
                record.fields = {{u"unnestFrom"_s, QJsonArray{some().toString()}}};
                break;
            case 8:
                record.kind = RecordKind::restore;
                break;
            case 9:
                record.kind = random.bounded(4) == 0 ? RecordKind::deletePermanently : RecordKind::editing;
                break;
            default:
                record.kind = RecordKind::lock;
                break;
            }
            records.push_back(std::move(record));
        }
    }
    // Holds between count and 2 × count records, because some records hold two changes.
    return records;
}

} // namespace

// Checks that folding journal records incrementally, in any batches, gives the state and indexes
// of one fold over everything.
class IncrementalFoldTest : public QObject {
    Q_OBJECT

private slots:
    void anyOrderAndAnyBatchesGiveTheStateOfOneFold()
    {
        // Forty seeds of 120 records each, every one compared with a fold of all its records at
        // once.
        for (quint32 seed = 1; seed <= 40; ++seed) {
            const auto records = randomRecords(seed, 120);
            TeamModel whole;
            whole.apply(records);
            const auto expected = describe(*whole.snapshot());
            // Each record keeps its own author, though the model holds one copy of each person.
            std::map<std::pair<QString, qint64>, QString> hosts;
            // Both changes of a record share one author, so client and seq are enough to key the
            // expected host.
            for (const auto& record : records)
                hosts[{record.stamp.client, record.stamp.seq}] = record.hostName();
            for (const auto& state : whole.snapshot()->bundles) {
                for (const auto& record : state->history)
                    QCOMPARE(record.hostName(), hosts.at({record.stamp.client, record.stamp.seq}));
            }

            // Shuffled, in batches of one to seven, some records twice.
            QRandomGenerator random(seed * 7919);
            // Fifteen records are appended a second time before shuffling, so folds must ignore
            // duplicates arriving in a later batch or in the same one.
            auto shuffled = records;
            for (int i = 0; i < 15; ++i)
                shuffled.push_back(records[random.bounded(int(records.size()))]);
            std::shuffle(shuffled.begin(), shuffled.end(), random);
            TeamModel pieces;
            std::vector<QSet<BundleId>> changes;
            for (size_t at = 0; at < shuffled.size();) {
                // Draws 1 to 7 but never more than remain. For example, with 3 records left and a
                // draw of 5, the batch holds 3.
                const size_t size = std::min(shuffled.size() - at, size_t(1 + random.bounded(7)));
                const auto before = pieces.snapshot();
                const std::vector<JournalRecord> batch(shuffled.begin() + qsizetype(at),
                                                       shuffled.begin() + qsizetype(at + size));
                // Returns the ids of the bundles whose state this batch changed. The invariants
                // below check that set against the snapshots before and after.
                const auto changed = pieces.apply(batch);
                const auto after = pieces.snapshot();
                at += size;
                // For example, a batch made only of duplicates already folded changes nothing. The
                // snapshot pointer must then be the very same object, with no new generation.
                if (changed.isEmpty()) {
                    QCOMPARE(after, before); // nothing new: the same snapshot
                    continue;
                }
                changes.push_back(changed);
                // Each fold that changes anything advances the generation by exactly one, which
                // changedSince below depends on.
                QCOMPARE(after->generation, before->generation + 1);
                // What the fold did not touch is the state published before, not a copy.
                for (const auto& state : before->bundles) {
                    if (!changed.contains(state->id))
                        QVERIFY(after->find(state->id) == state);
                }
                // The reverse check catches a bundle that appears or changes without being
                // reported in the changed set.
                for (const auto& state : after->bundles)
                    QVERIFY(changed.contains(state->id) || before->find(state->id) == state);
            }
            const auto got = describe(*pieces.snapshot());
            // Prints each differing bundle under its seed before the comparison, which alone would
            // only say that the maps differ.
            for (const auto& [id, text] : expected) {
                if (got.count(id) == 0 || got.at(id) != text)
                    qWarning("seed %u\n%s\n----\n%s", seed, qPrintable(text), got.count(id) ? qPrintable(got.at(id)) : "none");
            }
            QCOMPARE(got, expected);

            // The changes of the latest folds, from any recent generation; none further back.
            const auto last = pieces.snapshot();
            // Asking from the generation `back` steps earlier must give the union of the last
            // `back` change sets. back = 0 gives an empty set, and at most five steps back are
            // tried.
            for (quint64 back = 0; back <= changes.size() && back <= 5; ++back) {
                QSet<BundleId> union_;
                for (quint64 i = 0; i < back; ++i)
                    union_ += changes[changes.size() - 1 - i];
                QCOMPARE(last->changedSince(last->generation - back), std::optional(union_));
            }
            // Once more folds have happened than recentChangesKept, the changes since generation 0
            // are no longer known and the result is empty.
            if (changes.size() > size_t(TeamSnapshot::recentChangesKept))
                QVERIFY(!last->changedSince(0));
            // A generation not yet reached has no answer either.
            QVERIFY(!last->changedSince(last->generation + 1));
        }
    }

    void indexesKeptUpToDateMatchAFreshClients()
    {
        TeamFixture fixture;
        // Three writers commit at random while the watcher folds their records as it polls. Fresh
        // clients opened every 40 steps serve as the reference.
        const std::vector<std::shared_ptr<TeamBundle>> writers{fixture.client(u"ana"_s), fixture.client(u"ben"_s),
                                                               fixture.client(u"cat"_s)};
        const auto watcher = fixture.client(u"watcher"_s);
        std::vector<BundleId> bundles;
        QRandomGenerator random(2024);
        // Only called once at least four bundles exist, because case 0 is forced below four and is
        // the only case that skips some().
        const auto some = [&] { return bundles[random.bounded(int(bundles.size()))]; };
        // Compares the live and trash lists of each kind, every summary look-up, and the whole
        // snapshot of the watcher against the fresh client.
        const auto compare = [&](const std::shared_ptr<TeamBundle>& fresh) {
            for (const auto& [kept, anew] : {std::pair{watcher->versionBundles().liveIndex(), fresh->versionBundles().liveIndex()},
                                             std::pair{watcher->versionBundles().trashIndex(), fresh->versionBundles().trashIndex()}}) {
                QCOMPARE(kept.all, anew.all);
                QCOMPARE(kept.collections, anew.collections);
                QCOMPARE(kept.documents, anew.documents);
                QCOMPARE(kept.events, anew.events);
                for (const auto& summary : anew.all)
                    QCOMPARE(kept.summary(summary.id()), std::optional(summary));
            }
            QCOMPARE(describe(*watcher->snapshot()), describe(*fresh->snapshot()));
        };
        for (int step = 0; step < 160; ++step) {
            // Polls before committing so that the writer's stamps follow what the other writers
            // have already recorded.
            const auto& writer = writers[size_t(random.bounded(3))];
            writer->poll();
            const int what = bundles.size() < 4 ? 0 : random.bounded(9);
            const auto id = bundles.empty() ? BundleId::make() : some();
            switch (what) {
            case 0: {
                const auto made = BundleId::make();
                const bool collection = random.bounded(3) == 0;
                writer->commit(RecordKind::create, made,
                               {{u"name"_s, u"Bundle %1"_s.arg(step)},
                                {u"type"_s, collection ? DocumentType::collection().toJson()
                                                       : DocumentType::textDocument().toJson()}});
                bundles.push_back(made);
                break;
            }
            case 1:
            case 2:
                writer->commit(RecordKind::rename, id, {{u"name"_s, u"Renamed %1"_s.arg(step)}});
                break;
            case 3:
            case 4:
                writer->commit(random.bounded(3) ? RecordKind::nest : RecordKind::unnest, id,
                               {{u"child"_s, some().toString()}});
                break;
            case 5:
                writer->commit(RecordKind::trash, id, {{u"unnestFrom"_s, QJsonArray{some().toString()}}});
                break;
            case 6:
                writer->commit(RecordKind::restore, id, {});
                break;
            case 7:
                // Only one time in three, so that bundles rarely vanish. Otherwise this step
                // commits nothing.
                if (random.bounded(3) == 0)
                    writer->commit(RecordKind::deletePermanently, id, {});
                break;
            default: // two changes at once, in one record
                writer->commit({JournalChange{id, RecordKind::nest, {{u"child"_s, some().toString()}}},
                                JournalChange{some(), RecordKind::rename, {{u"name"_s, u"Both %1"_s.arg(step)}}}});
                break;
            }
            // The watcher follows every change, or now and then several at once.
            if (random.bounded(3) != 0) {
                // Asking for both indexes builds them now, so later polls have to fold changes
                // into kept indexes rather than build them from nothing. Skipping a third of the
                // steps makes some polls fold several records at once.
                watcher->poll();
                watcher->versionBundles().liveIndex();
                watcher->versionBundles().trashIndex();
            }
            // At steps 39, 79, 119 and 159 the watcher catches up and is compared with a newly
            // named client that opens the bundle from scratch.
            if (step % 40 == 39) {
                watcher->poll();
                compare(fixture.client(u"fresh%1"_s.arg(step)));
            }
        }
    }

    void anIndexHandedOutStaysAsItWas()
    {
        TeamFixture fixture;
        const auto team = fixture.client(u"ana"_s);
        const auto make = [&](const QString& name, const DocumentType& type) {
            const auto id = BundleId::make();
            team->commit(RecordKind::create, id, {{u"name"_s, name}, {u"type"_s, type.toJson()}});
            return id;
        };
        const auto names = [](const SummaryList& list) {
            QStringList all;
            for (const auto& summary : list)
                all << summary.name();
            return all;
        };
        // Enough bundles that one change is folded into the index, not indexed anew.
        QStringList fillers;
        // Subtitles count among the documents, as the comparisons below show, so the fillers lead
        // every documents list.
        for (int i = 0; i < 12; ++i) {
            fillers << u"Filler %1"_s.arg(i);
            make(fillers.back(), DocumentType::subtitles());
        }
        const auto reels = make(u"Reels"_s, DocumentType::collection());
        const auto cut = make(u"Cut"_s, DocumentType::kdenliveProject());
        const auto notes = make(u"Notes"_s, DocumentType::textDocument());
        team->commit(RecordKind::nest, reels, {{u"child"_s, cut.toString()}});
        const auto before = team->versionBundles().liveIndex();

        // A rename in place, a bundle leaving, one arriving: the index handed out before is
        // unchanged, and the new one lists each kind as it is now.
        team->commit(RecordKind::rename, cut, {{u"name"_s, u"Final cut"_s}});
        team->commit(RecordKind::trash, notes, {});
        const auto day = make(u"Day 1"_s, DocumentType::event());
        const auto after = team->versionBundles().liveIndex();
        // The handed-out index still lists Cut under its old name and Notes, which was trashed
        // afterwards, in creation order.
        QCOMPARE(names(before.documents), fillers + QStringList({u"Cut"_s, u"Notes"_s}));
        QCOMPARE(names(before.collections), QStringList{u"Reels"_s});
        QVERIFY(before.events.isEmpty());
        // The rename keeps Final cut in its place after the fillers, while Notes has left and Day
        // 1 went to events.
        QCOMPARE(names(after.documents), fillers + QStringList{u"Final cut"_s});
        QCOMPARE(names(after.collections), QStringList{u"Reels"_s});
        QCOMPARE(names(after.events), QStringList{u"Day 1"_s});
        // Final cut is nested in Reels, so its summary names one active container.
        QCOMPARE(after.documents.last().activeContainers.size(), 1);
        QCOMPARE(after.summary(day)->name(), u"Day 1"_s);
        QCOMPARE(names(team->versionBundles().trashIndex().documents), QStringList{u"Notes"_s});

        // Renaming the container changes the summaries nested in it, in place.
        team->commit(RecordKind::rename, reels, {{u"name"_s, u"All reels"_s}});
        const auto renamed = team->versionBundles().liveIndex();
        QCOMPARE(renamed.documents.last().activeContainers.first().name, u"All reels"_s);
        QCOMPARE(after.documents.last().activeContainers.first().name, u"Reels"_s);
        // The summary found by id equals the entry in the list, so the rename reached both.
        QCOMPARE(renamed.documents.last(), *renamed.summary(cut));

        // Indexes added together list the kinds of both, in their order.
        VersionBundlesIndex both = team->versionBundles().liveIndex();
        both += team->versionBundles().trashIndex();
        QCOMPARE(names(both.documents), fillers + QStringList({u"Final cut"_s, u"Notes"_s}));
        // That is 16: twelve fillers, Reels, Final cut and Day 1 from the live index, plus Notes
        // from the trash.
        QCOMPARE(both.all.size(), 16);
        QCOMPARE(both.summary(notes)->name(), u"Notes"_s);
    }

    void aBundleCreatedEarlierElsewhereChangesKindInTheIndex()
    {
        TeamFixture fixture;
        // Opened before ana commits anything, so ben's clock is behind hers and his stamp sorts
        // first.
        const auto ben = fixture.client(u"ben"_s); // has seen nothing: his stamps come first
        const auto ana = fixture.client(u"ana"_s);
        const auto watcher = fixture.client(u"watcher"_s);
        const auto id = BundleId::make();
        // Ana's first creation advances her clock, so her creation of the shared id carries a
        // later stamp than ben's.
        ana->commit(RecordKind::create, BundleId::make(),
                    {{u"name"_s, u"Reels"_s}, {u"type"_s, DocumentType::collection().toJson()}});
        const auto anas = ana->commit(RecordKind::create, id,
                                      {{u"name"_s, u"Shot"_s}, {u"type"_s, DocumentType::textDocument().toJson()}});
        watcher->poll();
        QCOMPARE(watcher->versionBundles().liveIndex().documents.size(), 1);

        // The same id created again, as a collection this time.
        const auto bens = ben->commit(RecordKind::create, id,
                                      {{u"name"_s, u"Shot"_s}, {u"type"_s, DocumentType::collection().toJson()}});
        watcher->poll();
        const auto index = watcher->versionBundles().liveIndex();
        // The earlier creation decides the kind, and the bundle is listed under that kind only.
        QVERIFY(bens.front().stamp < anas.front().stamp);
        QVERIFY(index.documents.isEmpty());
        // Reels and the shared id, now listed only as a collection.
        QCOMPARE(index.collections.size(), 2);
        QCOMPARE(index.summary(id)->documentType(), DocumentType::collection());
        const auto fresh = fixture.client(u"fresh"_s)->versionBundles().liveIndex();
        QCOMPARE(index.all, fresh.all);
        QCOMPARE(index.collections, fresh.collections);
        QCOMPARE(index.documents, fresh.documents);
    }

    void lookingUpAnIndexChangedByHand()
    {
        VersionBundlesIndex index;
        const auto summary = [](const QString& name, const DocumentType& type) {
            // Every summary gets a fresh id, so no two compare equal by chance.
            return VersionBundle::Summary{QString(), {BundleId::make(), name, type, QDateTime(), false}, {}, {}};
        };
        const auto first = summary(u"First"_s, DocumentType::collection());
        const auto second = summary(u"Second"_s, DocumentType::textDocument());
        index.append(first);
        index.append(second);
        QCOMPARE(index.collections.size(), 1);
        QCOMPARE(index.documents, QList{second});
        QCOMPARE(index.summary(second.id()), std::optional(second));
        // Answers in the order asked and skips the id the index does not hold.
        QCOMPARE(index.summaries({second.id(), BundleId::make(), first.id()}),
                 (QList<VersionBundle::Summary>{second, first}));

        // Lists are public: whatever a caller did to them, a look-up never answers wrongly.
        index.all.removeFirst();
        // After the first entry is removed from all, look-ups still find second and no longer find
        // first, so they answer from the list as it stands.
        QCOMPARE(index.summary(second.id()), std::optional(second));
        QCOMPARE(index.summary(first.id()), std::nullopt);
        index.all.prepend(first);
        QCOMPARE(index.summary(first.id()), std::optional(first));
        // Lists of kinds made before stay as they were; appending lists them anew.
        index.all.move(0, 1);
        // Moving entries within all leaves the kind lists untouched.
        QCOMPARE(index.documents, QList{second});
        const auto third = summary(u"Third"_s, DocumentType::textDocument());
        // All is now second, first, third, so the kind lists rebuilt on append are collections
        // [first] and documents [second, third].
        index.append(third);
        QCOMPARE(index.collections, QList{first});
        QCOMPARE(index.documents, (QList{second, third}));

        // Adding one index twice keeps duplicates: all holds 6 entries and documents 4, and a
        // look-up still returns the single summary.
        VersionBundlesIndex both = VersionBundlesIndex::empty();
        both += index;
        both += index;
        QCOMPARE(both.all.size(), 6);
        QCOMPARE(both.documents.size(), 4);
        QCOMPARE(both.summary(second.id()), std::optional(second));
    }
};

QTEST_GUILESS_MAIN(IncrementalFoldTest)
#include "incremental_fold_test.moc"
