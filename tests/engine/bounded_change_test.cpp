// A change whose share stops answering is no longer waited for: held right before its record
// while the team bundle can't be reached, a check-in ends as not done and its worker, let go,
// publishes nothing; held just after its record, it ends as done. Either way it lands once. A
// change given up takes no lock it was reported not to have taken, and leaves none behind.

#include "engine/bundle/team_bundle.h"
#include "support/engine_test_support.h"
#include "support/service_steps.h"
#include "support/sync_wait.h"

#include <QFile>
#include <QTest>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace vantrel;
using namespace vantrel::testing;

namespace {

// Holds the first commit that reaches `step` until let go.
class HeldCommit {
public:
    // Every commit that reaches the published step is counted, even after the hold. Only the first
    // commit that reaches `step` is blocked, because m_held lets every later one through.
    HeldCommit(TeamBundle& team, TeamBundle::CommitStep step) : m_team(team)
    {
        team.setCommitObserverForTesting([this, step](TeamBundle::CommitStep now) {
            std::unique_lock lock(m_mutex);
            if (now == TeamBundle::CommitStep::published)
                ++m_published;
            if (now != step || m_held)
                return;
            m_held = true;
            m_changed.notify_all();
            // The wait releases m_mutex, so awaitHeld, letGo and published can still run while the
            // commit thread sits here until m_letGo is set.
            m_changed.wait(lock, [this] { return m_letGo; });
        });
    }
    // Letting go before the observer is cleared frees a commit that is still held. Resetting the
    // optional in a test is what does this.
    ~HeldCommit()
    {
        letGo();
        m_team.setCommitObserverForTesting({});
    }
    // Blocks the test thread until a commit has reached the step. It returns at once if one
    // already has.
    void awaitHeld()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_held; });
    }
    void letGo()
    {
        std::lock_guard lock(m_mutex);
        m_letGo = true;
        m_changed.notify_all();
    }
    // Read under the lock because the commit thread writes m_published.
    int published()
    {
        std::lock_guard lock(m_mutex);
        return m_published;
    }

private:
    TeamBundle& m_team;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    bool m_letGo = false;
    int m_published = 0;
};

// Reads the lock straight from the bundle's lock store and gives the holder's client id, or an
// empty QString when the item has no lock.
QString holderOf(const std::shared_ptr<TeamBundle>& team, const Service& service)
{
    const auto holder = team->locks().readNow(service->id());
    return holder ? holder->clientId : QString();
}

// Runs the task to the end and returns the localized text of an Error it throws. It returns an
// empty string when the task succeeds.
template<typename T>
QString failureText(QCoro::Task<T> task)
{
    try {
        syncWait(std::move(task));
    } catch (const Error& error) {
        return error.localizedDescription();
    }
    return {};
}

} // namespace

class BoundedChangeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // With false, the commit is held at publishing, before its record. With true, it is held at
    // published, after it.
    void checkInHeldWhileUnreachable_data()
    {
        QTest::addColumn<bool>("published");
        QTest::newRow("before its record") << false;
        QTest::newRow("after its record") << true;
    }

    void checkInHeldWhileUnreachable()
    {
        QFETCH(bool, published);
        TeamFixture fixture;
        const auto team = fixture.client(QStringLiteral("ana"));
        const QString source = fixture.scratch(QStringLiteral("source")) + QStringLiteral("/Cut.txt");
        writeFile(source, "first cut\n");
        const Service cut = importInto(team, source);
        const QString workingCopy = checkOutItem(cut);
        writeFile(workingCopy, "second cut\n");

        // Renaming team.json away is how the bundle is made unreachable, as checkReachable then
        // confirms.
        const QString marker = fixture.root() + QStringLiteral("/team.json");
        const QString away = marker + QStringLiteral(".away");
        std::optional<HeldCommit> held;
        // Kept in an optional so held.reset() can drop the observer before the retry in the
        // not-published branch.
        held.emplace(*team, published ? TeamBundle::CommitStep::published : TeamBundle::CommitStep::publishing);
        auto checkIn = cut->checkIn(QStringLiteral("Held"), defaultS3Factory());
        // The share is only taken away once the check-in's worker is stuck at the chosen step.
        held->awaitHeld();
        QVERIFY(QFile::rename(marker, away));
        QVERIFY(!team->checkReachable());
        // This returns while the worker is still held, so the check-in ends without waiting for
        // it.
        const QString told = failureText(std::move(checkIn));
        // Refused at once while that check-in is still stuck.
        const QString meanwhile = failureText(cut->checkIn(QStringLiteral("Meanwhile"), defaultS3Factory()));
        // The marker is put back before letting go. The test then waits up to 60 s until no
        // given-up change remains.
        QVERIFY(QFile::rename(away, marker));
        held->letGo();
        QTRY_VERIFY_WITH_TIMEOUT(team->changesGivenUp() == 0, 60000);
        QVERIFY2(meanwhile.contains(QStringLiteral("nothing was checked in")), qPrintable(meanwhile));
        // Polling reads the records back before counting versions: 1 from the import, 2 once a
        // check-in has landed.
        team->poll();
        const auto versions = [&] { return team->snapshot()->find(cut->id())->versions.size(); };
        // Held after its record: the check-in is reported done, one publish is counted, the item
        // has 2 versions and it is no longer checked out.
        if (published) {
            QVERIFY2(told.isEmpty(), qPrintable(told));
            QCOMPARE(held->published(), 1);
            QCOMPARE(versions(), 2);
            QVERIFY(!cut->isCheckedOut());
            return;
        }
        // Held before its record: nothing is published, there is still 1 version, and the item
        // stays checked out with the edit kept.
        QVERIFY2(told.contains(QStringLiteral("nothing was checked in")), qPrintable(told));
        QCOMPARE(held->published(), 0);
        QCOMPARE(versions(), 1);
        QVERIFY(cut->isCheckedOut());
        QCOMPARE(contentOf(workingCopy), QByteArray("second cut\n"));
        // Dropping the observer lets the retry run unheld. The retry then makes the count 2, so
        // the edit lands exactly once.
        held.reset();
        QVERIFY(failureText(cut->checkIn(QStringLiteral("Again"), defaultS3Factory())).isEmpty());
        team->poll();
        QCOMPARE(versions(), 2);
    }

    // A force unlock given up before it takes the lock over leaves it to its holder. A change
    // tried while it is still finishing is refused at once and told so.
    void forceUnlockGivenUpBeforeTakingOver()
    {
        AnaEditing editing("second cut\n");
        const Service cut = reopenAs(editing.ben, editing.cut);
        std::atomic<int> acquiring = 0;
        std::atomic<bool> letGo = false;
        // The first lock acquire spins until letGo, and later ones pass at once. The final check
        // that acquiring is 1 shows the refused check-out never reached acquiring.
        editing.ben->locks().setBeforeAcquireForTesting([&] {
            if (++acquiring == 1)
                while (!letGo)
                    QThread::msleep(10);
        });
        const auto checkOut = [&](LockTakeover takeover) {
            return cut->checkOut({}, {.takeover = takeover, .autoSave = false}, defaultS3Factory());
        };
        // The forced check-out blocks inside the hook. QTRY waits until it is there.
        auto forced = checkOut(LockTakeover::forceUnlock);
        QTRY_VERIFY(acquiring == 1);
        const QString marker = editing.fixture.root() + QStringLiteral("/team.json");
        QVERIFY(QFile::rename(marker, marker + QStringLiteral(".away")));
        QVERIFY(!editing.ben->checkReachable());
        const QString told = failureText(std::move(forced));
        QVERIFY(QFile::rename(marker + QStringLiteral(".away"), marker));
        // The share is reachable again, so the refusal that follows comes from the stuck change
        // and not from reachability.
        QVERIFY(editing.ben->checkReachable());
        const QString whileStuck = failureText(checkOut(LockTakeover::none));
        // Releases the stuck worker. Its end is seen as changesGivenUp going back to 0.
        letGo = true;
        QTRY_VERIFY_WITH_TIMEOUT(editing.ben->changesGivenUp() == 0, 60000);
        QVERIFY2(told.contains(QStringLiteral("nothing was checked out")), qPrintable(told));
        QVERIFY2(whileStuck.contains(QStringLiteral("still finishing")), qPrintable(whileStuck));
        QCOMPARE(acquiring.load(), 1);
        // The lock is still the other client's, so the given-up force unlock took nothing over.
        QCOMPARE(holderOf(editing.ben, cut), editing.ana->clientId());
        QVERIFY(editing.ana->checkReachable());
        // A check-in by the lock's holder still succeeds.
        syncWait(editing.cut->checkIn(QStringLiteral("Kept"), defaultS3Factory()));
    }

    // The lock of a check-out given up whose worker stays stuck, the process ending meanwhile, is
    // given up by the client's next run.
    void lockOfAStuckCheckOutGoesAtTheNextRun()
    {
        TeamFixture fixture;
        const auto ana = fixture.client(QStringLiteral("ana"));
        const Service cut = importCutHolding(fixture, ana, "first\n");
        std::optional<HeldCommit> held;
        // Held at checking, so the check-out is stuck mid-commit.
        held.emplace(*ana, TeamBundle::CommitStep::checking);
        auto checkOut = cut->checkOut({}, {.autoSave = false}, defaultS3Factory());
        held->awaitHeld();
        const QString marker = fixture.root() + QStringLiteral("/team.json");
        QVERIFY(QFile::rename(marker, marker + QStringLiteral(".away")));
        QVERIFY(!ana->checkReachable());
        QVERIFY(failureText(std::move(checkOut)).contains(QStringLiteral("nothing was checked out")));
        QVERIFY(QFile::rename(marker + QStringLiteral(".away"), marker));
        // In this run, the given-up check-out's lock stays with this client.
        QCOMPARE(holderOf(ana, cut), ana->clientId());
        const QString local = fixture.localFolder(QStringLiteral("ana"));
        // A second bundle opened with the same client id stands for the next run. Opening it gives
        // up the lock left behind, so the holder is empty.
        const auto next = TeamBundle::open(
            fixture.root(),
            std::make_shared<SystemFileManager>(local + QStringLiteral("/data"), local + QStringLiteral("/cache"),
                                                local + QStringLiteral("/downloads")),
            std::make_shared<RecordingWorkspace>(),
            ClientIdentity{ana->clientId(), UserIdentity{QStringLiteral("ana"), QStringLiteral("ana Editor"),
                                                         QStringLiteral("host-ana")}});
        QCOMPARE(holderOf(next, cut), QString());
        // Only now is the stuck worker freed, and the test waits for it to finish.
        held.reset();
        QTRY_VERIFY_WITH_TIMEOUT(ana->changesGivenUp() == 0, 60000);
    }
};

QTEST_GUILESS_MAIN(BoundedChangeTest)
#include "bounded_change_test.moc"
