/*
 * Tests URLHandler by building it from a Recorder whose six closures append text to one list, so
 * each case compares the exact calls, in order, that a string or QUrl produced. The grammar rows
 * cover the own scheme's commands (quit, restart, update, select), file URLs and plain paths to
 * team bundles, and inputs that make no call at all. Further tests feed parsed QUrl values, run a
 * handler whose closures are all empty, check how urlFromArgument turns command-line arguments
 * into URL strings against a given folder, and check that the packaging files name the scheme,
 * content type and extension the program uses.
 */
#include "app/url_handler.h"

#include "engine/bundle/team_bundle.h"
#include "packages/components/app_info.h"

#include <QFile>
#include <QTest>

using namespace vantrel;

namespace {

// Fixed id texts in UUID form; the select rows join them into paths and expect the same texts back
// in the recorded call.
const QString collectionId = QStringLiteral("0F5C3E0A-9B1D-4C2E-8F7A-1D2B3C4D5E6F");
const QString documentId = QStringLiteral("A1B2C3D4-E5F6-4789-9ABC-DEF012345678");
const QString eventId = QStringLiteral("11111111-2222-4333-8444-555555555555");

// Every closure call of a handler, in order: "quit", "open <url>", "select <c>|<d>|<e>", "log <line>".
struct Recorder {
    // Appended in the order the handler invokes its closures, so a command and its log line must
    // arrive in that order.
    QStringList calls;

    // The closures go to the constructor in the order update, open, select, quit, restart, log;
    // each captures `this`, so the handler may only be used while this Recorder lives.
    URLHandler handler()
    {
        // Makes a closure that records a fixed word, used for the three commands that take no
        // argument.
        const auto record = [this](QString call) { return [this, call] { calls.append(call); }; };
        return URLHandler(
            record(QStringLiteral("update")),
            [this](const QUrl& url) { calls.append(QStringLiteral("open ") + url.toString(QUrl::FullyEncoded)); },
            [this](std::optional<ItemSelection> selection) {
                // An absent document or event records as empty text, so a selection of only a
                // collection records as "select <c>||".
                const auto text = [](const auto& id) { return id ? id->toString() : QString(); };
                // An empty optional records as "select nothing", which is what a link naming no
                // collection produces.
                calls.append(selection ? QStringLiteral("select %1|%2|%3")
                                             .arg(selection->collection.toString(), text(selection->document),
                                                  text(selection->event))
                                       : QStringLiteral("select nothing"));
            },
            record(QStringLiteral("quit")), record(QStringLiteral("restart")),
            [this](const QString& line) { calls.append(QStringLiteral("log ") + line); });
    }
};

QString opened(const QString& path)
{
    return QStringLiteral("open ") + QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}

} // namespace

class URLHandlerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void grammar_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QStringList>("calls");
        // An empty list means the handler must make no call at all, not even a log line.
        const QStringList none;
        // The command closure is expected before its log line.
        const QStringList quit{QStringLiteral("quit"), QStringLiteral("log Quit called")};
        const QStringList update{QStringLiteral("update"), QStringLiteral("log Check for updated called")};
        // The log line carries the path as written after the host, invalid parts included.
        const auto select = [](const QString& ids, const QString& path) {
            return QStringList{QStringLiteral("select ") + ids, QStringLiteral("log Select item called: ") + path};
        };

        QTest::newRow("quit") << "vantrel://quit" << quit;
        QTest::newRow("restart") << "vantrel://restart" << QStringList{"restart", "log Restart called"};
        QTest::newRow("update with path, query and fragment") << "vantrel://update/now?x=1#y" << update;
        // The scheme matches whatever its case, while the host must be lowercase and is not
        // percent-decoded, as the next two rows show.
        QTest::newRow("scheme in capitals") << "VANTREL://update" << update;
        QTest::newRow("host in capitals") << "vantrel://QUIT" << none;
        QTest::newRow("host percent-encoded") << "vantrel://%71uit" << none;
        QTest::newRow("unknown host") << "vantrel://open/x" << none;
        // With no "//" there is no host, and "quit" in the path is not read as a command.
        QTest::newRow("no host, path only") << "vantrel:quit" << none;
        QTest::newRow("unparsable") << "vantrel://qu!t" << none;
        QTest::newRow("empty") << "" << none;

        QTest::newRow("select a collection")
            << "vantrel://select/" + collectionId << select(collectionId + "||", "/" + collectionId);
        // Query and fragment are dropped from both the selection and the logged path.
        QTest::newRow("select an event, query ignored")
            << "vantrel://select/" + collectionId + "/" + documentId + "/" + eventId + "?focus=1#x"
            << select(collectionId + "|" + documentId + "|" + eventId,
                      "/" + collectionId + "/" + documentId + "/" + eventId);
        // A bad second part keeps the collection and leaves document and event empty, while the
        // log still shows the whole path.
        QTest::newRow("select, bad document part") << "vantrel://select/" + collectionId + "/garbage"
                                                   << select(collectionId + "||", "/" + collectionId + "/garbage");
        // A link that names nothing clears the selection.
        QTest::newRow("select, first part not an id")
            << "vantrel://select/not-a-uuid/" + collectionId
            << select(QStringLiteral("nothing"), "/not-a-uuid/" + collectionId);
        // Without a path the selection is cleared and the log line ends with an empty path.
        QTest::newRow("select, no path") << "vantrel://select" << select(QStringLiteral("nothing"), QString());

        // A file URL opens only its local path: host, query, fragment and a trailing slash are
        // dropped, and percent escapes are decoded before opening.
        QTest::newRow("file URL") << "file:///tmp/t/Team.vantrelteam" << QStringList{opened("/tmp/t/Team.vantrelteam")};
        QTest::newRow("file URL on localhost, trailing slash")
            << "file://localhost/tmp/t/Team.vantrelteam/" << QStringList{opened("/tmp/t/Team.vantrelteam")};
        QTest::newRow("file URL, query and fragment dropped")
            << "file:///tmp/t/Team.vantrelteam?a=b#c" << QStringList{opened("/tmp/t/Team.vantrelteam")};
        QTest::newRow("file URL, encoded name")
            << "file:///tmp/t/Our%20%23team%25.vantrelteam" << QStringList{opened("/tmp/t/Our #team%.vantrelteam")};
        QTest::newRow("file URL with a host") << "file://server/share/Team.vantrelteam"
                                              << QStringList{opened("/share/Team.vantrelteam")};
        // A host that names a command is ignored when the path ends in the bundle extension;
        // otherwise the next row shows it is run as the command.
        QTest::newRow("file URL whose host is a command, bundle")
            << "file://quit/srv/Alpha%20Team.vantrelteam" << QStringList{opened("/srv/Alpha Team.vantrelteam")};
        QTest::newRow("file URL whose host is a command") << "file://quit/share/notes.txt" << quit;
        // The extension must match in lowercase, and a path below a bundle opens nothing.
        QTest::newRow("file URL, extension in capitals") << "file:///tmp/t/Team.VANTRELTEAM" << none;
        QTest::newRow("file URL inside a bundle") << "file:///tmp/t/Team.vantrelteam/journal" << none;
        QTest::newRow("plain absolute path")
            << "/tmp/t/Team.vantrelteam" << QStringList{opened("/tmp/t/Team.vantrelteam")};
        // A relative path is resolved against the process's current folder with ".." collapsed.
        QTest::newRow("plain relative path")
            << "t/../Team.vantrelteam" << QStringList{opened(QDir::current().absoluteFilePath("Team.vantrelteam"))};
        // Any scheme whose path ends in the extension opens just that path, so even a "quit"
        // command URL opens "/Team.vantrelteam" instead.
        QTest::newRow("web address with the extension")
            << "https://example.com/Team.vantrelteam" << QStringList{opened("/Team.vantrelteam")};
        QTest::newRow("command URL with the extension")
            << "vantrel://quit/Team.vantrelteam" << QStringList{opened("/Team.vantrelteam")};
    }

    void grammar()
    {
        QFETCH(QString, url);
        QFETCH(QStringList, calls);
        // A fresh Recorder for each row keeps calls from earlier rows out of the comparison.
        Recorder recorder;
        recorder.handler().handle(url);
        QCOMPARE(recorder.calls, calls);
    }

    void parsedURLs()
    {
        Recorder recorder;
        const URLHandler handler = recorder.handler();
        handler.handle(QUrl::fromLocalFile(QStringLiteral("/tmp/a b/Team.vantrelteam")));
        handler.handle(QUrl(QStringLiteral("vantrel://restart")));
        // An empty QUrl records nothing, so only the first two inputs appear.
        handler.handle(QUrl());
        QCOMPARE(recorder.calls, QStringList({opened("/tmp/a b/Team.vantrelteam"), "restart", "log Restart called"}));
    }

    void emptyClosuresAreSkipped()
    {
        // No checks follow: the test passes when a command, a selection and a path handled with
        // all six closures empty do not end the process.
        const URLHandler handler({}, {}, {}, {}, {}, {});
        handler.handle(QStringLiteral("vantrel://quit"));
        handler.handle(QStringLiteral("vantrel://select/") + collectionId);
        handler.handle(QStringLiteral("/tmp/Team.vantrelteam"));
    }

    void argumentToURL_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("url");
        // The folder is fixed at "/home/ed" by argumentToURL below; own-scheme and file URLs pass
        // through unchanged, case included.
        QTest::newRow("own scheme") << "vantrel://select/" + collectionId << "vantrel://select/" + collectionId;
        QTest::newRow("own scheme, kept as written") << "VANTREL://QUIT"
                                                     << "VANTREL://QUIT";
        QTest::newRow("file URL") << "file:///srv/Team.vantrelteam"
                                  << "file:///srv/Team.vantrelteam";
        QTest::newRow("absolute path") << "/srv/Team.vantrelteam"
                                       << "file:///srv/Team.vantrelteam";
        QTest::newRow("relative path") << "teams/../Team.vantrelteam"
                                       << "file:///home/ed/Team.vantrelteam";
        // Reserved characters are escaped: space %20, '#' %23, '%' %25, '?' %3F.
        QTest::newRow("characters URLs reserve") << "Our #1 100%?.vantrelteam"
                                                 << "file:///home/ed/Our%20%231%20100%25%3F.vantrelteam";
        // Another scheme is taken as a relative path, and its "//" collapses to one slash.
        QTest::newRow("other scheme is a path") << "https://example.com/x"
                                                << "file:///home/ed/https:/example.com/x";
        QTest::newRow("empty") << ""
                               << "";
    }

    void argumentToURL()
    {
        QFETCH(QString, argument);
        QFETCH(QString, url);
        // The second argument is the own scheme, the third the folder relative paths resolve
        // against.
        QCOMPARE(URLHandler::urlFromArgument(argument, QStringLiteral("vantrel"), QStringLiteral("/home/ed")), url);
    }

    // The desktop entry and the type declaration name what the program and the engine use.
    void packagingMatchesTheProgram()
    {
        QFile entryFile(QStringLiteral(VANTREL_SOURCE_DIR "/packaging/vantrel.desktop"));
        QFile typesFile(QStringLiteral(VANTREL_SOURCE_DIR "/packaging/vantrel-team.xml"));
        QVERIFY(entryFile.open(QIODevice::ReadOnly) && typesFile.open(QIODevice::ReadOnly));
        // Split into lines so contains must match a whole line of the desktop entry exactly.
        const QStringList entry = QString::fromUtf8(entryFile.readAll()).split(u'\n');
        const QString types = QString::fromUtf8(typesFile.readAll());

        // The test fails if the application information declares no URL scheme.
        const auto scheme = AppInfo::fromInformation(AppInfo::applicationInformation())->urlScheme();
        QVERIFY(scheme);
        // "%u" is the desktop entry field code for a single URL argument.
        QVERIFY(entry.contains(QStringLiteral("Exec=vantrel %u")));
        // The scheme handler and the content type must appear in this order, each ending with ';'.
        QVERIFY(
            entry.contains(QStringLiteral("MimeType=x-scheme-handler/%1;%2;").arg(*scheme, TeamBundle::contentType)));
        QVERIFY(types.contains(QStringLiteral("<mime-type type=\"%1\">").arg(TeamBundle::contentType)));
        QVERIFY(types.contains(QStringLiteral("<glob pattern=\"*.%1\"").arg(TeamBundle::fileExtension)));
    }
};

QTEST_MAIN(URLHandlerTest)
#include "url_handler_test.moc"
