// Crash reporting end to end: child processes that crash leave reports, which a later start
// offers, sends as envelopes to a local server, deletes or keeps; and the reading of report files
// that anything may have damaged.

#include "envelope_server.h"
#include "packages/crash_reporting/crash_dsn.h"
#include "packages/crash_reporting/crash_reporting_client.h"
#include "support/child_process.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace vantrel::crash_reporting;
using namespace vantrel::testing;
using Outcome = CrashReportingClient::Outcome;

namespace {

struct Crash {
    int status = 0;
    QString reportPath;
    QByteArray errors;
    QString description;
};

Crash crashChild(const QString& folder, const QString& mode)
{
    ChildProcess child;
    const QString errors = folder.section(QLatin1Char('/'), 0, -2) + QStringLiteral("/child-") + mode + QStringLiteral(".err");
    Crash crash;
    if (!child.start(QStringLiteral(VANTREL_CRASHING_CHILD), {folder, mode}, ChildInput::none(), errors)) {
        crash.description = child.describe();
        return crash;
    }
    crash.reportPath = child.waitFor("prepared ");
    crash.status = child.reap();
    crash.description = child.describe();
    QFile file(errors);
    if (file.open(QIODevice::ReadOnly))
        crash.errors = file.readAll();
    return crash;
}

void write(const QString& path, const QByteArray& content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

const AppIdentity runningApp{QStringLiteral("Vantrel"), QStringLiteral("3.0"), QStringLiteral("80"),
                             QStringLiteral("production")};

// One start of crash reporting over `folder` whose consent question answers with `answers` in
// turn; the outcomes once every pending report was handled.
QList<Outcome> startOnce(const QString& folder, const QString& dsn, QList<bool> answers,
                         QList<CrashReport>* offered = nullptr)
{
    CrashReportingClient client(runningApp, folder);
    QList<Outcome> outcomes;
    QObject::connect(&client, &CrashReportingClient::reportHandled,
                     [&outcomes](const QString&, Outcome outcome) { outcomes << outcome; });
    QSignalSpy done(&client, &CrashReportingClient::pendingReportsHandled);
    bool askedOffThread = false;
    const bool started = client.start([&](CrashReportingOptions& options) {
        options.dsn = dsn;
        options.beforeSend = [&](const CrashReport& report, std::function<void(bool)> send) {
            askedOffThread |= QThread::currentThread() != qApp->thread();
            if (offered)
                offered->append(report);
            send(answers.isEmpty() ? false : answers.takeFirst());
        };
    });
    if (!started)
        return outcomes;
    // Nothing is asked before the event loop runs.
    if (offered && !offered->isEmpty())
        return {};
    if (!done.wait(20000) || askedOffThread)
        return {};
    return outcomes;
}

} // namespace

class CrashReportingTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void dsnParsing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("envelopeUrl"); // empty: not a DSN
        QTest::newRow("hosted") << "https://abc123@o1.ingest.example.com/42"
                                << "https://o1.ingest.example.com/api/42/envelope/";
        QTest::newRow("local, port, spaces") << " http://k@127.0.0.1:9000/7 \n" << "http://127.0.0.1:9000/api/7/envelope/";
        QTest::newRow("path prefix, secret") << "https://k:secret@host/relay/x/42/" << "https://host/relay/x/api/42/envelope/";
        QTest::newRow("empty") << "  " << "";
        QTest::newRow("not a URL") << "abc123 at host" << "";
        QTest::newRow("other scheme") << "ftp://k@host/1" << "";
        QTest::newRow("no key") << "https://host/1" << "";
        QTest::newRow("no project") << "https://k@host/" << "";
        QTest::newRow("project not numeric") << "https://k@host/abc" << "";
        QTest::newRow("key breaking the header") << "https://k%2C%20x@host/1" << "";
        QTest::newRow("query") << "https://k@host/1?x=1" << "";
    }

    void dsnParsing()
    {
        QFETCH(QString, text);
        QFETCH(QString, envelopeUrl);
        QString error;
        const std::optional<CrashDsn> dsn = CrashDsn::parse(text, &error);
        QCOMPARE(dsn.has_value(), !envelopeUrl.isEmpty());
        QCOMPARE(error.isEmpty(), dsn.has_value());
        if (!dsn)
            return;
        QCOMPARE(dsn->envelopeUrl().toString(), envelopeUrl);
        QCOMPARE(dsn->authHeader(QStringLiteral("1.0α")),
                 "Sentry sentry_version=7, sentry_key=" + dsn->publicKey().toUtf8() + ", sentry_client=vantrel/1.0%CE%B1");
    }

    void aCrashLeavesAReport_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("signal");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("frame");  // a function among the frames
        QTest::addColumn<QByteArray>("errors"); // what the handlers before ours still print
        QTest::newRow("fatal signal") << "segv" << SIGSEGV << "SIGSEGV" << "" << "crashBySegmentationFault" << QByteArray();
        QTest::newRow("abort") << "abort" << SIGABRT << "SIGABRT" << "" << "abort" << QByteArray();
        QTest::newRow("terminate") << "terminate" << SIGABRT << "terminate"
                                   << "std::runtime_error: the disk is full\nsecond line \\n" << "throwUncaught()"
                                   << QByteArray("terminate called after throwing an instance of 'std::runtime_error'");
        QTest::newRow("qFatal") << "qfatal" << SIGABRT << "qFatal" << "Invariant broken: 50% of \"frames\""
                                << "abort" << QByteArray("Invariant broken: 50% of \"frames\"");
    }

    void aCrashLeavesAReport()
    {
        QFETCH(QString, mode);
        QFETCH(int, signal);
        QFETCH(QString, type);
        QFETCH(QString, message);
        QFETCH(QString, frame);
        QFETCH(QByteArray, errors);
        QTemporaryDir home;
        const QString folder = home.filePath(QStringLiteral("reports"));
        const Crash crash = crashChild(folder, mode);
        QVERIFY2(WIFSIGNALED(crash.status) && WTERMSIG(crash.status) == signal, qPrintable(crash.description));
        QVERIFY(crash.errors.contains(errors));

        const QList<CrashReport> reports = pendingCrashReports(folder, QString());
        QCOMPARE(reports.size(), 1);
        const CrashReport& report = reports.first();
        QCOMPARE(report.path, crash.reportPath);
        QVERIFY(report.complete);
        QCOMPARE(report.type, type);
        QCOMPARE(report.signal, signal);
        QCOMPARE(report.message, message);
        QCOMPARE(report.eventId.size(), 32);
        QCOMPARE(report.app.version, QStringLiteral("2.5β"));
        QCOMPARE(report.app.environment, QStringLiteral("beta"));
        QCOMPARE(report.osName, QStringLiteral("Linux"));
        QVERIFY(report.time.isValid());
        QCOMPARE(report.faultAddress.has_value(), signal == SIGSEGV);
        QStringList functions;
        for (const CrashFrame& each : report.frames)
            functions << each.function;
        QVERIFY2(!functions.filter(QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(frame))).isEmpty(),
                 qPrintable(functions.join(QLatin1Char(' '))));
    }

    void aCleanExitLeavesNoReport()
    {
        QTemporaryDir home;
        const QString folder = home.filePath(QStringLiteral("reports"));
        QDir().mkpath(folder);
        const QString ended = folder + QStringLiteral("/20200101-000000-2147483000-1.crash");
        const QString running = folder + QStringLiteral("/20200101-000000-%1-1.crash").arg(::getppid());
        write(ended, {});
        write(running, {});
        const Crash exit = crashChild(folder, QStringLiteral("exit"));
        QVERIFY2(WIFEXITED(exit.status) && WEXITSTATUS(exit.status) == 0, qPrintable(exit.description));
        QVERIFY(!QFile::exists(exit.reportPath));

        // The empty file of an ended process goes; that of a running one stays, unreported.
        QVERIFY(pendingCrashReports(folder, QString()).isEmpty());
        QVERIFY(!QFile::exists(ended));
        QVERIFY(QFile::exists(running));
    }

    void damagedFilesAreReadWithinBounds()
    {
        QTemporaryDir home;
        const QString folder = home.path();
        const QByteArray header = "vantrel-crash-report 1\nevent-id: 0123456789abcdef0123456789abcdef\ntype: SIGILL\n";
        write(folder + QStringLiteral("/1-garbage-2147483000-1.crash"), "#!/bin/sh\nrm -rf ~\n");
        write(folder + QStringLiteral("/2-noid-2147483000-1.crash"), "vantrel-crash-report 1\ntype: SIGILL\nend\n");
        // Huge: a long message first, then more frames and bytes than are ever read.
        QByteArray huge = header + "message: " + QByteArray(100000, 'm') + "\ntime: 99999999999999999999.1\n";
        for (int i = 0; i < 10000; ++i)
            huge += "frame: ./x(f+0x1) [0x10]\n";
        write(folder + QStringLiteral("/3-huge-2147483000-1.crash"), huge);
        // A link is never followed, even to a report.
        write(home.filePath(QStringLiteral("elsewhere")), header + "end\n");
        QVERIFY(QFile::link(home.filePath(QStringLiteral("elsewhere")), folder + QStringLiteral("/4-link-1-1.crash")));

        const QList<CrashReport> reports = pendingCrashReports(folder, QString());
        QCOMPARE(reports.size(), 1);
        const CrashReport& report = reports.first();
        QVERIFY(!report.complete);
        QCOMPARE(report.message.size(), 8 * 1024);
        QCOMPARE(report.frames.size(), maxReportFrames);
        QVERIFY(!report.time.isValid());
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::System).size(), 3); // the huge one, the link, its target
    }

    void framesAsBacktraceWritesThem_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("module");
        QTest::addColumn<QString>("function");
        QTest::addColumn<quint64>("address");
        QTest::newRow("exported") << QByteArray("/lib/libc.so.6(abort+0xd3) [0x7f12ab]") << "/lib/libc.so.6" << "abort"
                                  << quint64(0x7f12ab);
        QTest::newRow("mangled") << QByteArray("./app(_ZN7vantrel3runEi+0x5) [0x10]") << "./app" << "vantrel::run(int)"
                                 << quint64(0x10);
        QTest::newRow("offset only") << QByteArray("/opt/my (x) app(+0x1234)[0x55]") << "/opt/my (x) app" << ""
                                     << quint64(0x55);
        QTest::newRow("address only") << QByteArray("[0x42]") << "" << "" << quint64(0x42);
        QTest::newRow("damaged") << QByteArray("app(f+0x1 [zz") << "app(f+0x1 [zz" << "" << quint64(0);
    }

    void framesAsBacktraceWritesThem()
    {
        QFETCH(QByteArray, line);
        const CrashFrame frame = CrashFrame::parse(line);
        QTEST(frame.module, "module");
        QTEST(frame.function, "function");
        QTEST(frame.address, "address");
    }

    void anAcceptedReportIsSentOnce()
    {
        QTemporaryDir home;
        const QString folder = home.filePath(QStringLiteral("reports"));
        const Crash crash = crashChild(folder, QStringLiteral("segv"));
        QVERIFY2(WIFSIGNALED(crash.status), qPrintable(crash.description));
        EnvelopeServer server;
        QVERIFY(server.listen());

        QList<CrashReport> offered;
        QCOMPARE(startOnce(folder, server.dsn(), {true}, &offered), QList<Outcome>{Outcome::sent});
        QCOMPARE(offered.size(), 1);
        QVERIFY(!QFile::exists(crash.reportPath));
        QCOMPARE(server.requests().size(), 1);
        const ReceivedRequest& request = server.requests().first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, QByteArray("/api/42/envelope/"));
        QCOMPARE(request.headers.value("x-sentry-auth"),
                 QByteArray("Sentry sentry_version=7, sentry_key=0123abcd, sentry_client=vantrel/3.0"));
        QCOMPARE(request.headers.value("content-type"), QByteArray("application/x-sentry-envelope"));

        const ParsedEnvelope envelope = parseEnvelope(request.body);
        QVERIFY2(envelope.ok, request.body.constData());
        QCOMPARE(envelope.header.value("event_id").toString(), offered.first().eventId);
        QCOMPARE(envelope.itemHeader.value("type").toString(), QStringLiteral("event"));
        const QJsonObject& event = envelope.event;
        QCOMPARE(event.value("event_id").toString(), offered.first().eventId);
        QCOMPARE(event.value("level").toString(), QStringLiteral("fatal"));
        QCOMPARE(event.value("platform").toString(), QStringLiteral("native"));
        // The release is the one that crashed, not the one sending.
        QCOMPARE(event.value("release").toString(), QStringLiteral("Vantrel@2.5β+77"));
        QCOMPARE(event.value("environment").toString(), QStringLiteral("beta"));
        QCOMPARE(event["contexts"]["os"]["name"].toString(), QStringLiteral("Linux"));
        const QJsonObject exception = event["exception"]["values"][0].toObject();
        QCOMPARE(exception.value("type").toString(), QStringLiteral("SIGSEGV"));
        QCOMPARE(exception.value("value").toString(), QStringLiteral("Segmentation fault"));
        // Outermost frame first: main calls the function that crashed.
        QStringList functions;
        for (const QJsonValue frame : exception["stacktrace"]["frames"].toArray())
            functions << frame["function"].toString();
        const auto main = functions.indexOf(QStringLiteral("main"));
        QVERIFY2(main >= 0 && main < functions.indexOf(QStringLiteral("crashBySegmentationFault()")),
                 qPrintable(functions.join(QLatin1Char(' '))));

        // A later start has nothing left to offer.
        QCOMPARE(startOnce(folder, server.dsn(), {true}), QList<Outcome>{});
        QCOMPARE(server.requests().size(), 1);
    }

    void declinedReportsGoRefusedOnesStay()
    {
        QTemporaryDir home;
        const QString folder = home.filePath(QStringLiteral("reports"));
        const Crash declined = crashChild(folder, QStringLiteral("abort"));
        const Crash refused = crashChild(folder, QStringLiteral("qfatal"));
        QVERIFY(QFile::exists(declined.reportPath) && QFile::exists(refused.reportPath));
        EnvelopeServer server(500);
        QVERIFY(server.listen());

        QList<CrashReport> offered;
        QCOMPARE(startOnce(folder, server.dsn(), {false, true}, &offered), (QList<Outcome>{Outcome::declined, Outcome::kept}));
        QCOMPARE(offered.size(), 2);
        QVERIFY(!QFile::exists(declined.reportPath));
        QVERIFY(QFile::exists(refused.reportPath));
        QCOMPARE(server.requests().size(), 1);
        const ParsedEnvelope first = parseEnvelope(server.requests().first().body);
        QCOMPARE(first.event["exception"]["values"][0]["type"].toString(), QStringLiteral("qFatal"));

        // A server that cannot be reached keeps it too.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const QString unreachable = QStringLiteral("http://k@127.0.0.1:%1/42").arg(closed.serverPort());
        closed.close();
        QCOMPARE(startOnce(folder, unreachable, {true}), QList<Outcome>{Outcome::kept});
        QVERIFY(QFile::exists(refused.reportPath));

        // An answer that never ends is cut off after a little of it; it was a refusal, so the report
        // stays.
        server.setEndlessAnswer(true);
        QCOMPARE(startOnce(folder, server.dsn(), {true}), QList<Outcome>{Outcome::kept});
        // The client ends the transfer itself (the time limit would not: the answer never stalls).
        // How much loopback carries before the abort lands depends on the machine's load, so the
        // end of the connection is what tells.
        QTRY_COMPARE(server.closedConnections(), 2);
        QVERIFY(QFile::exists(refused.reportPath));
        server.setEndlessAnswer(false);

        // Once accepted it goes, with the event id of every earlier try.
        server.setStatus(202);
        QCOMPARE(startOnce(folder, server.dsn(), {true}), QList<Outcome>{Outcome::sent});
        QVERIFY(!QFile::exists(refused.reportPath));
        QCOMPARE(server.requests().size(), 3);
        QCOMPARE(parseEnvelope(server.requests().last().body).event.value("event_id"), first.event.value("event_id"));
    }
};

QTEST_GUILESS_MAIN(CrashReportingTest)
#include "crash_reporting_test.moc"
