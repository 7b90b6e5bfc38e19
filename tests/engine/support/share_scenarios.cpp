/*
 * Holds scenario bodies that the share suites run as test functions against a ShareStudio. Each
 * imports a document, spawns child clients on the studio's mounts with studio.spawn() or runs
 * one-shot commands with studio.run(), drives the children with commands on their input pipe, and
 * waits on their results and printed lines with pumpUntil(). What the share shows afterwards is
 * read through studio.reader(), or from the lock record in the server's own folder. A QVERIFY or
 * QCOMPARE that fails returns from the scenario at once.
 */
#include "support/share_scenarios.h"

#include "engine/bundle/team_bundle.h"
#include "engine/engine_errors.h"
#include "engine/versioning/versioning_service.h"
#include "support/child_process.h"
#include "support/engine_test_support.h"
#include "support/sync_wait.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <numeric>
#include <memory>
#include <thread>
#include <vector>

namespace vantrel::testing {

using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// Long enough for any share that works, on a loaded machine too; a change that never arrives
// still fails. How fast it arrives is the benchmark's business.
constexpr auto arrival = 120s;

// Arguments naming `service` to a child: "document", its id, then `rest`.
QStringList document(const Service& service, const QStringList& rest = {})
{
    return QStringList{QStringLiteral("document"), service->id().toString()} + rest;
}

// Whether a watching child printed, at `since` or later, a "state" line that `accept` takes.
bool sawState(const LockChild& watcher, Clock::time_point since,
              const std::function<bool(int versions, const QString& holder)>& accept)
{
    for (const PrintedLine& line : watcher.lines()) {
        // A state line is "state <nanoseconds> <versions> <holder>": "state 170 2 -" passes 2 and
        // "-" to `accept`, once its time, read on the steady clock, is not before `since`.
        const QList<QByteArray> fields = line.text.split(' ');
        if (fields.size() == 4 && fields[0] == "state" && steadyFromNanoseconds(fields[1].toLongLong()) >= since
            && accept(fields[2].toInt(), QString::fromUtf8(fields[3])))
            return true;
    }
    return false;
}

QStringList currentLines(const Service& service, const QString& folder)
{
    // Exports the current version into `folder` and waits for it on this thread; the result is the
    // file's non-empty lines.
    const QString exported = syncWait(service->exportVersion(std::nullopt, folder, defaultS3Factory()));
    return QString::fromUtf8(contentOf(exported)).split(u'\n', Qt::SkipEmptyParts);
}

} // namespace

// The ana client holds the document on the cached mount, ben forces it away on the uncached one,
// and `delayMs` after his force ended she tries to check in: she must be refused with lockLost,
// her edit must be kept in the attic, and only ben's version is added.
void forceUnlockRefusesTheVictimsCheckIn(ShareStudio& studio, int delayMs)
{
    const QString source = studio.scratch(QStringLiteral("source")) + QStringLiteral("/Grade.dra");
    makeProject(source, 7, 6, 30000, 2);
    const Service grade = studio.import(source);
    // The delay is part of each client's name, so every call of this scenario uses fresh client
    // ids.
    const Client ana = ShareStudio::client(studio.cached(), QStringLiteral("ana%1").arg(delayMs));
    const Client ben = ShareStudio::client(studio.uncached(), QStringLiteral("ben%1").arg(delayMs));

    // She does not poll in between: the check-in itself must find out.
    const auto holding =
        studio.spawn(studio.cached(), ana,
                     QStringList{QStringLiteral("hold")} + document(grade) + QStringList{QStringLiteral("3600000")},
                     ChildInput::pipe());
    // The first result of "hold" carries the path of her working copy.
    QVERIFY(pumpUntil({holding.get()}, Clock::now() + 120s, [&] { return holding->result().present; }));
    QVERIFY2(holding->result().ok, qPrintable(holding->describe()));
    const QString workingCopy = holding->result().text;
    writeFile(workingCopy + QStringLiteral("/project.drp"), "<project graded=\"by ana\"/>");
    // Taken after her edit: the refused check-in must leave the working copy exactly so.
    const auto edited = describeTree(workingCopy);

    const Result forced = studio.run(
        studio.uncached(), ben, QStringList{QStringLiteral("checkout")} + document(grade, {QStringLiteral("--force")}));
    QVERIFY2(forced.ok, qPrintable(forced.kind + u' ' + forced.text));
    // The wait counts from when the force ended, as stamped in its result, not from now.
    std::this_thread::sleep_until(forced.at + std::chrono::milliseconds(delayMs));

    holding->send("checkin");
    // Two results: the check-out of "hold" and this check-in.
    QVERIFY(pumpUntil({holding.get()}, Clock::now() + 120s, [&] { return holding->results().size() == 2; }));
    const Result refused = holding->result();
    QVERIFY2(refused.kind == QLatin1String("lockLost"),
             qPrintable(QStringLiteral("her check-in %1 %2 s after the force unlock")
                            .arg(refused.ok ? QStringLiteral("was accepted")
                                            : QStringLiteral("failed: ") + refused.kind + u' ' + refused.text)
                            .arg(delayMs / 1000.0)));
    QCOMPARE(describeTree(workingCopy), edited);

    // Her working copy is in the attic.
    auto reader = studio.reader();
    // Each folder in the attic is one kept copy; hers is found by comparing its Grade.dra tree
    // with the edited one.
    const QString attic = reader->materializeAttic(grade->id());
    bool kept = false;
    for (const QString& copy : QDir(attic).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        kept = kept || describeTree(attic + u'/' + copy + QStringLiteral("/Grade.dra")) == edited;
    QVERIFY2(kept, "no attic entry holds her working copy");

    // Ben's check-in is the one that counts.
    writeFile(forced.text + QStringLiteral("/project.drp"), "<project graded=\"by ben\"/>");
    const Result checkedIn = studio.run(
        studio.uncached(), ben, QStringList{QStringLiteral("checkin")} + document(grade, {QStringLiteral("Regraded")}));
    QVERIFY2(checkedIn.ok, qPrintable(checkedIn.kind + u' ' + checkedIn.text));
    holding->send("quit");
    finish({holding.get()});

    // A new reader, so the snapshot is read after ben's check-in.
    reader = studio.reader();
    const auto state = reader->snapshot()->find(grade->id());
    QVERIFY(state);
    // Two versions: the import and ben's check-in.
    QCOMPARE(state->versions.size(), 2);
    for (const VersionInfo& version : state->versions)
        QVERIFY2(version.userName() != ana.user, "the history holds a version by the client whose lock was taken");
    QCOMPARE(state->versions.last().userName(), ben.user);
}

// Editors on both mounts run "edit-loop" on the same document side by side. Every text an editor
// reports as checked in must be in the current version exactly once, with one version per report
// plus the import, and no lock left behind.
void everyReportedCheckInIsKeptOnce(ShareStudio& studio, int editorsPerComputer, int rounds)
{
    const QString source = studio.scratch(QStringLiteral("source")) + QStringLiteral("/Log.txt");
    writeFile(source, "base\n");
    const Service log = studio.import(source);

    // Each run edits a document of its own.
    std::vector<std::unique_ptr<LockChild>> editors;
    Children children;
    for (const Computer* on : {&studio.cached(), &studio.uncached()}) {
        for (const QString& tag :
             QStringList{QStringLiteral("cid"), QStringLiteral("dee")}.mid(0, editorsPerComputer)) {
            editors.push_back(
                studio.spawn(*on, ShareStudio::client(*on, tag),
                             QStringList{QStringLiteral("edit-loop")} + document(log, {QString::number(rounds)})));
            children.push_back(editors.back().get());
        }
    }
    finish(children, std::chrono::minutes(6));

    QStringList done;
    int refused = 0, unreached = 0;
    for (const auto& editor : editors) {
        QVERIFY2(editor->exitedCleanly() && editor->result().ok, qPrintable(editor->describe()));
        for (const PrintedLine& line : editor->lines()) {
            // "done <text>" gives the text of a check-in the editor was told had landed; refused
            // and unreached lines count retries, which only go into the log.
            if (line.text.startsWith("done "))
                done << QString::fromUtf8(line.text.mid(5));
            refused += line.text.startsWith("refused ") ? 1 : 0;
            unreached += line.text.startsWith("unreached ") ? 1 : 0;
        }
    }
    // Every editor reports each of its rounds: 3 rounds with 2 editors per computer on 2 computers
    // give 12.
    QCOMPARE(done.size(), rounds * editorsPerComputer * 2);
    if (refused > 0 || unreached > 0)
        qInfo("%d check-ins were refused and tried again; %d changes were told the share can't be reached and "
              "were tried again",
              refused, unreached);

    const auto reader = studio.reader();
    const Service current = openService(reader, VersioningServiceType::document, log->id());
    const QStringList kept = currentLines(current, studio.scratch(QStringLiteral("out")));
    QCOMPARE(kept.value(0), QStringLiteral("base"));
    // "base" from the import plus one line per reported check-in, so a lost or doubled check-in
    // changes the count.
    QCOMPARE(kept.size(), done.size() + 1);
    for (const QString& edit : std::as_const(done))
        QVERIFY2(kept.count(edit) == 1, qPrintable(edit));
    QCOMPARE(current->versionIDs().size(), done.size() + 1);
    // Every check-in gave its lock up, and nothing it left waits for another client.
    QVERIFY2(!reader->locks().holder(log->id()),
             qPrintable(QStringLiteral("a lock stayed behind: ") + reader->locks().holder(log->id())->clientId));
}

// Starts one racer per computer, the cached and uncached mounts first, sends all of them
// "checkout" together in each trial, and checks who was told they won against the lock record on
// the server.
void simultaneousCheckOutsHaveOneHolder(ShareStudio& studio, int computers, int trials)
{
    QList<Computer> bays = QList<Computer>{studio.cached(), studio.uncached()} + studio.others();
    QVERIFY2(bays.size() >= computers, "the share has too few mounts");
    bays.resize(computers);
    const QString source = studio.scratch(QStringLiteral("source")) + QStringLiteral("/Cut.txt");
    writeFile(source, "cut\n");
    const Service cut = studio.import(source);

    // Started once, and sent each trial's check-out together.
    std::vector<std::unique_ptr<LockChild>> racers;
    QList<Client> clients;
    Children children;
    for (const Computer& on : std::as_const(bays)) {
        clients << ShareStudio::client(on, QStringLiteral("racer%1").arg(computers));
        racers.push_back(studio.spawn(on, clients.back(), QStringList{QStringLiteral("race")} + document(cut),
                                      ChildInput::pipe()));
        children.push_back(racers.back().get());
    }
    // The lock record in the server's root folder, read directly rather than through any mount.
    const QString record = studio.serverRoot() + QStringLiteral("/locks/") + cut->id().toString() + QStringLiteral(".lock");
    int doubled = 0, wrong = 0, unnamed = 0, untaken = 0, outages = 0;
    // `expected` counts the results each racer should have given by now; `ended` waits up to 120 s
    // until every racer in `which` has exactly that many.
    std::vector<qsizetype> expected(racers.size(), 0);
    const auto ended = [&](const std::vector<qsizetype>& which) {
        return pumpUntil(children, Clock::now() + 120s, [&] {
            return std::all_of(which.begin(), which.end(),
                               [&](qsizetype racer) { return racers[racer]->results().size() == expected[racer]; });
        });
    };
    std::vector<qsizetype> all(racers.size());
    std::iota(all.begin(), all.end(), 0);
    for (int trial = 1; trial <= trials; ++trial) {
        for (const qsizetype racer : all) {
            racers[racer]->send("checkout");
            ++expected[racer];
        }
        QVERIFY2(ended(all), qPrintable(QStringLiteral("trial %1: a check-out did not end").arg(trial)));
        QString holder;
        try {
            // The client id in the record is the holder; empty when there is no record that
            // decodes.
            holder = LockRecord::fromJson(contentOf(record)).clientId;
        } catch (const DecodingError&) {
            // Nobody's, or a record that does not read: nobody told so holds the lock.
        }
        std::vector<qsizetype> winners, failed;
        for (const qsizetype racer : all) {
            const Result result = racers[racer]->result();
            // Each racer is a winner, failed with unreachable, or refused with itemLocked; any
            // other result fails the test.
            if (result.ok)
                winners.push_back(racer);
            else if (result.kind == QLatin1String("unreachable"))
                failed.push_back(racer); // smbnetfs failing a request now and then: the racer says so
            else
                QVERIFY2(result.kind == QLatin1String("itemLocked"),
                         qPrintable(QStringLiteral("trial %1: ").arg(trial) + result.kind + u' ' + result.text));
        }
        outages += int(failed.size());
        doubled += winners.size() > 1 ? 1 : 0;
        // A trial without a winner counts as untaken only when no racer failed, since a failed
        // racer may have taken the lock before it was given up on.
        untaken += winners.empty() && failed.empty() ? 1 : 0;
        // Everyone told it holds the lock holds it, as the server's disk shows.
        for (const qsizetype winner : winners)
            wrong += clients[winner].id == holder ? 0 : 1;
        // A refusal must name the first winner by full name; refusals in a trial without a winner
        // are not checked.
        for (const qsizetype racer : all) {
            const Result result = racers[racer]->result();
            if (!result.ok && result.kind != QLatin1String("unreachable") && !winners.empty()
                && !result.text.contains(clients[winners.front()].fullName))
                ++unnamed;
        }
        // The next trial starts free.
        for (const qsizetype winner : winners) {
            // Only winners and failed racers are sent "cancel"; refused racers get nothing, so
            // their expected count stays as it is.
            racers[winner]->send("cancel");
            ++expected[winner];
        }
        // One that failed so may have been given up on after it took the lock: whatever it holds goes.
        for (const qsizetype racer : failed) {
            racers[racer]->send("cancel");
            ++expected[racer];
        }
        QVERIFY2(ended(all), qPrintable(QStringLiteral("trial %1: a discard did not end").arg(trial)));
        for (const qsizetype winner : winners)
            QVERIFY2(racers[winner]->result().ok, qPrintable(racers[winner]->describe()));
    }
    for (const auto& racer : racers)
        racer->send("quit");
    finish(children);
    qInfo("%d computers, %d trials: %d with two told they hold the lock, %d told so wrongly, %d with none, "
          "%d refusals naming nobody, %d told the share can't be reached",
          computers, trials, doubled, wrong, untaken, unnamed, outages);
    QCOMPARE(doubled, 0);
    QCOMPARE(wrong, 0);
    QCOMPARE(untaken, 0);
    QCOMPARE(unnamed, 0);
    // At most one failed racer per 50 trials in all: 100 trials allow 2, and fewer than 50 trials
    // allow none.
    QVERIFY2(outages <= trials / 50, "the share failed racers too often");
}

// The eve client changes the document on one mount while the fay client's watcher on the other
// prints state lines; `watchCached` puts the watcher on the cached mount. In each of two rounds
// the lock and then the new version must reach the watcher within 120 s of the change ending.
void changesReachTheOtherMount(ShareStudio& studio, bool watchCached)
{
    const Computer& there = watchCached ? studio.cached() : studio.uncached();
    const Computer& here = watchCached ? studio.uncached() : studio.cached();
    const QString source = studio.scratch(QStringLiteral("source")) + QStringLiteral("/Notes.txt");
    writeFile(source, "notes\n");
    const Service notes = studio.import(source);
    const Client eve = ShareStudio::client(here, QStringLiteral("eve"));
    const Client fay = ShareStudio::client(there, QStringLiteral("fay"));

    const auto watcher =
        studio.spawn(there, fay, QStringList{QStringLiteral("watch")} + document(notes, {QStringLiteral("500")}),
                     ChildInput::pipe());
    const auto any = [](int, const QString&) { return true; };
    // Waits for any state line first, so the watcher is running before anything changes.
    QVERIFY2(pumpUntil({watcher.get()}, Clock::now() + 120s, [&] { return sawState(*watcher, {}, any); }),
             qPrintable(watcher->describe()));

    QByteArray text = "notes\n";
    for (int round = 1; round <= 2; ++round) {
        // Taken before the check-out starts, so a state line printed while it still runs counts
        // too.
        auto start = Clock::now();
        const Result checkedOut = studio.run(here, eve, QStringList{QStringLiteral("checkout")} + document(notes));
        QVERIFY2(checkedOut.ok, qPrintable(checkedOut.kind + u' ' + checkedOut.text));
        // The deadline counts from when the check-out ended, not from `start`.
        const bool lockSeen = pumpUntil({watcher.get()}, checkedOut.at + arrival, [&] {
            return sawState(*watcher, start, [&](int, const QString& holder) { return holder == eve.id; });
        });
        QVERIFY2(lockSeen,
                 qPrintable(QStringLiteral("round %1: the check-out did not reach the other mount").arg(round)));

        text += "more notes\n";
        writeFile(checkedOut.text, text);
        start = Clock::now();
        const Result checkedIn = studio.run(
            here, eve, QStringList{QStringLiteral("checkin")} + document(notes, {QStringLiteral("More notes")}));
        QVERIFY2(checkedIn.ok, qPrintable(checkedIn.kind + u' ' + checkedIn.text));
        const bool versionSeen = pumpUntil({watcher.get()}, checkedIn.at + arrival, [&] {
            return sawState(*watcher, start, [&](int versions, const QString& holder) {
                // After round n the document has n + 1 versions, the import and n check-ins, with
                // "-" as holder once the lock is given up: round 2 waits for "3 -".
                return versions == round + 1 && holder == QLatin1String("-");
            });
        });
        QVERIFY2(versionSeen,
                 qPrintable(QStringLiteral("round %1: the check-in did not reach the other mount").arg(round)));
    }
    watcher->send("quit");
    finish({watcher.get()});
}

} // namespace vantrel::testing
