// Many clients, each in a process of its own, editing one document in turns: every check-in
// that was reported done keeps its edit, also for clients whose view of the share lags.

#include "engine/storage/content_store.h"
#include "engine/storage/folder_tree.h"
#include "engine/versioning/versioning_service.h"
#include "support/child_process.h"
#include "support/engine_test_support.h"
#include "support/service_steps.h"
#include "support/sync_wait.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <memory>
#include <vector>

using namespace vantrel;
using namespace vantrel::testing;

namespace {

// Every child, whether editor or exporter, runs this one program, whose path comes from a build
// definition.
const QString childProgram = QStringLiteral(VANTREL_LOCK_CHILD);

// Builds the child's command line: team root, the client's own local folder, client id, user name,
// display name and host, then the operation words; client "c3" gives local-c3, CLIENT-c3, c3, "c3
// Editor", host-c3.
QStringList childArguments(const TeamFixture& fixture, const QString& client, const QStringList& operation)
{
    // The local folder is keyed by client name only, so two children given the same name share it;
    // the edit tests give every editor a distinct name.
    const QString local = fixture.scratch(QStringLiteral("local-") + client);
    return QStringList{fixture.root(),
                       local,
                       QStringLiteral("CLIENT-") + client,
                       client,
                       client + QStringLiteral(" Editor"),
                       QStringLiteral("host-") + client}
           + operation;
}

// Where the child of `client` writes its standard error.
QString errorPath(const TeamFixture& fixture, const QString& client)
{
    // All children write their standard error into one stderr folder, one file per client name.
    return fixture.scratch(QStringLiteral("stderr")) + QStringLiteral("/%1.txt").arg(client);
}

// Empty pieces are dropped, so a trailing newline adds no line: "base\nc0 1\n" gives two lines.
QStringList linesOf(const QByteArray& output)
{
    return QString::fromUtf8(output).split(u'\n', Qt::SkipEmptyParts);
}

// One child to run; runEditors turns these fields into the operation words of its command line.
struct Editor {
    QString client;
    // Passed as the second operation word.
    QString type; // "document" or "library"
    IdFor<VersionBundle> bundle;
    // Only passed as --lag when above zero, so zero runs the child without the flag.
    int lag = 0;                                // milliseconds
    // The first operation word; only "reverted " lines, which the revert loop is looked to for,
    // feed Outcome::reverted.
    QString loop = QStringLiteral("edit-loop"); // or "revert-loop"
};

// What all children printed, tallied after every child has ended.
struct Outcome {
    QHash<QString, QStringList> done; // "<client> <round>" by client
    int refused = 0;
    int reverted = 0;
};

// Runs every editor in a process of its own, all at once, for `rounds` rounds each.
Outcome runEditors(const TeamFixture& fixture, const QList<Editor>& editors, int rounds)
{
    // The unique_ptrs own the processes while `children` holds raw pointers for finish; moving a
    // unique_ptr as the vector grows leaves the pointee in place, so those pointers stay valid.
    std::vector<std::unique_ptr<ChildProcess>> processes;
    Children children;
    for (const Editor& editor : editors) {
        // For example "edit-loop document <bundle id> 5", with "--lag 400" appended for a lagging
        // editor.
        QStringList operation{editor.loop, editor.type, editor.bundle.toString(), QString::number(rounds)};
        if (editor.lag > 0)
            operation << QStringLiteral("--lag") << QString::number(editor.lag);
        auto process = std::make_unique<ChildProcess>();
        process->start(childProgram, childArguments(fixture, editor.client, operation), ChildInput::none(),
                       errorPath(fixture, editor.client));
        children.push_back(process.get());
        processes.push_back(std::move(process));
    }
    // Every child is started before any is waited for, so their edits overlap; all of them share
    // one four-minute limit.
    finish(children, std::chrono::minutes(4));
    Outcome outcome;
    // Index i pairs each process with its editor, since both lists were filled in the editors'
    // order.
    for (qsizetype i = 0; i < editors.size(); ++i) {
        const ChildProcess& process = *processes[size_t(i)];
        // An unclean exit only logs a warning here; the calling tests' comparisons of counts are
        // what fail.
        if (!process.exitedCleanly())
            qWarning("editor %s did not finish cleanly: %s", qPrintable(editors[i].client),
                     qPrintable(process.describe()));
        for (const PrintedLine& printed : process.lines()) {
            const QString line = QString::fromUtf8(printed.text);
            // mid(5) drops "done " and its five characters, so "done c2 3" is stored as "c2 3"
            // under client c2.
            if (line.startsWith(QLatin1String("done ")))
                outcome.done[editors[i].client] << line.mid(5);
            // Refusals and reverts are summed over all children, not kept per client.
            outcome.refused += line.startsWith(QLatin1String("refused ")) ? 1 : 0;
            outcome.reverted += line.startsWith(QLatin1String("reverted ")) ? 1 : 0;
        }
    }
    return outcome;
}

// Returns the non-empty lines of the exported file, or of the file at `relative` inside the export
// when the export is a folder.
QStringList exportedLines(const Service& service, const QString& folder, const QString& relative = {})
{
    // syncWait blocks until the asynchronous export completes and yields the path it wrote.
    const QString exported = syncWait(service->exportVersion(std::nullopt, folder, defaultS3Factory()));
    QFile file(relative.isEmpty() ? exported : exported + QLatin1Char('/') + relative);
    file.open(QIODevice::ReadOnly);
    return linesOf(file.readAll());
}

} // namespace

// Each test builds its own TeamFixture, so no shared state carries from one test to the next.
class ConcurrentEditsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Eight editors run five rounds each; c0, c3 and c6 (i % 3 == 0) see the share with 400 ms
    // lag, so 40 edits are expected.
    void everyReportedCheckInKeepsItsEdit()
    {
        TeamFixture fixture;
        const auto setup = fixture.client(QStringLiteral("setup"));
        const QString source = fixture.scratch(QStringLiteral("s")) + QStringLiteral("/Log.txt");
        writeFile(source, "base\n");
        const auto log = importInto(setup, source);

        constexpr int rounds = 5;
        QList<Editor> editors;
        for (int i = 0; i < 8; ++i) // every third with a view of the share that shows records late
            editors.append({QStringLiteral("c%1").arg(i), QStringLiteral("document"), log->id(), i % 3 == 0 ? 400 : 0});
        const Outcome outcome = runEditors(fixture, editors, rounds);

        QStringList done;
        for (const auto& editor : std::as_const(editors)) {
            // Every client must report all five rounds as done.
            QCOMPARE(outcome.done.value(editor.client).size(), rounds);
            done += outcome.done.value(editor.client);
        }
        // Every check-in built on the one before: none had to be refused, none was lost.
        QCOMPARE(outcome.refused, 0);
        // Polls so the setup client sees the children's records before exporting.
        setup->poll();
        const QStringList kept = exportedLines(log, fixture.scratch(QStringLiteral("out")));
        QCOMPARE(kept.first(), QStringLiteral("base"));
        // The base line plus one line per reported edit: 40 + 1 = 41.
        QCOMPARE(kept.size(), done.size() + 1);
        for (const QString& edit : std::as_const(done))
            QVERIFY2(kept.count(edit) == 1, qPrintable(edit));
        // One version for the import plus one per reported check-in.
        QCOMPARE(log->versionIDs().size(), done.size() + 1);
    }

    // Reverts made while others check the document out and in, each client in a process of its
    // own: every check-in builds on the version just before it in the history, a revert made
    // meanwhile included, so that no check-in replaces a revert it did not see.
    void checkInsBuildOnConcurrentReverts()
    {
        TeamFixture fixture;
        const auto setup = fixture.client(QStringLiteral("setup"));
        const QString source = fixture.scratch(QStringLiteral("s")) + QStringLiteral("/Log.txt");
        writeFile(source, "base\n");
        const auto log = importInto(setup, source);

        // Three editors, c2 of them lagging, run beside r0's revert loop, twenty rounds each; r0
        // must report all twenty reverts.
        constexpr int rounds = 20;
        QList<Editor> editors;
        for (int i = 0; i < 3; ++i)
            editors.append({QStringLiteral("c%1").arg(i), QStringLiteral("document"), log->id(), i == 2 ? 400 : 0});
        editors.append({QStringLiteral("r0"), QStringLiteral("document"), log->id(), 0, QStringLiteral("revert-loop")});
        const Outcome outcome = runEditors(fixture, editors, rounds);
        QCOMPARE(outcome.reverted, rounds);

        setup->poll();
        const auto state = setup->snapshot()->find(log->id());
        QHash<IdFor<Versions>, QByteArray> contents;
        QByteArray previous;
        int checkedIn = 0;
        // Versions are walked in history order, each read through its manifest's first entry, the
        // document's one file.
        for (const auto& version : state->versions) {
            const Manifest manifest = readTree(setup->contents(), version.manifest);
            const QByteArray content = setup->contents().readBytes(manifest.entries.first().hash);
            contents.insert(version.id, content);
            // A revert must equal the version it names; that version's content was stored under
            // its id earlier in this walk.
            if (version.revertedTo) {
                QCOMPARE(content, contents.value(*version.revertedTo));
            } else if (!previous.isEmpty()) {
                QVERIFY2(content.startsWith(previous) && linesOf(content.mid(previous.size())).size() == 1,
                         qPrintable(QStringLiteral("a check-in not built on the version before it: ")
                                    + QString::fromUtf8(content)));
                // Counts check-ins only, leaving out the import and reverts.
                ++checkedIn;
            }
            previous = content;
        }
        int done = 0;
        for (const auto& edits : std::as_const(outcome.done))
            done += int(edits.size());
        // Each reported check-in appears once in the history as a one-line extension.
        QCOMPARE(checkedIn, done);
    }

    // Two libraries share an event: their check-outs exclude each other, and the shared event
    // ends up with the edits of both, each library's own event with its own.
    void overlappingLibrariesKeepEveryEdit()
    {
        TeamFixture fixture;
        const auto setup = fixture.client(QStringLiteral("setup"));
        const QString first = fixture.scratch(QStringLiteral("s")) + QStringLiteral("/First.videolibrary");
        const QString second = fixture.scratch(QStringLiteral("s")) + QStringLiteral("/Second.videolibrary");
        for (const QString& event :
             {first + QStringLiteral("/Own.videoevent"), first + QStringLiteral("/Shared.videoevent"),
              second + QStringLiteral("/Other.videoevent")})
            writeFile(event + QStringLiteral("/Log.txt"), "base\n");
        const auto firstLibrary = importInto(setup, first);
        const auto secondLibrary = importInto(setup, second);
        // Finds a library's child event by name in the setup client's snapshot and opens it; gives
        // an empty Service when no child has that name.
        const auto byName = [&](const Service& library, const QString& name) {
            for (const auto& child : setup->snapshot()->find(library->id())->children) {
                if (setup->snapshot()->find(child)->name == name)
                    return openService(setup, VersioningServiceType::event, child);
            }
            return Service();
        };
        const auto shared = byName(firstLibrary, QStringLiteral("Shared"));
        // Nests First's Shared event into Second as well, so check-outs of either library cover
        // it.
        syncWait(secondLibrary->addNestedVersionBundle(shared, QString(), defaultS3Factory()));

        constexpr int rounds = 4;
        QList<Editor> editors;
        // Six editors alternate between the libraries, even indices on First, odd on Second; e1
        // lags.
        for (int i = 0; i < 6; ++i)
            editors.append({QStringLiteral("e%1").arg(i), QStringLiteral("library"),
                            i % 2 == 0 ? firstLibrary->id() : secondLibrary->id(), i == 1 ? 400 : 0});
        const Outcome outcome = runEditors(fixture, editors, rounds);
        QCOMPARE(outcome.refused, 0);

        setup->poll();
        QStringList all;
        QStringList ofFirst;
        QStringList ofSecond;
        for (qsizetype i = 0; i < editors.size(); ++i) {
            const QStringList done = outcome.done.value(editors[i].client);
            QCOMPARE(done.size(), rounds);
            all += done;
            (i % 2 == 0 ? ofFirst : ofSecond) += done;
        }
        // Exports the event and reads its Log.txt: base plus each given edit exactly once.
        const auto expectExactly = [&](const Service& event, const QStringList& edits) {
            const QStringList kept = exportedLines(event, fixture.scratch(QStringLiteral("out-") + event->name()),
                                                   QStringLiteral("Log.txt"));
            QCOMPARE(kept.size(), edits.size() + 1);
            for (const QString& edit : edits)
                QVERIFY2(kept.count(edit) == 1, qPrintable(event->name() + u' ' + edit));
        };
        // Shared holds all 24 edits, while Own and Other hold only their own library's 12 each.
        expectExactly(shared, all);
        expectExactly(byName(firstLibrary, QStringLiteral("Own")), ofFirst);
        expectExactly(byName(secondLibrary, QStringLiteral("Other")), ofSecond);
    }

    // A short process that exports and ends: it must end cleanly every time, its worker threads
    // finished before the libraries it used are torn down.
    void shortProcessesEndCleanly()
    {
        TeamFixture fixture;
        const auto setup = fixture.client(QStringLiteral("setup"));
        const QString source = fixture.scratch(QStringLiteral("s")) + QStringLiteral("/Reel.bin");
        writeFile(source, QByteArray(256 * 1024, 'r'));
        const auto reel = importInto(setup, source);
        // Forty runs, each exporting the 256 KiB reel into a folder of its own (e0, e1, ...), all
        // as client "x".
        for (int run = 0; run < 40; ++run) {
            ChildProcess process;
            process.start(childProgram,
                          childArguments(fixture, QStringLiteral("x"),
                                         {QStringLiteral("export"), QStringLiteral("document"), reel->id().toString(),
                                          fixture.scratch(QStringLiteral("e%1").arg(run))}),
                          ChildInput::none(), errorPath(fixture, QStringLiteral("x")));
            finish({&process});
            QVERIFY2(process.exitedCleanly(), qPrintable(process.describe()));
            // Besides a clean exit, the run's output must include the "result ok" line, checked
            // through firstLine.
            QVERIFY(process.firstLine("result ok"));
        }
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication; because this Q_OBJECT class lives in
// a .cpp, the moc output is included just after.
QTEST_GUILESS_MAIN(ConcurrentEditsTest)
#include "concurrent_edits_test.moc"
