/*
 * Tests a Logger that appends each client's entries to its own file in a logs folder, checking
 * only what reaches disk after flush() or archiving. The tests log from several threads, feed in
 * line breaks and control characters, plant links and FIFOs, pre-fill files to force rotation, and
 * make the folder unusable. They also hold the writer on a Gate to act like a share that stops
 * answering. Archives are read back with libarchive and compared byte for byte with the files on
 * disk. Work that might hang runs on detached threads, and each test waits on that thread's future
 * with a timeout.
 */
#include "desktop/file_archiver.h"
#include "engine/log/logger.h"
#include "support/engine_test_support.h"
#include "support/sshfs_share.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <archive.h>
#include <archive_entry.h>

#include <condition_variable>
#include <fcntl.h>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace vantrel;

namespace {

// The identity most tests log as; its first and third fields form the "user@edit" part of each
// entry's header, such as "ana@edit-3".
const UserIdentity ana{QStringLiteral("ana"), QStringLiteral("Ana Ortiz"), QStringLiteral("edit-3")};

// A file that can't be opened reads as an empty array, so a missing log and an empty log look the
// same to the checks.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Splits on '\n' only and drops empty pieces, so a trailing newline adds no line, while a bare
// indent of two spaces still counts as a line.
QStringList linesOf(const QString& path)
{
    return QString::fromUtf8(readAll(path)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// A failed check here returns only from this helper; the calling test records the failure and
// carries on to its next step.
void writeFile(const QString& path, const QByteArray& contents)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(contents), contents.size());
}

// Entry name -> contents of every file in a ZIP.
QMap<QString, QByteArray> readZip(const QString& path)
{
    QMap<QString, QByteArray> entries;
    archive* reader = archive_read_new();
    archive_read_support_format_zip(reader);
    // An archive that can't be opened gives an empty map, which the callers' comparisons of keys
    // or contents then report as a failure.
    if (archive_read_open_filename(reader, QFile::encodeName(path).constData(), 16384) != ARCHIVE_OK) {
        archive_read_free(reader);
        return entries;
    }
    archive_entry* entry = nullptr;
    // Stops at the first header that isn't ARCHIVE_OK, the end of the archive included; each
    // entry's data is read in 8 KiB chunks until archive_read_data returns 0 or a negative error.
    while (archive_read_next_header(reader, &entry) == ARCHIVE_OK) {
        QByteArray contents;
        char buffer[8192];
        la_ssize_t count;
        while ((count = archive_read_data(reader, buffer, sizeof buffer)) > 0)
            contents.append(buffer, count);
        // QMap::insert replaces, so if two entries share a name only the later one's contents are
        // kept.
        entries.insert(QString::fromUtf8(archive_entry_pathname_utf8(entry)), contents);
    }
    archive_read_free(reader);
    return entries;
}

QStringList zipsIn(const QString& folder)
{
    // Gives bare file names, sorted, of regular files ending in .zip directly inside the folder; a
    // folder that doesn't exist gives an empty list.
    return QDir(folder).entryList({QStringLiteral("*.zip")}, QDir::Files, QDir::Name);
}

// Only a guard against a hang: how fast things end is measured in bench/.
constexpr auto hangGuard = std::chrono::seconds(40);

// Runs `work` on a thread of its own; the caller waits for it however long it takes before
// what it uses goes away.
std::shared_future<void> onItsOwn(std::function<void()> work)
{
    // The promise is shared with the thread, so it stays alive after this call returns; the thread
    // fulfils it once work() returns.
    auto done = std::make_shared<std::promise<void>>();
    std::shared_future<void> ended = done->get_future().share();
    // Detached, so a test that stops waiting after hangGuard is never stuck in a join; before
    // anything captured by reference goes away, the caller must still wait on the future.
    std::thread([work = std::move(work), done] {
        work();
        done->set_value();
    }).detach();
    return ended;
}

// Holds the logger's writer where a write to a share that does not answer would hold it.
struct Gate {
    // The single lock for both fields below, so pass(), set() and holds() see open and held
    // consistently.
    std::mutex mutex;
    std::condition_variable changed;
    // While false, every pass() blocks; set(true) releases all of them and lets later passes
    // return at once.
    bool open = false;
    // A running total of passes that found the gate shut, never reset, so a later holds() must ask
    // for the cumulative count.
    int held = 0;
    // Counts itself as held and wakes holds() before going to sleep until set(true); a call made
    // while the gate is open returns without counting.
    void pass()
    {
        std::unique_lock lock(mutex);
        if (open)
            return;
        ++held;
        changed.notify_all();
        changed.wait(lock, [this] { return open; });
    }
    void set(bool isOpen)
    {
        std::lock_guard lock(mutex);
        open = isOpen;
        changed.notify_all();
    }
    // Returns false if the total doesn't reach count within hangGuard. Example: one write was held
    // earlier and the gate was shut again, so holds(2) needs exactly one more blocked write.
    bool holds(int count)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, hangGuard, [&] { return held >= count; });
    }
};

// Matches the start of each entry's first line: a UTC timestamp with four-digit year and
// millisecond precision, a 'Z', then one space.
const QString entryStart = QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z )");

} // namespace

class LoggerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // 4 threads × 1500 entries of about 310 characters make 6000 lines, each of which must match
    // the full entry format on its own, so no two entries can share or split a line.
    void entriesFromSeveralThreadsStayWhole()
    {
        QTemporaryDir dir;
        Logger logger(dir.path() + QStringLiteral("/logs"), QStringLiteral("client-a"), ana);
        constexpr int threads = 4;
        constexpr int perThread = 1500;
        const QString padding(300, QLatin1Char('x'));
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                for (int i = 0; i < perThread; ++i)
                    logger.event(QStringLiteral("t%1-%2-").arg(t).arg(i) + padding, QStringLiteral("Worker::run"));
            });
        }
        for (auto& worker : workers)
            worker.join();
        // The file is read only after flush() returns true; entries may still be queued before
        // that.
        QVERIFY(logger.flush());

        const QRegularExpression whole(entryStart
                                       + QStringLiteral(R"(INFO ana@edit-3 \[Worker::run\] t(\d)-(\d+)-x{300}$)"));
        const QStringList lines = linesOf(logger.logFilePath());
        QCOMPARE(lines.size(), threads * perThread);
        // next[t] is the index expected from thread t and rises by one per matching line, so a
        // lost, duplicated or reordered entry of any one thread fails the comparison.
        std::vector<int> next(threads, 0);
        for (const QString& line : lines) {
            const auto match = whole.match(line);
            QVERIFY2(match.hasMatch(), qPrintable(line.left(120)));
            // Each thread's entries appear in the order it wrote them.
            const int t = match.captured(1).toInt();
            QCOMPARE(match.captured(2).toInt(), next[t]++);
        }
    }

    void lineBreaksBecomeIndentedContinuationLines()
    {
        QTemporaryDir dir;
        Logger logger(dir.path(), QStringLiteral("client-a"), ana);
        // The message holds \n, \r\n twice and U+2028, and each one ends a line; the text after it
        // goes on a continuation line indented by two spaces, so the faked timestamp can't start a
        // line of its own.
        logger.event(QStringLiteral("Could not lock “Final”.\nIt is locked by Ben.\r\n\r\n") + QChar(0x2028)
                         + QStringLiteral("2024-01-01T00:00:00.000Z ERROR x@y [fake] entry\n"),
                     QStringLiteral("LockManager::\nacquire"), Logger::Level::warning);
        logger.event(QStringLiteral("next"), QStringLiteral("Other::call"), Logger::Level(3));
        QVERIFY(logger.flush());

        const QStringList lines = linesOf(logger.logFilePath());
        // Traced: the header with "Could not lock…", then "It is locked by Ben.", then two bare
        // indents for the empty text between and after the two \r\n, then the fake entry after
        // U+2028. Its trailing \n adds no line, and "next" makes 6.
        QCOMPARE(lines.size(), 6);
        // Inside the function name the line break becomes a single space and brings no
        // continuation line.
        QVERIFY(QRegularExpression(entryStart
                                   + QStringLiteral(R"(WARNING ana@edit-3 \[LockManager:: acquire\] )"
                                                    "Could not lock “Final”.$"))
                    .match(lines[0])
                    .hasMatch());
        QCOMPARE(lines[1], QStringLiteral("  It is locked by Ben."));
        QCOMPARE(lines[2], QStringLiteral("  "));
        QCOMPARE(lines[3], QStringLiteral("  "));
        QCOMPARE(lines[4], QStringLiteral("  2024-01-01T00:00:00.000Z ERROR x@y [fake] entry"));
        QVERIFY(QRegularExpression(entryStart + QStringLiteral(R"(INFO ana@edit-3 \[Other::call\] next$)"))
                    .match(lines[5])
                    .hasMatch());
    }

    void controlCharactersAreEscapedWhereverTheyAre()
    {
        QTemporaryDir dir;
        Logger logger(dir.path(), QStringLiteral("client-a"), ana);
        // Escape, tab, BEL, DEL, a C1 code and a bidi override are written as escapes in both the
        // message and the function name; only the \n still splits the entry onto a second line.
        logger.event(QStringLiteral("red \x1b[31m\tbell\x07 del\x7f c1\u009b rlo\u202e\nsecond\x1b line"),
                     QStringLiteral("Test::\x1b]0;title\x07run"));
        QVERIFY(logger.flush());
        const QStringList lines = linesOf(logger.logFilePath());
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[0].endsWith(QStringLiteral(
                     R"( [Test::\x1b]0;title\x07run] red \x1b[31m\tbell\x07 del\x7f c1\x9b rlo\u{202e})")),
                 qPrintable(lines[0]));
        QCOMPARE(lines[1], QStringLiteral(R"(  second\x1b line)"));
        // A value read from a team bundle keeps even its line breaks on the entry's line.
        QCOMPARE(escapedForLog(QStringLiteral("a\nb\r\n\u2028c\x1b\u2066d")),
                 QStringLiteral(R"(a\nb\r\n\u{2028}c\x1b\u{2066}d)"));
        // Printable non-ASCII characters and typographic quotes pass through unchanged; only the
        // kinds escaped above are rewritten.
        QCOMPARE(escapedForLog(QStringLiteral("Plain “name” / ünïcode")), QStringLiteral("Plain “name” / ünïcode"));
    }

    void theLogIsNeverReachedThroughALinkOrAFifo()
    {
        QTemporaryDir dir;
        // Each of three loggers gets a path it must refuse: a log file that is a link to a file
        // outside, a FIFO, and a logs folder that is itself a link.
        const QString logs = dir.filePath(QStringLiteral("logs")),
                      elsewhere = dir.filePath(QStringLiteral("elsewhere"));
        const QString outside = dir.filePath(QStringLiteral("outside"));
        writeFile(outside, "kept\n");
        QVERIFY(QDir().mkpath(logs) && QDir().mkpath(elsewhere));
        testing::plantLink(logs + QStringLiteral("/linked.log"), outside);
        testing::plantLink(dir.filePath(QStringLiteral("linked logs")), elsewhere);
        // A FIFO with a reader: opening it for writing would succeed, and block no write.
        testing::plantFifo(logs + QStringLiteral("/fifo.log"));
        // Opening the read end without blocking gives the FIFO a reader, so opening it to write
        // would work at once; refusing it therefore can't be put down to a blocked open.
        const int reader = ::open(QFile::encodeName(logs + QStringLiteral("/fifo.log")).constData(),
                                  O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(reader >= 0);

        for (const auto& [folder, client] :
             {std::pair{logs, QStringLiteral("linked")}, std::pair{logs, QStringLiteral("fifo")},
              std::pair{dir.filePath(QStringLiteral("linked logs")), QStringLiteral("client")}}) {
            Logger logger(folder, client, ana);
            // One ignored warning is registered per logger, so three "Could not write to the log"
            // warnings in total are expected.
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Could not write to the log")));
            logger.event(QStringLiteral("entry"), QStringLiteral("Test::run"));
        }
        // The link targets are unchanged: the outside file keeps its bytes and no file appeared in
        // the linked folder.
        QCOMPARE(readAll(outside), QByteArray("kept\n"));
        QCOMPARE(QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        char byte = 0;
        // With no data in a non-blocking FIFO, read gives -1 while a writer holds it open and 0
        // once none does; both mean nothing was written.
        QVERIFY(::read(reader, &byte, 1) <= 0); // nothing was written
        ::close(reader);
    }

    void rotatesBeforeTheFileWouldPassTheLimit()
    {
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("client-a.log"));
        const QString rotated = dir.filePath(QStringLiteral("client-a.1.log"));
        // Leaves 1000 bytes of room. A short entry such as "fits" stays in the file, while an
        // entry whose message alone is 1000 characters can't fit once its header is added.
        const QByteArray earlier(Logger::rotationSize - 1000, 'e');
        writeFile(log, earlier);
        // A rotated file already present, so the test can see whether the first event rotates too
        // early and whether the second one replaces it.
        writeFile(rotated, "older rotation");

        Logger logger(dir.path(), QStringLiteral("client-a"), ana);
        logger.event(QStringLiteral("fits"), QStringLiteral("Test::run"));
        QVERIFY(logger.flush());
        QCOMPARE(readAll(rotated), QByteArray("older rotation"));
        const QByteArray beforeRotation = readAll(log);
        QVERIFY(beforeRotation.startsWith(earlier));
        QVERIFY(beforeRotation.size() < Logger::rotationSize);

        logger.event(QString(1000, QLatin1Char('m')), QStringLiteral("Test::run"));
        QVERIFY(logger.flush());
        // The whole earlier file, padding plus "fits", now sits at .1.log in place of the older
        // rotation, and the live file holds only the new entry.
        QCOMPARE(readAll(rotated), beforeRotation);
        const QStringList lines = linesOf(log);
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines[0].endsWith(QString(1000, QLatin1Char('m'))));
    }

    void eachClientWritesItsOwnFile()
    {
        QTemporaryDir dir;
        // Neither "bundle" nor "logs" exists yet, so the logger has to create the folders along
        // the path.
        const QString logs = dir.path() + QStringLiteral("/bundle/logs");
        Logger first(logs, QStringLiteral("client-a"), ana);
        Logger second(logs, QStringLiteral("client-b"),
                      UserIdentity{QStringLiteral("ben"), QStringLiteral("Ben"), QStringLiteral("edit-7")});
        first.event(QStringLiteral("from a"), QStringLiteral("A::run"));
        second.event(QStringLiteral("from b"), QStringLiteral("B::run"), Logger::Level::error);
        QVERIFY(first.flush() && second.flush());

        // Two loggers in one folder produce exactly the two files named after their clients and
        // nothing else.
        QCOMPARE(QDir(logs).entryList(QDir::Files, QDir::Name),
                 QStringList({QStringLiteral("client-a.log"), QStringLiteral("client-b.log")}));
        const QStringList a = linesOf(logs + QStringLiteral("/client-a.log"));
        const QStringList b = linesOf(logs + QStringLiteral("/client-b.log"));
        QCOMPARE(a.size(), 1);
        QCOMPARE(b.size(), 1);
        QVERIFY(a[0].endsWith(QStringLiteral("INFO ana@edit-3 [A::run] from a")));
        QVERIFY(b[0].endsWith(QStringLiteral("ERROR ben@edit-7 [B::run] from b")));
    }

    void anUnwritableLogWarnsOnceAndNeverThrows()
    {
        QTemporaryDir dir;
        // A regular file where a folder is needed, so the logs folder below it can never be
        // created.
        writeFile(dir.filePath(QStringLiteral("blocker")), "not a folder");
        Logger logger(dir.filePath(QStringLiteral("blocker/logs")), QStringLiteral("client-a"), ana);
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral(
                                 "(?s)^Could not write to the log.*INFO ana@edit-3 \\[Test::run\\] first$")));
        logger.event(QStringLiteral("first"), QStringLiteral("Test::run"));
        // flush() still returns true here although nothing reached the disk.
        QVERIFY(logger.flush());
        // From here on, any warning fails the test, so a second failed write must stay silent.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        logger.event(QStringLiteral("second"), QStringLiteral("Test::run"));
        QVERIFY(logger.flush());
    }

    // A team bundle this user may only read: the entries are kept on this computer, and archived.
    void entriesTheLogsFolderRefusesGoToTheLocalFile()
    {
        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("blocker")), "not a folder");
        const QString local = dir.filePath(QStringLiteral("local"));
        // The fourth argument is the folder of the local fallback file, named after the client
        // with ".local.log".
        Logger logger(dir.filePath(QStringLiteral("blocker/logs")), QStringLiteral("client-a"), ana, local);
        QCOMPARE(logger.localLogFilePath(), local + QStringLiteral("/client-a.local.log"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("entries go to .*client-a.local.log")));
        logger.event(QStringLiteral("first"), QStringLiteral("Test::run"));
        logger.event(QStringLiteral("second"), QStringLiteral("Test::run"));
        QVERIFY(logger.flush());
        QVERIFY(readAll(logger.localLogFilePath()).contains("[Test::run] first\n"));
        const QString path =
            logger.archiveLog(QStringLiteral("Vantrel"), FileArchiver(), dir.filePath(QStringLiteral("out")));
        // With the logs folder unusable, the archive holds only the local file.
        QCOMPARE(readZip(path).keys(), QList<QString>{QStringLiteral("client-a.local.log")});
    }

    void archiveHoldsEveryClientsLog()
    {
        QTemporaryDir dir;
        const QString logs = dir.filePath(QStringLiteral("logs"));
        Logger first(logs, QStringLiteral("client-a"), ana);
        Logger second(logs, QStringLiteral("client-b"), ana);
        first.event(QStringLiteral("from a"), QStringLiteral("A::run"));
        // A two-line message, to show that archiving copies the continuation lines byte for byte.
        second.event(QStringLiteral("from b\nsecond line"), QStringLiteral("B::run"));
        QVERIFY(second.flush());
        writeFile(logs + QStringLiteral("/client-b.1.log"), "rotated b\n");
        // Both files sit in the logs folder: the rotated file of client-b must be archived, while
        // notes.txt must be left out.
        writeFile(logs + QStringLiteral("/notes.txt"), "not a log");

        // The destination doesn't exist and must be created.
        const QString destination = dir.filePath(QStringLiteral("Downloads/new"));
        first.archiveLogToDownloads(QStringLiteral("Vantrel"), FileArchiver(), destination);

        const QStringList zips = zipsIn(destination);
        QCOMPARE(zips.size(), 1);
        // The archive name is the prefix given, " Logs ", then local date and time with dots in
        // the time, then ".zip".
        QVERIFY2(QRegularExpression(QStringLiteral(R"(^Vantrel Logs \d{4}-\d\d-\d\d \d\d\.\d\d\.\d\d\.zip$)"))
                     .match(zips[0])
                     .hasMatch(),
                 qPrintable(zips[0]));
        const auto entries = readZip(destination + u'/' + zips[0]);
        QCOMPARE(entries.keys(), QList<QString>({QStringLiteral("client-a.log"), QStringLiteral("client-b.1.log"),
                                                 QStringLiteral("client-b.log")}));
        // Each entry must equal the file as it is on disk after archiving, so the archive holds
        // the full content of every log.
        for (auto entry = entries.begin(); entry != entries.end(); ++entry)
            QCOMPARE(entry.value(), readAll(logs + u'/' + entry.key()));
        QVERIFY(entries.value(QStringLiteral("client-b.log")).contains("from b\n  second line\n"));
    }

    void archiveTakesAFreeName()
    {
        QTemporaryDir dir;
        Logger logger(dir.filePath(QStringLiteral("logs")), QStringLiteral("client-a"), ana);
        logger.event(QStringLiteral("hello"), QStringLiteral("Test::run"));

        // Every name the archive could get in the next seconds is taken.
        const QString destination = dir.filePath(QStringLiteral("Downloads"));
        QVERIFY(QDir().mkpath(destination));
        const QDateTime now = QDateTime::currentDateTime();
        QStringList taken;
        // Takes the names for one second before through five seconds after now, so whichever
        // second the archive is stamped with, its plain name is already taken.
        for (int second = -1; second <= 5; ++second) {
            taken.append(QStringLiteral("Vantrel Logs ")
                         + now.addSecs(second).toString(QStringLiteral("yyyy-MM-dd HH.mm.ss"))
                         + QStringLiteral(".zip"));
            writeFile(destination + u'/' + taken.last(), "taken");
        }

        logger.archiveLogToDownloads(QStringLiteral("Vantrel"), FileArchiver(), destination);

        QStringList added = zipsIn(destination);
        for (const QString& name : taken) {
            // removeOne both checks that every taken name is still there and removes it, leaving
            // only the new archive in the list.
            QVERIFY(added.removeOne(name));
            QCOMPARE(readAll(destination + u'/' + name), QByteArray("taken"));
        }
        QCOMPARE(added.size(), 1);
        // A taken name leads to the same stem with " 2" added before ".zip".
        QVERIFY2(added[0].endsWith(QStringLiteral(" 2.zip")), qPrintable(added[0]));
        QVERIFY(readZip(destination + u'/' + added[0]).contains(QStringLiteral("client-a.log")));
    }

    void archivingIntoAnUnwritablePlaceIsLoggedNotThrown()
    {
        QTemporaryDir dir;
        Logger logger(dir.filePath(QStringLiteral("logs")), QStringLiteral("client-a"), ana);
        writeFile(dir.filePath(QStringLiteral("file")), "a file, not a folder");

        // The failure reaches the console as a warning and is also written to the log; the call
        // itself doesn't throw.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Could not archive the logs")));
        logger.archiveLogToDownloads(QStringLiteral("Vantrel"), FileArchiver(),
                                     dir.filePath(QStringLiteral("file/Downloads")));
        QVERIFY(logger.flush());

        const QStringList lines = linesOf(logger.logFilePath());
        QVERIFY(!lines.isEmpty());
        // The failure is the newest entry, at ERROR level, with the method name as its source.
        QVERIFY(lines.last().contains(
            QStringLiteral("ERROR ana@edit-3 [Logger::archiveLogToDownloads] Could not archive the logs")));
    }

    void archiveLogReturnsTheArchiveAndThrowsItsFailure()
    {
        QTemporaryDir dir;
        Logger logger(dir.filePath(QStringLiteral("logs")), QStringLiteral("client-a"), ana);
        logger.event(QStringLiteral("hello"), QStringLiteral("Test::run"));
        const QString destination = dir.filePath(QStringLiteral("Downloads"));
        const QString path = logger.archiveLog(QStringLiteral("Vantrel"), FileArchiver(), destination);
        // The returned path is inside the destination, which was created, and it is the only ZIP
        // there.
        QCOMPARE(QFileInfo(path).absolutePath(), destination);
        QCOMPARE(zipsIn(destination), QStringList{QFileInfo(path).fileName()});
        QVERIFY(readZip(path).value(QStringLiteral("client-a.log")).contains("hello"));

        // An unusable destination is thrown, logged, and leaves nothing; no warning is printed.
        writeFile(dir.filePath(QStringLiteral("file")), "a file, not a folder");
        // Unlike archiveLogToDownloads, a failure here must print no warning at all; it only
        // throws and writes a log entry.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        QVERIFY_THROWS_EXCEPTION(ArchiveError, logger.archiveLog(QStringLiteral("Vantrel"), FileArchiver(),
                                                                 dir.filePath(QStringLiteral("file/Downloads"))));
        QVERIFY(logger.flush());
        QVERIFY(linesOf(logger.logFilePath())
                    .last()
                    .contains(QStringLiteral("ERROR ana@edit-3 [Logger::archiveLog] Could not archive the logs")));

        // A failure of the archiver comes through with its own type, and its reserved name is freed.
        struct FailingArchiver final : Archiving {
            // Throws at once without creating anything, to show that the archiver's own error
            // object and message reach the caller unchanged.
            void archive(const QList<QString>&, const QString&) const override
            {
                throw ArchiveError(QStringLiteral("disk full"));
            }
        };
        try {
            logger.archiveLog(QStringLiteral("Vantrel"), FailingArchiver(), destination);
            QFAIL("the archiver's failure was not thrown");
        } catch (const ArchiveError& error) {
            QCOMPARE(error.localizedDescription(), QStringLiteral("disk full"));
        }
        // The count is taken in the folder that already holds the first archive, so any file left
        // over from the failed attempt would make it 2.
        QCOMPARE(zipsIn(destination).size(), 1);
    }

    // The share stops answering: adding entries returns at once, the newest entries the queue
    // can't hold are dropped and said once, and closing leaves the stuck writer behind.
    void aLogThatDoesNotAnswerHoldsUpNobody()
    {
        QTemporaryDir dir;
        // Shared with the writer's hook, because a writer still stuck after the logger is reset
        // keeps using the Gate once this test's locals are gone.
        auto gate = std::make_shared<Gate>();
        auto logger = std::make_unique<Logger>(dir.path(), QStringLiteral("client-a"), ana);
        // The hook runs on the writer before each write, so a shut gate stalls writing without
        // blocking callers of event().
        logger->setBeforeWriteForTesting([gate] { gate->pass(); });
        const auto add = [&](qsizetype count) {
            // Captures the logger by reference; every future returned here is waited on before the
            // logger is reset.
            return onItsOwn([&logger, count] {
                for (qsizetype i = 0; i < count; ++i)
                    logger->event(QStringLiteral("entry"), QStringLiteral("Test::run"));
            });
        };
        add(1).wait();
        QVERIFY(gate->holds(1));
        const auto added = add(Logger::queueLimit + 5);
        // Recorded rather than checked at once, so the gate is opened and the thread has finished
        // before any failed check could return while it still uses the logger.
        const bool addedInTime = added.wait_for(hangGuard) == std::future_status::ready;
        gate->set(true);
        added.wait();
        QVERIFY(addedInTime);
        QVERIFY(logger->flush());
        const QStringList lines = linesOf(logger->logFilePath());
        // Traced: 1 held entry, plus queueLimit + 5 added, with the 5 newest dropped, gives 1 +
        // queueLimit entries, plus one drop warning, which makes queueLimit + 2 lines.
        QCOMPARE(lines.size(), Logger::queueLimit + 2);
        QVERIFY2(lines.last().contains(QStringLiteral("WARNING ana@edit-3 [Logger] 5 log entries were dropped")),
                 qPrintable(lines.last()));

        gate->set(false);
        add(2).wait();
        // The count is cumulative: one write held earlier plus one held now makes 2.
        QVERIFY(gate->holds(2));
        // Of the 2 entries just added, one is stuck in the held write, which leaves the "(1)"
        // still waiting.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("did not answer in time; .* waiting \\(1\\)")));
        // Reset on its own thread so that, if closing hangs, the test can still open the gate and
        // end.
        const auto closed = onItsOwn([&logger] { logger.reset(); });
        const bool closedInTime = closed.wait_for(hangGuard) == std::future_status::ready;
        // Opened only after closing, so the writer left behind can finish its write and stop
        // holding the gate.
        gate->set(true);
        closed.wait();
        QVERIFY(closedInTime);
    }

    // The same on a real share whose server hangs, where a team bundle's heartbeat logs that it
    // can't be reached: adding an entry and closing the log and the bundle end while it hangs.
    void closingOnAHungShareEndsWhileItHangs()
    {
        // Skips unless everything the share helper needs is present, and reports what is missing.
        if (const QString missing = testing::SshfsShare::missing(); !missing.isEmpty())
            QSKIP(qPrintable(QStringLiteral("no network share can be made here; missing: ") + missing));
        QTemporaryDir dir;
        testing::SshfsShare share(dir.path());
        const QString mount = share.mount(QStringLiteral("computer"));
        QVERIFY2(!mount.isEmpty(), qPrintable(share.error()));
        // Includes the process id, so the client id of one test process differs from another's.
        const QString id = QStringLiteral("HUNG-%1").arg(QCoreApplication::applicationPid());
        auto team = TeamBundle::create(mount + QStringLiteral("/Hung.vantrelteam"),
                                       testing::localFileManager(share.localFolder(QStringLiteral("local"))),
                                       std::make_shared<RecordingWorkspace>(), ClientIdentity{id, ana});
        team->setPollInterval(std::chrono::seconds(2)); // a window's: the heartbeat looks every second
        auto logger = std::make_unique<Logger>(mount + QStringLiteral("/logs"), id, ana);
        logger->event(QStringLiteral("before"), QStringLiteral("Test::run"));
        QVERIFY(logger->flush());

        // Unfreezes the server on any early return, such as a failed check, so the mount isn't
        // left hung.
        const auto thaw = qScopeGuard([&] { share.freezeServer(false); });
        share.freezeServer(true);
        // Polls for up to 30000 ms while processing events, until the team's heartbeat has
        // reported that the share can't be reached.
        QTRY_VERIFY_WITH_TIMEOUT(!team->isReachable(), 30000);
        // Adding an entry and destroying the logger and then the team all run off the test thread,
        // so a hang shows up as a timeout and not as a stuck test.
        const auto closed = onItsOwn([&] {
            logger->event(QStringLiteral("while it hangs"), QStringLiteral("Test::run"));
            logger.reset();
            team.reset();
        });
        const bool closedInTime = closed.wait_for(hangGuard) == std::future_status::ready;
        // Unfreezes whether or not closing finished in time, so the thread can end and the wait
        // below returns.
        share.freezeServer(false);
        closed.wait();
        QVERIFY(closedInTime);
    }

    void failedArchiveLeavesNothingBehind()
    {
        QTemporaryDir dir;
        const QString present = dir.filePath(QStringLiteral("present.log"));
        writeFile(present, QByteArray(100000, 'p'));
        const QString archivePath = dir.filePath(QStringLiteral("out.zip"));
        QVERIFY_THROWS_EXCEPTION(
            ArchiveError, FileArchiver().archive({present, dir.filePath(QStringLiteral("missing.log"))}, archivePath));
        QVERIFY(!QFile::exists(archivePath));

        // Nothing was written yet: a file already at that path is left alone.
        writeFile(archivePath, "earlier");
        // Listing the same file twice must throw ArchiveError, and the check must come before the
        // output is opened, because an existing file there stays unchanged.
        QVERIFY_THROWS_EXCEPTION(ArchiveError, FileArchiver().archive({present, present}, archivePath));
        QCOMPARE(readAll(archivePath), QByteArray("earlier"));
    }
};

// Runs the tests under QCoreApplication without a GUI; the .moc include is needed because the
// Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(LoggerTest)
#include "logger_test.moc"
