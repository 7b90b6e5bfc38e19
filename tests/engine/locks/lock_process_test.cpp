// Locks and check-outs between real processes: every client is a process of its own
// (tests/engine/lock_child.cpp) with its own identity and local folders, working on one team
// bundle in a real folder. Checks what the team bundle holds afterwards as a client that has
// just started.

#include "engine/bundle/team_bundle.h"
#include "engine/engine_errors.h"
#include "engine/locks/lock_table.h"
#include "engine/storage/atomic_file.h"
#include "engine/storage/content_store.h"
#include "engine/storage/read_limits.h"
#include "engine/versioning/versioning_service.h"
#include "support/child_process.h"
#include "support/engine_test_support.h"
#include "support/held_opening.h"
#include "support/lock_harness.h"
#include "support/sync_wait.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <memory>
#include <sys/stat.h>

using namespace vantrel;
using namespace vantrel::testing;
using namespace std::chrono_literals;

namespace {

const QString lockChild = QStringLiteral(VANTREL_LOCK_CHILD);

using Tree = QMap<QString, QByteArray>;
using Clock = std::chrono::steady_clock;
using Kind = ActivityInfo::StateKind;

} // namespace

class LockProcessTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(QFileInfo(QStringLiteral(VANTREL_LOCK_CHILD)).isExecutable(), VANTREL_LOCK_CHILD);
        std::signal(SIGPIPE, SIG_IGN); // a child that died must not take the test with it
    }

    // ---- Contention --------------------------------------------------------------------------

    // Twenty clients check out one document at the same moment: one gets it, the others are
    // told who has it, and nobody else keeps anything.
    void simultaneousCheckOutsMakeExactlyOneHolder()
    {
        Studio studio(lockChild);
        const QString source = studio.scratch(QStringLiteral("source")) + QStringLiteral("/Trailer.dra");
        makeProject(source, 7, 6, 20000, 5);
        const Tree original = describeTree(source);
        const Service trailer = studio.import(VersioningServiceType::document, source);
        const QString id = trailer->id().toString();
        QList<Client> clients;
        for (int i = 1; i <= 20; ++i)
            clients << client(QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0')));

        QStringList winners;
        for (int round = 1; round <= 4; ++round) {
            StartSignal start;
            QVERIFY(start.isValid());
            std::vector<std::unique_ptr<LockChild>> owned;
            Children children;
            for (const Client& who : std::as_const(clients)) {
                owned.push_back(studio.spawn(
                    who, {QStringLiteral("checkout"), QStringLiteral("document"), id, QStringLiteral("--wait")},
                    start.input()));
                children.push_back(owned.back().get());
            }
            start.closeReadEnd();
            const bool ready = pumpUntil(children, Clock::now() + 60s, [&] {
                return std::all_of(children.begin(), children.end(), [](const ChildProcess* child) {
                    return child->firstLine("ready") || !child->isPrinting();
                });
            });
            start.fire();
            finish(children);
            QVERIFY(ready);

            qsizetype winner = -1;
            QString workingCopy;
            for (qsizetype i = 0; i < clients.size(); ++i) {
                const Result result = owned[size_t(i)]->result();
                QVERIFY2(result.present, qPrintable(children[size_t(i)]->describe()));
                if (result.ok) {
                    if (winner >= 0)
                        QFAIL(qPrintable(QStringLiteral("round %1: both %2 and %3 got the lock")
                                             .arg(round)
                                             .arg(clients[winner].id, clients[i].id)));
                    winner = i;
                    workingCopy = result.text;
                }
            }
            QVERIFY2(winner >= 0, "nobody got the lock");
            const Client& holder = clients[winner];
            winners << holder.id;
            for (qsizetype i = 0; i < clients.size(); ++i) {
                if (i == winner)
                    continue;
                const Result result = owned[size_t(i)]->result();
                QCOMPARE(result.kind, QStringLiteral("itemLocked"));
                QVERIFY2(result.text.contains(holder.holder()), qPrintable(result.text));
                QVERIFY2(studio.keepsNothingLocally(clients[i]), qPrintable(clients[i].id));
            }

            // A client that has just started sees the one holder, and one lock record.
            const auto reader = studio.reader();
            const Service seen = studio.service(reader, VersioningServiceType::document, trailer->id());
            QVERIFY(seen->isLocked());
            QCOMPARE(seen->lockHolder().userName, holder.fullName);
            QCOMPARE(seen->lockHolder().hostName, holder.host);
            const auto record = reader->locks().holder(trailer->id());
            QVERIFY(record);
            QCOMPARE(record->clientId, holder.id);
            QVERIFY(record->initiator == trailer->id());
            QVERIFY(!record->forced);
            QCOMPARE(studio.lockFolder().keys(), QStringList{id + QStringLiteral(".lock")});
            QCOMPARE(countOf(seen->activityStore().current(), Kind::lock), round); // no record from the others
            QCOMPARE(describeTree(workingCopy), original);

            // Given up by its holder, for the next round.
            const Result released = studio.run(holder, {QStringLiteral("cancel"), QStringLiteral("document"), id});
            QVERIFY2(released.ok, qPrintable(released.text));
            QVERIFY(studio.lockFolder().isEmpty());
            QVERIFY(studio.keepsNothingLocally(holder));
        }
        qInfo("holders, round by round: %s", qPrintable(joined(winners)));

        // A teammate slow to write its record (a slow share) is waited for while it holds the
        // claim: the refusal names it, never a claim left behind by nobody known.
        const Client slow = client(QStringLiteral("slow"));
        const auto busy = studio.spawn(slow, {QStringLiteral("checkout"), QStringLiteral("document"), id,
                                              QStringLiteral("--hold-claim"), QStringLiteral("1500")});
        const Children taking{busy.get()};
        QVERIFY(pumpUntil(taking, Clock::now() + 60s, [&] { return busy->firstLine("claimed") || !busy->isPrinting(); }));
        LockTable waiting(studio.root() + QStringLiteral("/locks"), clients.front().id, {});
        try {
            waiting.acquire({trailer->id()}, trailer->id(), LockTakeover::none);
            QFAIL("a lock being taken was taken again");
        } catch (const VersioningError& error) {
            QVERIFY2(error.localizedDescription().contains(slow.holder()), qPrintable(error.localizedDescription()));
        }
        finish(taking);
        QVERIFY2(busy->result().ok, qPrintable(busy->describe()));
    }

    // Two libraries share an event; checking both out at the same moment gives the event to one
    // of them, and the other keeps no lock at all.
    void overlappingLibraryCheckOutsAreAllOrNothing()
    {
        Studio studio(lockChild);
        const QString featureSource =
            studio.scratch(QStringLiteral("feature")) + QStringLiteral("/Feature.videolibrary");
        makeLibrary(featureSource, 1, 4);
        const Service feature = studio.import(VersioningServiceType::library, featureSource);
        const auto featureEvents = syncWait(feature->latestNestedVersioningServices(defaultS3Factory()));
        const QString teaserSource = studio.scratch(QStringLiteral("teaser")) + QStringLiteral("/Teaser.videolibrary");
        makeLibrary(teaserSource, 2, 3);
        const Service teaser = studio.import(VersioningServiceType::library, teaserSource);
        const auto teaserEvents = syncWait(teaser->latestNestedVersioningServices(defaultS3Factory()));
        QCOMPARE(featureEvents.size(), std::size_t(4));
        QCOMPARE(teaserEvents.size(), std::size_t(3));

        // Locks are taken in id order. The shared event is the one of Feature's that comes
        // last, so that both check-outs usually hold other locks when they reach it.
        const auto shared = *std::max_element(featureEvents.begin(), featureEvents.end(),
                                              [](const Service& a, const Service& b) { return a->id() < b->id(); });
        syncWait(teaser->addNestedVersionBundle(shared, QString(), defaultS3Factory()));

        struct Side {
            Client who;
            Service library;
            QSet<IdFor<VersionBundle>> locks;
            QStringList events;
            int wins = 0;
        };
        Side sides[2] = {{client(QStringLiteral("left")), feature, {feature->id()}, {}},
                         {client(QStringLiteral("right")), teaser, {teaser->id()}, {}}};
        for (const auto& event : featureEvents) {
            sides[0].locks.insert(event->id());
            sides[0].events << event->id().toString();
        }
        for (const auto& event : teaserEvents) {
            sides[1].locks.insert(event->id());
            sides[1].events << event->id().toString();
        }
        sides[1].locks.insert(shared->id());
        sides[1].events << shared->id().toString();
        int before[2] = {0, 0};
        for (int side = 0; side < 2; ++side) {
            for (const auto& id : std::as_const(sides[side].locks))
                before[side] += id < shared->id() ? 1 : 0;
        }
        qInfo("locks taken before the shared event: %d for Feature, %d for Teaser", before[0], before[1]);

        for (int round = 0; round < 20; ++round) {
            StartSignal start;
            QVERIFY(start.isValid());
            std::unique_ptr<LockChild> children[2];
            for (int i = 0; i < 2; ++i) {
                const int side = (i + round) % 2; // neither starts first every time
                children[side] = studio.spawn(sides[side].who,
                                              {QStringLiteral("checkout"), QStringLiteral("library"),
                                               sides[side].library->id().toString(), QStringLiteral("--wait"),
                                               QStringLiteral("--events"), sides[side].events.join(u',')},
                                              start.input());
            }
            start.closeReadEnd();
            const Children both{children[0].get(), children[1].get()};
            const bool ready = pumpUntil(both, Clock::now() + 60s, [&] {
                return std::all_of(both.begin(), both.end(), [](const ChildProcess* child) {
                    return child->firstLine("ready") || !child->isPrinting();
                });
            });
            start.fire();
            finish(both);
            QVERIFY(ready);

            const Result results[2] = {children[0]->result(), children[1]->result()};
            QVERIFY2(results[0].present, qPrintable(children[0]->describe()));
            QVERIFY2(results[1].present, qPrintable(children[1]->describe()));
            QVERIFY2(!(results[0].ok && results[1].ok),
                     qPrintable(QStringLiteral("round %1: both libraries got the shared event").arg(round)));
            QVERIFY2(results[0].ok || results[1].ok, qPrintable(QStringLiteral("round %1: neither got it: %2 / %3")
                                                                    .arg(round)
                                                                    .arg(results[0].text, results[1].text)));
            const int winner = results[0].ok ? 0 : 1;
            const int loser = 1 - winner;
            ++sides[winner].wins;
            QCOMPARE(results[loser].kind, QStringLiteral("itemLocked"));
            QVERIFY2(results[loser].text.contains(sides[winner].who.holder()), qPrintable(results[loser].text));

            // Exactly the winner's locks, each naming it and its library; none of the loser's.
            const auto records = studio.lockRecords();
            QCOMPARE(QSet<IdFor<VersionBundle>>(records.keyBegin(), records.keyEnd()), sides[winner].locks);
            for (const LockRecord& record : records) {
                QCOMPARE(record.clientId, sides[winner].who.id);
                QVERIFY(record.initiator == sides[winner].library->id());
            }
            QCOMPARE(studio.lockFolder().size(), records.size()); // nothing set aside and left
            QVERIFY(studio.keepsNothingLocally(sides[loser].who));
            const auto reader = studio.reader();
            const Service seen = studio.service(reader, VersioningServiceType::event, shared->id());
            QVERIFY(seen->isLocked());
            QCOMPARE(seen->lockHolder().userName, sides[winner].who.fullName);

            const Result released = studio.run(sides[winner].who, {QStringLiteral("cancel"), QStringLiteral("library"),
                                                                   sides[winner].library->id().toString()});
            QVERIFY2(released.ok, qPrintable(released.text));
            QVERIFY(studio.lockFolder().isEmpty());
        }
        qInfo("Feature won %d rounds, Teaser %d", sides[0].wins, sides[1].wins);
    }

    // ---- Force unlock -------------------------------------------------------------------------

    // Ben takes the lock Ana holds while Ana's client is running: Ana is told within her poll
    // interval, her work stays where it is and in the attic, and her check-in is refused.
    void forceUnlockReachesTheRunningHolder()
    {
        Studio studio(lockChild);
        const Service grade = studio.importProject(QStringLiteral("source"), QStringLiteral("Grade.dra"), 3, 6, 30000);
        const QString id = grade->id().toString();
        const Client ana = client(QStringLiteral("ana"));
        const Client ben = client(QStringLiteral("ben"));

        const auto holding = studio.spawn(
            ana, {QStringLiteral("hold"), QStringLiteral("document"), id, QStringLiteral("500")}, ChildInput::pipe());
        QVERIFY(pumpUntil({holding.get()}, Clock::now() + 60s, [&] { return holding->result().present; }));
        const Result checkedOut = holding->result();
        QVERIFY2(checkedOut.ok, qPrintable(holding->describe()));
        const QString workingCopy = checkedOut.text;
        writeFile(workingCopy + QStringLiteral("/project.drp"), "<project graded=\"by ana\"/>");
        writeFile(workingCopy + QStringLiteral("/media/graded.bin"), noise(4242, 40000));
        QFile::remove(workingCopy + QStringLiteral("/media/reel1/clip1.bin"));
        const Tree edited = describeTree(workingCopy);

        const auto forcing =
            studio.spawn(ben, {QStringLiteral("checkout"), QStringLiteral("document"), id, QStringLiteral("--force")});
        pumpUntil({holding.get(), forcing.get()}, Clock::now() + 60s, [&] { return !forcing->isPrinting(); });
        finish({forcing.get()});
        const Result forced = forcing->result();
        QVERIFY2(forced.ok, qPrintable(forcing->describe()));

        // Ana's client tells her, with Ben's name, at its next poll.
        const auto toldForced = [&]() -> std::optional<QList<QByteArray>> {
            for (const PrintedLine& line : holding->lines()) {
                const QList<QByteArray> fields = line.text.split(' ');
                if (fields.size() >= 4 && fields[0] == "change" && fields[2] == "1")
                    return fields;
            }
            return std::nullopt;
        };
        pumpUntil({holding.get()}, forced.at + 3s, [&] { return toldForced().has_value(); });
        const auto told = toldForced();
        QVERIFY2(told, qPrintable(QStringLiteral("not told within 3 s: ") + holding->describe()));
        if (told) {
            const auto delay = steadyFromNanoseconds(told->at(1).toLongLong()) - forced.at;
            QVERIFY2(delay <= 3s,
                     qPrintable(QStringLiteral("told after %1 ms")
                                    .arg(std::chrono::duration_cast<std::chrono::milliseconds>(delay).count())));
            QCOMPARE(QString::fromUtf8(told->mid(4).join(' ')), ben.fullName);
            QCOMPARE(told->at(3), QByteArray("0")); // no longer checked out here
        }

        // Her working copy stays; a copy of it is in the attic.
        QCOMPARE(describeTree(workingCopy), edited);
        auto reader = studio.reader();
        bool kept = false;
        for (const QString& entry : studio.atticEntries(grade->id())) {
            const auto hash = ContentHash::fromHex(QJsonDocument::fromJson(readWholeFile(entry, readLimits::atticEntry))
                                                       .object()
                                                       .value(QStringLiteral("manifest"))
                                                       .toString());
            QVERIFY2(hash, qPrintable(entry));
            kept = kept || storedTree(reader->contents(), *hash) == edited;
        }
        QVERIFY2(kept, "no attic entry holds the working copy");

        // Her check-in is refused and stores nothing.
        const auto versions = studio.service(reader, VersioningServiceType::document, grade->id())->versionIDs();
        const int objects = studio.storedObjects();
        const auto locks = studio.lockFolder();
        holding->send("checkin");
        QVERIFY(pumpUntil({holding.get()}, Clock::now() + 60s, [&] { return holding->results().size() == 2; }));
        const Result refused = holding->result();
        QCOMPARE(refused.kind, QStringLiteral("lockLost"));
        QVERIFY2(refused.text.contains(ben.fullName), qPrintable(refused.text));
        reader = studio.reader();
        QCOMPARE(studio.service(reader, VersioningServiceType::document, grade->id())->versionIDs(), versions);
        QCOMPARE(studio.storedObjects(), objects);
        QCOMPARE(studio.lockFolder(), locks);
        QCOMPARE(reader->locks().holder(grade->id())->clientId, ben.id);
        QCOMPARE(describeTree(workingCopy), edited);

        holding->send("quit");
        finish({holding.get()});
        QVERIFY2(holding->exitedCleanly(), qPrintable(holding->describe()));
    }

    // A force unlock sets the old lock record aside, then publishes its own. The holder's client
    // polls in between (held there on purpose): it must still learn, at a later poll, that its
    // lock was taken, and by whom.
    void forceUnlockIsReportedWhenPolledMidway()
    {
        Studio studio(lockChild);
        const Service grade = studio.importProject(QStringLiteral("source"), QStringLiteral("Grade.dra"), 3, 6, 30000);
        const QString id = grade->id().toString();
        const Client ana = client(QStringLiteral("ana"));
        const Client ben = client(QStringLiteral("ben"));

        const auto holding = studio.spawn(
            ana, {QStringLiteral("hold"), QStringLiteral("document"), id, QStringLiteral("100")}, ChildInput::pipe());
        QVERIFY(pumpUntil({holding.get()}, Clock::now() + 60s, [&] { return holding->result().present; }));
        QVERIFY2(holding->result().ok, qPrintable(holding->describe()));
        const QString workingCopy = holding->result().text;
        writeFile(workingCopy + QStringLiteral("/project.drp"), "<project graded=\"by ana\"/>");
        const Tree edited = describeTree(workingCopy);

        HeldOpening gap(studio.root() + QStringLiteral("/locks"), id + QStringLiteral(".lock.tmp-"));
        if (!gap.isWatching())
            QSKIP(qPrintable(QStringLiteral("Openings can't be held here (fanotify: %1).").arg(gap.failure())));
        const auto forcing =
            studio.spawn(ben, {QStringLiteral("checkout"), QStringLiteral("document"), id, QStringLiteral("--force")});
        // Ana's client polls every 100 ms: several polls see no lock record at all. (A force
        // unlock that never leaves the bundle without a record is not held.)
        if (gap.waitUntilHeld(10s))
            pumpUntil({holding.get()}, Clock::now() + 400ms, [] { return false; });
        gap.release();
        pumpUntil({holding.get(), forcing.get()}, Clock::now() + 60s, [&] { return !forcing->isPrinting(); });
        finish({forcing.get()});
        QVERIFY2(forcing->result().ok, qPrintable(forcing->describe()));
        QCOMPARE(studio.lockRecords().value(grade->id()).clientId, ben.id);

        const auto toldForced = [&] {
            for (const PrintedLine& line : holding->lines()) {
                const QList<QByteArray> fields = line.text.split(' ');
                if (fields.size() >= 4 && fields[0] == "change" && fields[2] == "1")
                    return QString::fromUtf8(fields.mid(4).join(' ')) == ben.fullName;
            }
            return false;
        };
        pumpUntil({holding.get()}, Clock::now() + 3s, toldForced);
        QVERIFY2(toldForced(), qPrintable(holding->describe()));
        // What must hold either way: the work is kept and the check-in refused.
        QCOMPARE(describeTree(workingCopy), edited);
        bool kept = false;
        const auto reader = studio.reader();
        for (const QString& entry : studio.atticEntries(grade->id())) {
            const auto hash = ContentHash::fromHex(QJsonDocument::fromJson(readWholeFile(entry, readLimits::atticEntry))
                                                       .object()
                                                       .value(QStringLiteral("manifest"))
                                                       .toString());
            kept = kept || (hash && storedTree(reader->contents(), *hash) == edited);
        }
        QVERIFY(kept);
        holding->send("checkin");
        QVERIFY(pumpUntil({holding.get()}, Clock::now() + 60s, [&] { return holding->results().size() == 2; }));
        QCOMPARE(holding->result().kind, QStringLiteral("lockLost"));
        QCOMPARE(studio.service(studio.reader(), VersioningServiceType::document, grade->id())->versionIDs().size(), 1);
        holding->send("quit");
        finish({holding.get()});
    }

    // Ana gives up a check-out whose lock Ben has taken. Her client sets the lock record aside
    // to see whose it is and puts it back: meanwhile (held there on purpose) Cid checks out
    // without force. Cid must be refused, and Ben must keep his lock.
    void givingUpABrokenCheckOutKeepsTheNewHoldersLock()
    {
        Studio studio(lockChild);
        const Service grade = studio.importProject(QStringLiteral("source"), QStringLiteral("Grade.dra"), 3, 6, 30000);
        const QString id = grade->id().toString();
        const Client ana = client(QStringLiteral("ana"));
        const Client ben = client(QStringLiteral("ben"));
        const Client cid = client(QStringLiteral("cid"));
        const QStringList checkOut{QStringLiteral("checkout"), QStringLiteral("document"), id};

        QVERIFY(studio.run(ana, checkOut).ok);
        QVERIFY(studio.run(ben, checkOut + QStringList{QStringLiteral("--force")}).ok);
        const QByteArray bensRecord = studio.lockFolder().value(id + QStringLiteral(".lock"));
        QCOMPARE(LockRecord::fromJson(bensRecord).clientId, ben.id);

        HeldOpening gap(studio.root() + QStringLiteral("/locks"), id + QStringLiteral(".lock.tmp-"));
        if (!gap.isWatching())
            QSKIP(qPrintable(QStringLiteral("Openings can't be held here (fanotify: %1).").arg(gap.failure())));
        const auto cancelling = studio.spawn(ana, {QStringLiteral("cancel"), QStringLiteral("document"), id});
        // A release that never leaves the bundle without a record is not held: Cid then tries
        // once Ana is done.
        const bool held = gap.waitUntilHeld(10s);
        Result cids;
        if (held)
            cids = studio.run(cid, checkOut);
        gap.release();
        finish({cancelling.get()});
        if (!held)
            cids = studio.run(cid, checkOut);
        QVERIFY2(cids.present, "Cid's check-out did not end");
        QVERIFY2(cancelling->result().ok, qPrintable(cancelling->describe()));

        QVERIFY2(!cids.ok, "Cid got the lock while Ben held it");
        QCOMPARE(studio.lockFolder().value(id + QStringLiteral(".lock")), bensRecord);
        QCOMPARE(studio.lockFolder().size(), 1); // nothing set aside and left
    }

    // ---- Refusals -----------------------------------------------------------------------------

    // What a client may not do, or cannot do, is refused with a clear error, and the team bundle,
    // the locks and the working copy stay as they were.
    void refusedOperationsChangeNothing()
    {
        Studio studio(lockChild);
        const Service promo = studio.importProject(QStringLiteral("promo"), QStringLiteral("Promo.dra"), 5, 6, 30000);
        const QString id = promo->id().toString();
        const Service old = studio.importProject(QStringLiteral("old"), QStringLiteral("Old.dra"), 6, 3, 3000);
        syncWait(old->removeOrDelete(nullptr, defaultS3Factory()));
        const Client hana = client(QStringLiteral("hana"));
        const Client omar = client(QStringLiteral("omar"));

        const Result checkedOut = studio.run(hana, {QStringLiteral("checkout"), QStringLiteral("document"), id});
        QVERIFY2(checkedOut.ok, qPrintable(checkedOut.text));
        const QString workingCopy = checkedOut.text;
        const QString victim = workingCopy + QStringLiteral("/media/reel2/clip2.bin");
        writeFile(workingCopy + QStringLiteral("/project.drp"), "<project cut=\"by hana\"/>");
        writeFile(victim, noise(77, 5000));
        const QByteArray victimBytes = readWholeFile(victim, readLimits::journalRecord);
        const Tree edited = describeTree(workingCopy);

        struct Baseline {
            QList<IdFor<Versions>> versions;
            int activities = 0;
            QMap<QString, QByteArray> locks;
            int objects = 0;
        };
        const auto capture = [&](const Service& of) {
            const Service seen = studio.service(studio.reader(), VersioningServiceType::document, of->id());
            return Baseline{seen->versionIDs(), int(seen->activityStore().current().size()), studio.lockFolder(),
                            studio.storedObjects()};
        };
        const auto unchanged = [&](const Baseline& before, const Service& of, bool objectsToo) {
            const Baseline now = capture(of);
            QCOMPARE(now.versions, before.versions);
            QCOMPARE(now.activities, before.activities);
            QCOMPARE(now.locks, before.locks);
            if (objectsToo)
                QCOMPARE(now.objects, before.objects);
        };
        const Baseline promoBefore = capture(promo);
        QCOMPARE(promoBefore.locks.size(), 1);

        // Omar checks in, and gives up, what Hana holds.
        for (const QString& operation : {QStringLiteral("checkin"), QStringLiteral("cancel")}) {
            QStringList arguments{operation, QStringLiteral("document"), id};
            if (operation == QLatin1String("checkin"))
                arguments << QStringLiteral("Not mine");
            const Result refused = studio.run(omar, arguments);
            QCOMPARE(refused.kind, QStringLiteral("notCheckedOut"));
            QVERIFY2(refused.text.contains(QStringLiteral("Promo")), qPrintable(refused.text));
            unchanged(promoBefore, promo, true);
            if (QTest::currentTestFailed())
                return;
        }
        QCOMPARE(describeTree(workingCopy), edited);

        // A trashed document can't be checked out, not even by force.
        const Baseline oldBefore = capture(old);
        for (const bool force : {false, true}) {
            QStringList arguments{QStringLiteral("checkout"), QStringLiteral("document"), old->id().toString()};
            if (force)
                arguments << QStringLiteral("--force");
            const Result refused = studio.run(omar, arguments);
            QCOMPARE(refused.kind, QStringLiteral("itemInTrash"));
            QVERIFY2(refused.text.contains(QStringLiteral("Old")), qPrintable(refused.text));
            unchanged(oldBefore, old, true);
            if (QTest::currentTestFailed())
                return;
            QVERIFY(studio.keepsNothingLocally(omar));
        }

        // A file of the working copy became a pipe: refused at once, naming it.
        QVERIFY(QFile::remove(victim));
        QVERIFY(::mkfifo(QFile::encodeName(victim).constData(), 0644) == 0);
        Result refused =
            studio.run(hana, {QStringLiteral("checkin"), QStringLiteral("document"), id, QStringLiteral("Piped")});
        QCOMPARE(refused.kind, QStringLiteral("storage-io"));
        QVERIFY2(refused.text.contains(QStringLiteral("clip2.bin")), qPrintable(refused.text));
        unchanged(promoBefore, promo, false); // contents stored on the way are left for collection
        QVERIFY(QFile::remove(victim));
        writeFile(victim, victimBytes);
        QCOMPARE(describeTree(workingCopy), edited);

        // The working copy's folder became a link that leads nowhere (moved to a volume that is
        // not there).
        const QString moved = workingCopy + QStringLiteral(".moved");
        QVERIFY(QFile::rename(workingCopy, moved));
        QVERIFY(QFile::link(QStringLiteral("/nonexistent-volume/Promo.dra"), workingCopy));
        refused = studio.run(hana, {QStringLiteral("checkin"), QStringLiteral("document"), id, QStringLiteral("Gone")});
        QVERIFY2(refused.present && !refused.ok && refused.kind.startsWith(QLatin1String("storage-")),
                 qPrintable(refused.kind + u' ' + refused.text));
        QVERIFY2(refused.text.contains(QStringLiteral("Promo.dra")), qPrintable(refused.text));
        unchanged(promoBefore, promo, false);
        QVERIFY(QFile::remove(workingCopy));
        QVERIFY(QFile::rename(moved, workingCopy));

        // Nothing was lost: the same check-in, once the working copy is back, stores the edits.
        const Result checkedIn =
            studio.run(hana, {QStringLiteral("checkin"), QStringLiteral("document"), id, QStringLiteral("Cut")});
        QVERIFY2(checkedIn.ok, qPrintable(checkedIn.kind + u' ' + checkedIn.text));
        const Service seen = studio.service(studio.reader(), VersioningServiceType::document, promo->id());
        QCOMPARE(seen->versionIDs().size(), promoBefore.versions.size() + 1);
        QCOMPARE(studio.exported(seen), edited);
        QVERIFY(studio.lockFolder().isEmpty());
    }

    // ---- Crashes ------------------------------------------------------------------------------

    // A check-in killed at many moments: the team bundle opens cleanly with the previous version
    // intact; either the check-in is complete, or the lock is still the client's and a new
    // process of the same client checks in the same edits.
    void interruptedCheckInCanBeRetried()
    {
        Studio studio(lockChild);
        const QString source = studio.scratch(QStringLiteral("source")) + QStringLiteral("/Edit.dra");
        makeProject(source, 1, 8, 40000, 5);
        const Service edit = studio.import(VersioningServiceType::document, source);
        const QString id = edit->id().toString();
        const Client cutter = client(QStringLiteral("cutter"));
        QHash<IdFor<Versions>, Tree> expected{{*edit->currentVersionID(), describeTree(source)}};
        QList<IdFor<Versions>> versions{*edit->currentVersionID()};

        int killed = 0;
        int killedAfterTheRecord = 0;
        int lockKeptAfterRecord = 0; // killed between the record and giving up the lock
        int repeatedVersions = 0;    // versions the retries of those stored again
        const auto round =
            [&](quint32 seed,
                std::optional<std::chrono::microseconds> killAfter) -> std::optional<std::chrono::microseconds> {
            const Result checkedOut = studio.run(cutter, {QStringLiteral("checkout"), QStringLiteral("document"), id});
            if (!checkedOut.ok) {
                QTest::qFail(qPrintable(QStringLiteral("check-out: ") + checkedOut.text), __FILE__, __LINE__);
                return std::nullopt;
            }
            const QString workingCopy = checkedOut.text;
            emptyFolder(workingCopy);
            makeProject(workingCopy, seed, 120, 3 << 20, 5);
            const Tree edited = describeTree(workingCopy);

            const auto checkingIn = studio.spawn(
                cutter, {QStringLiteral("checkin"), QStringLiteral("document"), id, QStringLiteral("Cut")});
            std::optional<Clock::time_point> opened;
            pumpUntil({checkingIn.get()}, Clock::now() + 60s,
                      [&] { return checkingIn->firstLine("open") || !checkingIn->isPrinting(); });
            if (const auto line = checkingIn->firstLine("open"))
                opened = line->arrived;
            if (opened && killAfter)
                checkingIn->killAt(*opened + *killAfter);
            finish({checkingIn.get()});
            // From opening the team bundle to the end of the check-in, not of the process.
            const auto ended = checkingIn->firstLine("at ");
            const auto duration = std::chrono::duration_cast<std::chrono::microseconds>(
                (ended ? ended->arrived : Clock::now()) - opened.value_or(Clock::now()));
            const bool completed = checkingIn->exitedCleanly() && checkingIn->result().ok;
            if (!completed && !checkingIn->wasKilled()) {
                QTest::qFail(qPrintable(checkingIn->describe()), __FILE__, __LINE__);
                return std::nullopt;
            }
            killed += completed ? 0 : 1;

            [&] {
                auto reader = studio.reader();
                QCOMPARE(reader->problems(), QStringList());
                Service seen = studio.service(reader, VersioningServiceType::document, edit->id());
                const auto now = seen->versionIDs();
                QVERIFY(now.size() == versions.size() || now.size() == versions.size() + 1);
                QVERIFY(now.first(versions.size()) == versions);
                QCOMPARE(studio.exported(seen, versions.last()), expected.value(versions.last())); // intact
                const auto lock = reader->locks().holder(edit->id());
                const bool recorded = now.size() == versions.size() + 1;
                if (recorded) {
                    QCOMPARE(studio.exported(seen), edited);
                    versions = now;
                    expected.insert(now.last(), edited);
                    killedAfterTheRecord += completed ? 0 : 1;
                } else {
                    QVERIFY2(!completed, "a finished check-in is not in the history");
                    QVERIFY2(lock, "the lock went away");
                    QCOMPARE(describeTree(workingCopy), edited); // nothing lost
                }
                if (lock) {
                    QCOMPARE(lock->clientId, cutter.id);
                    QVERIFY(lock->initiator == edit->id());
                }

                // The same client, started again, finishes what is left.
                const Result retried = studio.run(
                    cutter, {QStringLiteral("checkin"), QStringLiteral("document"), id, QStringLiteral("Cut, again")});
                reader = studio.reader();
                seen = studio.service(reader, VersioningServiceType::document, edit->id());
                const auto after = seen->versionIDs();
                if (!lock) {
                    // Complete, or killed while tidying up after it gave up the lock (the retry
                    // then only finishes the tidying): nothing more is stored either way.
                    QVERIFY(recorded);
                    QCOMPARE(after, versions);
                } else {
                    QVERIFY2(retried.ok, qPrintable(retried.kind + u' ' + retried.text));
                    QVERIFY(after.first(versions.size()) == versions);
                    if (recorded) {
                        // Killed after its record and before giving up the lock: the new
                        // version is there, the lock and the check-out are still the client's.
                        ++lockKeptAfterRecord;
                        repeatedVersions += int(after.size() - versions.size());
                        QCOMPARE(after.size(), versions.size());
                    } else {
                        QCOMPARE(after.size(), versions.size() + 1);
                    }
                    versions = after;
                    expected.insert(versions.last(), edited);
                    QCOMPARE(studio.exported(seen), edited);
                }
                // (A record set aside by a release that was killed may be left beside them.)
                QVERIFY(studio.lockRecords().isEmpty());
                QCOMPARE(reader->problems(), QStringList());
            }();
            return duration;
        };

        QElapsedTimer timer;
        timer.start();
        // How long a check-in takes: the middle of three.
        std::vector<std::chrono::microseconds> measured;
        for (quint32 seed : {901u, 902u, 903u}) {
            const auto duration = round(seed, std::nullopt);
            if (QTest::currentTestFailed())
                return;
            measured.push_back(*duration);
        }
        std::sort(measured.begin(), measured.end());
        auto duration = measured[1];
        killed = 0;
        // How long a check-in takes varies with the load of the machine: the kills reach half as
        // far again as the middle duration, made shorter whenever a run ends before its kill, so
        // that the last steps (the record, giving up the lock) are covered too.
        constexpr int kills = 26;
        for (int i = 0; i < kills; ++i) {
            const auto delay = duration * 15 * i / (10 * kills);
            const int killedBefore = killed;
            const auto took = round(quint32(1000 + i), delay);
            if (took && killed == killedBefore)
                duration = std::min(duration, *took);
            if (QTest::currentTestFailed()) {
                qWarning("the check-in was killed %lld us after the client opened the team bundle",
                         qlonglong(delay.count()));
                return;
            }
        }
        qInfo("check-in: %lld us uninterrupted, %d of %d runs killed (%d after the record, %d of them still holding "
              "the lock, whose retries stored %d versions again), %lld ms in all",
              qlonglong(duration.count()), killed, kills, killedAfterTheRecord, lockKeptAfterRecord, repeatedVersions,
              qlonglong(timer.elapsed()));
        QVERIFY2(killed >= kills / 3,
                 qPrintable(QStringLiteral("only %1 of %2 runs were killed").arg(killed).arg(kills)));
    }
};

QTEST_GUILESS_MAIN(LockProcessTest)
#include "lock_process_test.moc"
