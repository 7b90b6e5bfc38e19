// A teammate can write any record into a team bundle. Names, extensions, event folders and the
// bundle's own id are data: whatever they hold, nothing is written outside the folder the user
// chose (an export, a copy) or the client's own folders (working copies).

#include "engine/documents/file_names.h"
#include "engine/engine_errors.h"
#include "engine/versioning/versioning_service.h"
#include "support/engine_test_support.h"
#include "support/service_steps.h"
#include "support/sync_wait.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace vantrel;
using namespace vantrel::testing;

namespace {

Service open(const std::shared_ptr<TeamBundle>& team, VersioningServiceType type, const IdFor<VersionBundle>& id)
{
    return syncWait(
        VersioningService::open(type, id, std::nullopt, std::nullopt, team, nullptr, nullptr, defaultS3Factory()));
}

QJsonObject versionOf(const std::shared_ptr<TeamBundle>& team, const Service& like)
{
    return QJsonObject{
        {QStringLiteral("version"), IdFor<Versions>::make().toString()},
        {QStringLiteral("manifest"), team->snapshot()->find(like->id())->currentVersion()->manifest.toHex()},
        {QStringLiteral("message"), QString()},
        {QStringLiteral("origin"), QStringLiteral("imported")}};
}

// Every path below `root` whose name contains `marker`.
QStringList pathsNamed(const QString& root, const QString& marker)
{
    QStringList found;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (QFileInfo(path).fileName().contains(marker))
            found << path;
    }
    return found;
}

} // namespace

class CraftedBundleTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Extensions and file names built from crafted input must come out as one plain name with no
    // path separator, no newline and no leading dot.
    void namesAndExtensionsAreOnePlainName()
    {
        QCOMPARE(safeExtension(QStringLiteral("kdenlive")), QStringLiteral("kdenlive"));
        // A leading dot is stripped, so ".txt" and "txt" give the same extension.
        QCOMPARE(safeExtension(QStringLiteral(".txt")), QStringLiteral("txt"));
        // The hostile extensions cover an absolute climb, a bare "..", a slash, a newline,
        // backslashes and a 500-character run that would exceed a file-name length limit.
        for (const QString& hostile :
             {QStringLiteral("/../../.local/bin/ls"), QStringLiteral(".."), QStringLiteral("a/b"),
              QStringLiteral("x\ny"), QStringLiteral("\\..\\x"), QString(500, u'e')}) {
            // The base name "../Cut" is hostile too, so both halves of the name are cleaned at
            // once.
            const QString name = uniqueFileName(QString(), QStringLiteral("../Cut"), hostile);
            QVERIFY2(!name.contains(u'/') && !name.contains(u'\n') && !name.startsWith(u'.'), qPrintable(name));
            // 255 bytes is a common per-name limit on file systems, so the joined name must stay
            // below it.
            QVERIFY(name.toUtf8().size() < 255);
        }
        // An extension of ".." yields no extension at all rather than a trailing dot.
        QCOMPARE(uniqueFileName(QString(), QStringLiteral("Cut"), QStringLiteral("..")), QStringLiteral("Cut"));
        QCOMPARE(safeFileName(QStringLiteral("  ")), QStringLiteral("Untitled"));
        // 150 copies of é take 300 bytes in UTF-8, so the name must be shortened to at most 200
        // bytes.
        QVERIFY(safeFileName(QString(150, QChar(0x00e9))).toUtf8().size() <= 200);
        // Names that differ only in case are one name: a file system that ignores case has one file.
        QSet<QString> taken{QStringLiteral("cut.txt")};
        // "Cut.TXT" lower-cases to the taken "cut.txt", so " 2" is appended while the given case
        // is kept.
        QCOMPARE(uniqueFileName(QString(), QStringLiteral("Cut"), QStringLiteral("TXT"), &taken),
                 QStringLiteral("Cut 2.TXT"));
        // The new name is recorded in lower case, so a later call also sees it as taken.
        QVERIFY(taken.contains(QStringLiteral("cut 2.txt")));
    }

    // A team.json whose id is not a real id must stop the client from opening, whatever folder the
    // id would name.
    void aTeamIdThatIsNotAnIdIsRefused()
    {
        TeamFixture fixture;
        const QString marker = fixture.root() + QStringLiteral("/team.json");
        for (const char* id : {"../../../home/victim", "/tmp/elsewhere", "", "00000000-0000-0000-0000-000000000000"}) {
            // The old marker is removed first so each round reads only the crafted file.
            QFile::remove(marker);
            writeFile(marker, QJsonDocument(QJsonObject{{QStringLiteral("format"), TeamBundle::currentFormat},
                                                        {QStringLiteral("id"), QString::fromLatin1(id)}})
                                  .toJson());
            try {
                // Each attempt opens a different client, named from a hash of the id, so no local
                // folder left by an earlier round is reused.
                fixture.client(QString::fromLatin1(id).isEmpty()
                                   ? QStringLiteral("empty")
                                   : QStringLiteral("c%1").arg(qHash(QString::fromLatin1(id))));
                // Reaching this line means the bundle opened, so the test fails and names the id.
                QFAIL(id);
            } catch (const TeamBundleError& error) {
                // The refusal must be reported as an unreadable bundle, not as any other kind of
                // error.
                QCOMPARE(error.kind(), TeamBundleError::Case::unreadable);
            }
        }
    }

    // A document whose recorded extension climbs out of the folder, and events whose recorded
    // folders do, or that meet a link the library package holds.
    void recordedPathsNeverLeaveTheDestination()
    {
        TeamFixture fixture;
        const auto ana = fixture.client(QStringLiteral("ana"));
        const QString outside = fixture.scratch(QStringLiteral("outside"));
        // The library holds settings, one real event and a symlink event pointing at `outside`,
        // which must stay empty.
        const QString library = fixture.scratch(QStringLiteral("src")) + QStringLiteral("/Feature.videolibrary");
        writeFile(library + QStringLiteral("/Settings.plist"), "library settings");
        writeFile(library + QStringLiteral("/Cut.videoevent/Edit.fcp"), "cut");
        QVERIFY(QFile::link(outside, library + QStringLiteral("/Link.videoevent")));
        const auto feature = importInto(ana, library);
        // The first child of the imported library supplies an event whose stored contents the
        // crafted records reuse.
        const auto cutId = ana->snapshot()->find(feature->id())->children.first();
        const auto cut = open(ana, VersioningServiceType::event, cutId);

        // What a hostile teammate writes: three events and a document, each with a path in it.
        const QString escape = QStringLiteral("../../../../../../escaped");
        std::vector<JournalChange> changes;
        const QList<std::pair<QString, QString>> events{
            {QStringLiteral("Link"), QStringLiteral("Link.videoevent")},
            {QStringLiteral("escaped"), escape + QStringLiteral(".videoevent")},
            {QStringLiteral("Abs"), outside + QStringLiteral("/abs.videoevent")}};
        // Each crafted event gets a create record, a version reusing the cut event's manifest, and
        // a nest record under the library.
        for (const auto& [name, folder] : events) {
            const auto id = IdFor<VersionBundle>::make();
            changes.push_back({id,
                               RecordKind::create,
                               {{QStringLiteral("type"), DocumentType::event().toJson()},
                                {QStringLiteral("name"), name},
                                {QStringLiteral("extension"), QStringLiteral("videoevent")},
                                {QStringLiteral("folder"), folder}}});
            changes.push_back({id, RecordKind::version, versionOf(ana, cut)});
            changes.push_back({feature->id(), RecordKind::nest, {{QStringLiteral("child"), id.toString()}}});
        }
        const auto document = IdFor<VersionBundle>::make();
        const QString source = fixture.scratch(QStringLiteral("doc")) + QStringLiteral("/Notes.txt");
        writeFile(source, "notes");
        const auto notes = importInto(ana, source);
        // The crafted document is named ".." and has the escape path as its extension, so both its
        // name and its extension try to climb out.
        changes.push_back({document,
                           RecordKind::create,
                           {{QStringLiteral("type"), DocumentType::textDocument().toJson()},
                            {QStringLiteral("name"), QStringLiteral("..")},
                            {QStringLiteral("extension"), escape}}});
        changes.push_back({document, RecordKind::version, versionOf(ana, notes)});
        // All the crafted records go into one commit, as a teammate's journal would deliver them.
        ana->commit(changes);

        const auto crafted = open(ana, VersioningServiceType::document, document);
        const QString exports = fixture.scratch(QStringLiteral("exports"));
        // The export must land directly in the chosen folder and not in a parent it climbed to.
        const QString exportedNotes = syncWait(crafted->exportVersion(std::nullopt, exports, defaultS3Factory()));
        QCOMPARE(QFileInfo(exportedNotes).path(), exports);
        // A working copy must stay inside this client's own working folder.
        const QString workingCopy = syncWait(crafted->checkOut({}, {.autoSave = false}, defaultS3Factory()));
        QVERIFY(workingCopy.startsWith(ana->localFolder(QStringLiteral("working")) + QLatin1Char('/')));
        QVERIFY(!QFileInfo(workingCopy).fileName().contains(u'/'));

        // An export, a built copy and a check-out of the library with all of its children each
        // write the crafted event folders.
        const QString exportedLibrary = syncWait(feature->exportVersion(std::nullopt, exports, defaultS3Factory()));
        syncWait(feature->buildCopy(std::nullopt, std::nullopt, defaultS3Factory()));
        syncWait(
            feature->checkOut(ana->snapshot()->find(feature->id())->children, {.autoSave = false}, defaultS3Factory()));

        // Nothing may be written through the link into `outside`, even with hidden and system
        // entries counted.
        QVERIFY(
            QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty());
        // The imported link stays a link, so the crafted event named "Link" is renamed "Link 2"
        // and holds the cut event's Edit.fcp.
        QVERIFY(QFileInfo(exportedLibrary + QStringLiteral("/Link.videoevent")).isSymLink());
        QCOMPARE(describeTree(exportedLibrary + QStringLiteral("/Link 2.videoevent")).value(QStringLiteral("Edit.fcp")),
                 "cut");
        // The climbing and absolute folders are reduced to plain names inside the export.
        QVERIFY(QFileInfo::exists(exportedLibrary + QStringLiteral("/escaped.videoevent/Edit.fcp")));
        QVERIFY(QFileInfo::exists(exportedLibrary + QStringLiteral("/Abs.videoevent/Edit.fcp")));
        // Nothing named after the escapes exists anywhere but inside the destinations.
        const QString everything = QFileInfo(fixture.root()).path();
        for (const QString& path : pathsNamed(everything, QStringLiteral("escaped"))) {
            // Every path named after the escape must lie inside the export folder, the client's
            // working or copies folders, or the team folder itself.
            QVERIFY2(path.startsWith(exports + QLatin1Char('/'))
                         || path.startsWith(ana->localFolder(QStringLiteral("working")))
                         || path.startsWith(ana->localFolder(QStringLiteral("copies")))
                         || path.startsWith(fixture.root()),
                     qPrintable(path));
        }
        // The escape target must not exist one level or two levels above the team folder.
        QVERIFY(!QFileInfo::exists(everything + QStringLiteral("/escaped.videoevent")));
        QVERIFY(!QFileInfo::exists(QFileInfo(everything).path() + QStringLiteral("/escaped.videoevent")));
    }
};

QTEST_GUILESS_MAIN(CraftedBundleTest)
#include "crafted_bundle_test.moc"
