#include "support/share_hang_scenarios.h"

#include "engine/bundle/team_bundle.h"
#include "engine/versioning/versioning_service.h"
#include "support/child_process.h"
#include "support/engine_test_support.h"
#include "support/share_process.h"

#include <QScopeGuard>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <functional>

namespace vantrel::testing {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long the server stays stopped at most: long enough to tell a change that ends by itself
// from one that waits for the share.
constexpr auto hangBound = 60s;

QStringList document(const Service& service, const QStringList& rest = {})
{
    return QStringList{QStringLiteral("document"), service->id().toString()} + rest;
}

// What a client was told of its change.
enum class Told { done, nothing, toBeConfirmed, other };

Told toldOf(const Result& result)
{
    if (result.ok)
        return Told::done;
    if (result.kind != QLatin1String("unreachable"))
        return Told::other;
    if (result.text.contains(QLatin1String("so nothing was")))
        return Told::nothing;
    return result.text.contains(QLatin1String("It is confirmed once")) ? Told::toBeConfirmed : Told::other;
}

const char* nameOf(Told told)
{
    switch (told) {
    case Told::done:
        return "done";
    case Told::nothing:
        return "nothing was done";
    case Told::toBeConfirmed:
        return "to be confirmed";
    case Told::other:
        break;
    }
    return "something else";
}

// The server stopped before the change starts, or while it runs (once the client has opened the
// team bundle and sent it on its way).
enum class When { before, during };

const char* nameOf(When when)
{
    return when == When::before ? "stopped before" : "stopped during";
}

struct Outcome {
    Result result;
    Told told = Told::other;
    bool endedWhileStopped = false;
};

// Sends `child` on its way with the server stopped `when` (`into` after it started), waits for its
// `count`-th result while the server stays stopped, and lets the server go on.
Outcome whileStopped(ShareStudio& studio, LockChild& child, int count, When when, std::chrono::milliseconds into,
                     const std::function<void()>& start, const char* what)
{
    const auto thaw = qScopeGuard([&] { studio.freezeServer(false); });
    const Children children{&child};
    if (when == When::before)
        studio.freezeServer(true);
    start();
    if (when == When::during) {
        pumpUntil(children, Clock::now() + into, [] { return false; });
        studio.freezeServer(true);
    }
    const auto stopped = Clock::now();
    Outcome outcome;
    outcome.endedWhileStopped =
        pumpUntil(children, stopped + hangBound, [&] { return int(child.results().size()) >= count; });
    studio.freezeServer(false);
    if (!outcome.endedWhileStopped)
        pumpUntil(children, Clock::now() + 120s, [&] { return int(child.results().size()) >= count; });
    outcome.result = child.result();
    outcome.told = toldOf(outcome.result);
    qInfo("%s, %s: told \"%s\" %.1f s after the server stopped", what, nameOf(when), nameOf(outcome.told),
          std::chrono::duration<double>(outcome.result.at - stopped).count());
    return outcome;
}

// What a change was told, for failure messages.
QByteArray describe(const Outcome& outcome)
{
    return (outcome.result.kind + u' ' + outcome.result.text).toUtf8();
}

// The client on `on` that holds `cut`, started and checked out.
std::unique_ptr<LockChild> holding(ShareStudio& studio, const Computer& on, const Client& who, const Service& cut)
{
    auto holder = studio.spawn(on, who, QStringList{QStringLiteral("hold")} + document(cut, {QStringLiteral("2000")}),
                               ChildInput::pipe());
    pumpUntil({holder.get()}, Clock::now() + 120s, [&] { return holder->result().present; });
    return holder;
}

// A client on `on` with its team bundle open, waiting for "checkout" or "force" (see lock_child).
std::unique_ptr<LockChild> racer(ShareStudio& studio, const Computer& on, const Client& who, const Service& cut)
{
    auto child = studio.spawn(on, who, QStringList{QStringLiteral("race")} + document(cut), ChildInput::pipe());
    child->waitFor("open", 120s);
    return child;
}

// Quits `child` once the share answers again: its bundle is closed after a worker it gave up on has
// ended, or once the bound of closing has passed.
void quit(LockChild& child)
{
    child.send("quit");
    finish({&child}, 120s);
}

std::optional<QString> holderOf(ShareStudio& studio, const Service& cut)
{
    const auto lock = studio.reader()->locks().holder(cut->id());
    return lock ? std::optional<QString>(lock->clientId) : std::nullopt;
}

} // namespace

void changesWhileTheServerHangs(ShareStudio& studio)
{
    QVERIFY2(studio.canFreeze(), "the share's server can't be stopped here");
    const QString sources = studio.scratch(QStringLiteral("source"));
    int made = 0;
    const auto newDocument = [&](const QByteArray& contents) {
        const QString source = sources + QStringLiteral("/Cut%1.txt").arg(++made);
        writeFile(source, contents);
        return studio.import(source);
    };

    for (const When when : {When::before, When::during}) {
        const QString round = QString::fromLatin1(when == When::before ? "b" : "d");
        const Client ana = ShareStudio::client(studio.cached(), QStringLiteral("hang-ana-") + round);
        const Client ben = ShareStudio::client(studio.uncached(), QStringLiteral("hang-ben-") + round);

        // A force unlock told that nothing was checked out leaves the holder her lock, and her
        // check-in lands.
        const Service held = newDocument("first cut\n");
        const auto holder = holding(studio, studio.cached(), ana, held);
        QVERIFY2(holder->result().ok, qPrintable(holder->describe()));
        const auto forcer = racer(studio, studio.uncached(), ben, held);
        const Outcome forced = whileStopped(studio, *forcer, 1, when, 30ms, [&] { forcer->send("force"); }, "force unlock");
        quit(*forcer);
        QVERIFY2(forced.endedWhileStopped && forced.told != Told::other, describe(forced).constData());
        if (forced.told != Told::toBeConfirmed)
            QCOMPARE(holderOf(studio, held), forced.told == Told::done ? ben.id : ana.id);
        writeFile(holder->results().first().text, "second cut\n");
        holder->send("checkin");
        pumpUntil({holder.get()}, Clock::now() + 120s, [&] { return holder->results().size() == 2; });
        if (forced.told == Told::nothing)
            QVERIFY2(holder->result().ok, qPrintable(holder->result().kind + u' ' + holder->result().text));
        holder->send("quit");

        // A check-out told that nothing was checked out holds no lock, at the latest once its
        // client has started again (a worker stuck past the bound of closing leaves a note).
        const Service free = newDocument("free\n");
        const auto taker = racer(studio, studio.uncached(), ben, free);
        const Outcome taken = whileStopped(studio, *taker, 1, when, 30ms, [&] { taker->send("checkout"); }, "check-out");
        quit(*taker);
        QVERIFY2(taken.endedWhileStopped && taken.told != Told::other, describe(taken).constData());
        if (taken.told == Told::nothing) {
            studio.run(studio.uncached(), ben, QStringList{QStringLiteral("export")} + document(free, {sources + QStringLiteral("/out")}));
            QCOMPARE(holderOf(studio, free), std::nullopt);
        } else if (taken.told == Told::done) {
            QCOMPARE(holderOf(studio, free), ben.id);
        }

        // A check-in told that nothing was checked in publishes nothing, even once its stuck
        // worker ends; tried again, it lands exactly once.
        const Service edited = newDocument("first cut\n");
        const auto editor = holding(studio, studio.cached(), ana, edited);
        QVERIFY2(editor->result().ok, qPrintable(editor->describe()));
        writeFile(editor->result().text, noise(quint32(made), 48 << 20));
        const Outcome checkedIn =
            whileStopped(studio, *editor, 2, when, 300ms, [&] { editor->send("checkin"); }, "check-in");
        QVERIFY2(checkedIn.endedWhileStopped && checkedIn.told != Told::other, describe(checkedIn).constData());
        // Tried again until its stuck worker is over; one to be confirmed may have landed meanwhile.
        for (int tries = 0; editor->result().kind == QLatin1String("unreachable") && tries < 240; ++tries) {
            pumpUntil({editor.get()}, Clock::now() + 250ms, [] { return false; });
            editor->send("checkin");
            pumpUntil({editor.get()}, Clock::now() + 120s, [&] { return int(editor->results().size()) == 3 + tries; });
        }
        const bool landedBefore = checkedIn.told == Told::toBeConfirmed && editor->result().kind == QLatin1String("notCheckedOut");
        QVERIFY2(editor->result().ok || landedBefore, qPrintable(editor->result().kind + u' ' + editor->result().text));
        QCOMPARE(studio.reader()->snapshot()->find(edited->id())->versions.size(), 2);
        editor->send("quit");
        // Ana's next client starts once these are over: a client id runs in one process at a time.
        finish({holder.get(), editor.get()}, 120s);

        const Service kept = newDocument("kept\n");
        const auto quitter = holding(studio, studio.cached(), ana, kept);
        QVERIFY2(quitter->result().ok, qPrintable(quitter->describe()));
        const auto thaw = qScopeGuard([&] { studio.freezeServer(false); });
        studio.freezeServer(true);
        const auto stopped = Clock::now();
        // Once it has told that the share can't be reached: its log has met the hang too.
        const bool noticed = pumpUntil({quitter.get()}, stopped + hangBound, [&] {
            return std::any_of(quitter->lines().begin(), quitter->lines().end(), [](const PrintedLine& line) {
                return line.text.startsWith("reachable ") && line.text.endsWith(" 0");
            });
        });
        const auto asked = Clock::now();
        quitter->send("quit");
        const bool quit = pumpUntil({quitter.get()}, Clock::now() + hangBound,
                                    [&] { return share_process::hasEnded(quitter->pid()); });
        qInfo("quit while the server is stopped: %s %.1f s after it was asked to (%.1f s after the server stopped)",
              quit ? "ended" : "waited, ended", std::chrono::duration<double>(Clock::now() - asked).count(),
              std::chrono::duration<double>(Clock::now() - stopped).count());
        studio.freezeServer(false);
        QVERIFY2(noticed, "the outage was not noticed");
        QVERIFY2(quit, "quitting waited for the share");
        finish({quitter.get()}, 120s);
        QCOMPARE(holderOf(studio, kept), ana.id);
    }
}

} // namespace vantrel::testing
