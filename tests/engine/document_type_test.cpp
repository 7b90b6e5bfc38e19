/*
 * Tests for DocumentType, DocumentApplication, ApplicationLocator, readWriterVersion and
 * fileKindOf. Each slot builds its own values through the small helpers below. The locator and
 * writer-version tests write real files into a QTemporaryDir, so nothing is shared between slots.
 * everyCase() lists one value of each case in case order, and the order, hashing, JSON and nesting
 * tests all build on it. application() builds Kdenlive records whose writer and installed versions
 * are the only parts that vary, so the version tests compare just those two strings.
 */
#include "desktop/application_locator.h"
#include "desktop/system_services.h"
#include "engine/documents/document_application.h"
#include "engine/documents/document_type.h"
#include "foundation/json_coding.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <limits>
#include <unordered_set>

using namespace vantrel;

namespace {

// Only groupName varies between calls, so storyboard("Boards") and storyboard(nullopt) differ in
// nothing else; valuesHashAndCompareByPayload relies on that to show that the group name takes
// part in equality.
DocumentType::Custom storyboard(std::optional<QString> groupName)
{
    return {QStringLiteral("team.storyboard"),
            QStringLiteral("Storyboard"),
            {QStringLiteral("sbd")},
            true,
            std::move(groupName)};
}

// One of every case, in case order.
QList<DocumentType> everyCase()
{
    // The 14 values must stay in the order of DocumentType::Case, because
    // casesKeepTheirOrderAndExtensionsMapBack checks kind() against the list index. The first two
    // carry payloads (an extension, a custom definition) and are skipped where identifiers and
    // extensions are checked.
    return {DocumentType::unknown(QStringLiteral("mp4")),
            DocumentType::custom(storyboard(QStringLiteral("Boards"))),
            DocumentType::collection(),
            DocumentType::library(),
            DocumentType::event(),
            DocumentType::kdenliveProject(),
            DocumentType::subtitles(),
            DocumentType::textDocument(),
            DocumentType::pdfDocument(),
            DocumentType::blenderProject(),
            DocumentType::ardourSession(),
            DocumentType::resolveArchive(),
            DocumentType::kritaBundle(),
            DocumentType::kdenliveTitle()};
}

// Parent folders are made first so that nested paths such as subs/editor.desktop can be written. A
// failed open trips QVERIFY, which marks the test failed but only returns from this helper, so the
// calling slot goes on.
void writeFile(const QString& path, const QByteArray& contents)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(contents);
}

// Besides the [Desktop Entry] group, the text has a leading comment and a trailing [Desktop Action
// new] group with its own Name=Ignored. A parser that read keys outside the main group would
// report "Ignored". For example, desktopEntry("Blender", "application/x-blender;") gives
// Exec=blender %F.
QByteArray desktopEntry(const QByteArray& name, const QByteArray& mimeTypes, const QByteArray& extra = {})
{
    return "# comment\n[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + name.toLower()
           + " %F\nMimeType=" + mimeTypes + "\n" + extra + "\n[Desktop Action new]\nName=Ignored\n";
}

// Starts from the empty Kdenlive record and sets only the versions. When installed is false,
// installedVersion is dropped and the installed field stays unset, which the version tests use to
// tell "not installed" apart from "installed, version unknown".
DocumentApplication application(std::optional<QString> writer, std::optional<QString> installedVersion,
                                bool installed = true)
{
    DocumentApplication app = DocumentApplication::empty(DocumentType::kdenliveProject());
    app.writerVersion = std::move(writer);
    if (installed)
        app.installed = InstalledApplication{QStringLiteral("Kdenlive"), std::move(installedVersion),
                                             QStringLiteral("org.kde.kdenlive.desktop")};
    return app;
}

} // namespace

class DocumentTypeTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Besides the order, each payload-free case needs a non-empty description, short description,
    // plural short description and icon name. Its extensions must be lowercase, claimed by no
    // other case, and map back to the same case through fromFileExtension.
    void casesKeepTheirOrderAndExtensionsMapBack()
    {
        const QList<DocumentType> types = everyCase();
        for (int index = 0; index < types.size(); ++index)
            QCOMPARE(int(types[index].kind()), index);

        QSet<QString> identifiers;
        QSet<QString> extensions;
        // mid(2) skips unknown and custom, whose extensions and identifiers come from their
        // payloads.
        for (const DocumentType& type : types.mid(2)) {
            identifiers.insert(type.identifier());
            QVERIFY(!type.description().isEmpty() && !type.shortDescription().isEmpty());
            QVERIFY(!type.multipliedShortDescription().isEmpty() && !type.iconName().isEmpty());
            for (const QString& extension : type.fileExtensions()) {
                QCOMPARE(extension, extension.toLower());
                QVERIFY2(!extensions.contains(extension), qPrintable(extension));
                extensions.insert(extension);
                QCOMPARE(DocumentType::fromFileExtension(extension), type);
            }
        }
        // 14 cases minus the 2 skipped leaves 12, so an equal count means no two cases share an
        // identifier.
        QCOMPARE(identifiers.size(), types.size() - 2);
        QVERIFY(DocumentType::collection().fileExtensions().isEmpty());
        QVERIFY(DocumentType::library().isPackage() && DocumentType::event().isPackage());
        QVERIFY(DocumentType::resolveArchive().isPackage() && !DocumentType::kdenliveProject().isPackage());
        QCOMPARE(DocumentType::library().preferredExtension(), QStringLiteral("videolibrary"));
        QVERIFY(DocumentType::collection().isCollection() && DocumentType::library().isLibrary()
                && DocumentType::event().isEvent() && !DocumentType::library().isEvent());
    }

    // forPath takes the last extension of the last path component: a trailing slash is ignored,
    // "scene.tar.blend" is a Blender project, and the dot in the folder "v1.2" does not give
    // README an extension.
    void extensionLookupIgnoresCaseAndKeepsUnknownOnes()
    {
        QCOMPARE(DocumentType::fromFileExtension(QStringLiteral("KdenLive")), DocumentType::kdenliveProject());
        QCOMPARE(DocumentType::fromFileExtension(QStringLiteral("SRT")), DocumentType::subtitles());
        QCOMPARE(DocumentType::forPath(QStringLiteral("/share/Cut.final/Trip.VideoLibrary/")), DocumentType::library());
        QCOMPARE(DocumentType::forPath(QStringLiteral("/share/scene.tar.blend")), DocumentType::blenderProject());

        // An unknown extension is kept lowercased, so "MP4" compares equal to unknown("mp4").
        const DocumentType clip = DocumentType::fromFileExtension(QStringLiteral("MP4"));
        QCOMPARE(clip.kind(), DocumentType::Case::unknown);
        QCOMPARE(clip.unknownExtension(), QStringLiteral("mp4"));
        QCOMPARE(clip, DocumentType::unknown(QStringLiteral("mp4")));
        QCOMPARE(DocumentType::forPath(QStringLiteral("/share/v1.2/README")), DocumentType::unknown(QString()));
        // An empty extension yields a default-constructed DocumentType, not a Blender or other
        // guess.
        QCOMPARE(DocumentType::fromFileExtension(QString()), DocumentType());
        // Types defined by the team are never guessed from an extension.
        QCOMPARE(DocumentType::fromFileExtension(QStringLiteral("sbd")).kind(), DocumentType::Case::unknown);
    }

    // Equality and hashing take in the payload: two custom values differing only in group name are
    // unequal, and the custom type gets the generic package icon.
    void valuesHashAndCompareByPayload()
    {
        const DocumentType boards = DocumentType::custom(storyboard(QStringLiteral("Boards")));
        QVERIFY(boards != DocumentType::custom(storyboard(std::nullopt)));
        QCOMPARE(boards.identifier(), QStringLiteral("team.storyboard"));
        QCOMPARE(boards.iconName(), QStringLiteral("package-x-generic"));

        const QList<DocumentType> types = everyCase();
        QSet<DocumentType> set(types.begin(), types.end());
        set.insert(DocumentType::unknown(QStringLiteral("MP4")));
        // Still 14 after the insert: unknown("MP4") equals the unknown("mp4") already in
        // everyCase, so QSet's hash and equality agree on the lowercased extension.
        QCOMPARE(set.size(), 14);
        std::unordered_set<DocumentType> standard{DocumentType::library(), DocumentType::library(),
                                                  DocumentType::event()};
        // The std::unordered_set shows that a std::hash for DocumentType exists too; the duplicate
        // library collapses, leaving 2.
        QCOMPARE(standard.size(), size_t(2));
    }

    // The round trip also covers a custom type without a group name and an unknown type with an
    // empty extension, the payload edge cases everyCase leaves out.
    void everyCaseSurvivesJson()
    {
        QList<DocumentType> types = everyCase();
        types << DocumentType::custom(storyboard(std::nullopt)) << DocumentType::unknown(QString());
        for (const DocumentType& type : types)
            QCOMPARE(decodeJson<DocumentType>(encodeJson(type)), type);
        // A case without a payload encodes as an object holding just "type"; unknown adds
        // "extension".
        QCOMPARE(DocumentType::library().toJson(), QJsonValue(QJsonObject{{"type", "library"}}));
        QCOMPARE(DocumentType::unknown(QStringLiteral("mp4")).toJson(),
                 QJsonValue(QJsonObject{{"type", "unknown"}, {"extension", "mp4"}}));
        QCOMPARE(DocumentType::custom(storyboard(std::nullopt)).toJson()[QLatin1String("type")],
                 QJsonValue(QStringLiteral("custom")));
    }

    // An unrecognised type name decodes to unknown with an empty extension, and its extra keys
    // such as "layers" are ignored rather than failing.
    void futureIdentifiersReadAsUnknownAndMalformedDataFails()
    {
        QCOMPARE(decodeJson<DocumentType>(R"({"type":"holographicScene","layers":3})"),
                 DocumentType::unknown(QString()));

        // These fail in turn for a non-object, an object without "type", a non-string type,
        // unknown without "extension", and a custom type with a string fileExtensions, no name, a
        // non-string extension, a string isPackage or a numeric groupName. A bare
        // {"type":"unknown"} fails even though unknown(QString()) round-trips above.
        for (const QByteArray& text : QList<QByteArray>{
                 "\"library\"",
                 "[]",
                 "{}",
                 R"({"type":7})",
                 R"({"type":"unknown"})",
                 R"({"type":"custom","identifier":"x","name":"X","fileExtensions":"x","isPackage":false})",
                 R"({"type":"custom","identifier":"x","fileExtensions":[],"isPackage":false})",
                 R"({"type":"custom","identifier":"x","name":"X","fileExtensions":[1],"isPackage":false})",
                 R"({"type":"custom","identifier":"x","name":"X","fileExtensions":[],"isPackage":"no"})",
                 R"({"type":"custom","identifier":"x","name":"X","fileExtensions":[],"isPackage":true,"groupName":4})",
             }) {
            QVERIFY_THROWS_EXCEPTION(DecodingError, decodeJson<DocumentType>(text));
        }
    }

    // Only collection and library allow nesting. A collection takes library, unknown and custom
    // types and titles, but not itself or events; a library takes only events.
    void nestingRules()
    {
        const DocumentType collection = DocumentType::collection();
        const DocumentType library = DocumentType::library();
        QVERIFY(collection.allowsNesting() && library.allowsNesting());
        QVERIFY(!DocumentType::event().allowsNesting() && !DocumentType::resolveArchive().allowsNesting());

        QVERIFY(collection.canNest(library));
        QVERIFY(collection.canNest(DocumentType::unknown(QStringLiteral("mp4"))));
        QVERIFY(collection.canNest(DocumentType::unknown(QString())));
        QVERIFY(collection.canNest(DocumentType::custom(storyboard(std::nullopt))));
        QVERIFY(collection.canNest(DocumentType::kdenliveTitle()));
        QVERIFY(!collection.canNest(collection));
        QVERIFY(!collection.canNest(DocumentType::event()));
        QVERIFY(library.canNest(DocumentType::event()));
        QVERIFY(!library.canNest(DocumentType::kdenliveProject()) && !library.canNest(library));
        QVERIFY(!DocumentType::kdenliveProject().canNest(DocumentType::event()));

        const QList<DocumentType> inCollection = collection.nestableDocumentTypes();
        // Of the 14 cases, 10 are offered inside a collection, library first; each one offered
        // must also pass canNest.
        QCOMPARE(inCollection.size(), 10);
        QCOMPARE(inCollection.first(), library);
        for (const DocumentType& type : inCollection)
            QVERIFY(collection.canNest(type));
        QCOMPARE(library.nestableDocumentTypes(), QList<DocumentType>{DocumentType::event()});
        QVERIFY(DocumentType::event().nestableDocumentTypes().isEmpty());

        // allowedContentTypes gives one entry per nestable type in the same order, so the first
        // describes library as a directory with the videolibrary extension.
        const QList<DocumentType::ContentType> offered = collection.allowedContentTypes();
        QCOMPARE(offered.size(), inCollection.size());
        const DocumentType::ContentType libraryContent{
            QStringLiteral("library"), {QStringLiteral("inode/directory")}, {QStringLiteral("videolibrary")}, true};
        QCOMPARE(offered.first(), libraryContent);
        QCOMPARE(library.allowedContentTypes().size(), 1);
        QCOMPARE(library.allowedContentTypes().first().extensions, QStringList{QStringLiteral("videoevent")});
        QVERIFY(DocumentType::pdfDocument().allowedContentTypes().isEmpty());

        // The limit is the int maximum where nesting is allowed and 0 otherwise, including for a
        // parent that allows no nesting at all.
        QCOMPARE(collection.nestedItemsLimit(library), std::numeric_limits<int>::max());
        QCOMPARE(library.nestedItemsLimit(DocumentType::event()), std::numeric_limits<int>::max());
        QCOMPARE(library.nestedItemsLimit(DocumentType::pdfDocument()), 0);
        QCOMPARE(DocumentType::pdfDocument().nestedItemsLimit(DocumentType::event()), 0);
    }

    // Versions are compared by numeric components, not as text: 9.1 < 10.0 and 2.79 < 2.80.
    // Leading zeros are ignored, so 24.02 against 024.2.3 needs no update; a component that only
    // the installed version has does not count, as 4.2 against 4.2.1 shows. "8.0beta" to "8.0rc"
    // counts as newer. A missing version on either side, or no installation, never needs an
    // update.
    void upgradeNeededOnlyWhenTheInstalledVersionIsNewer()
    {
        QVERIFY(application(QStringLiteral("23.08.4"), QStringLiteral("24.02.1")).itemUpdateNeeded());
        QVERIFY(application(QStringLiteral("9.1"), QStringLiteral("10.0")).itemUpdateNeeded());
        QVERIFY(application(QStringLiteral("2.79"), QStringLiteral("2.80")).itemUpdateNeeded());
        QVERIFY(application(QStringLiteral("5.10-525-ga1"), QStringLiteral("5.12")).itemUpdateNeeded());
        QVERIFY(application(QStringLiteral("8.0beta"), QStringLiteral("8.0rc")).itemUpdateNeeded());
        QVERIFY(!application(QStringLiteral("24.02.1"), QStringLiteral("23.08.4")).itemUpdateNeeded());
        QVERIFY(!application(QStringLiteral("24.02.1"), QStringLiteral("24.02.1")).itemUpdateNeeded());
        QVERIFY(!application(QStringLiteral("24.02"), QStringLiteral("024.2.3")).itemUpdateNeeded());
        QVERIFY(!application(QStringLiteral("4.2"), QStringLiteral("4.2.1")).itemUpdateNeeded());
        QVERIFY(!application(std::nullopt, QStringLiteral("24.02.1")).itemUpdateNeeded());
        QVERIFY(!application(QStringLiteral("23.08.4"), std::nullopt).itemUpdateNeeded());
        QVERIFY(!application(QStringLiteral("23.08.4"), std::nullopt, false).itemUpdateNeeded());
    }

    // Unlike itemUpdateNeeded, direction does not matter: a writer version newer than the
    // installed one is reported too. Only an exact match or a missing writer version gives
    // nullopt.
    void incompatibleVersionIsTheWriterVersionUnlessItMatches()
    {
        const auto v = [](const char* text) { return std::optional<QString>(QString::fromLatin1(text)); };
        QCOMPARE(application(v("23.08.4"), v("24.02.1")).incompatibleVersion(), v("23.08.4"));
        QCOMPARE(application(v("24.02.1"), v("23.08.4")).incompatibleVersion(), v("24.02.1"));
        QCOMPARE(application(v("24.02.1"), v("24.02.1")).incompatibleVersion(), std::nullopt);
        QCOMPARE(application(std::nullopt, v("24.02.1")).incompatibleVersion(), std::nullopt);
        // Nothing known of what is installed: the writer's version is shown.
        QCOMPARE(application(v("24.02.1"), std::nullopt).incompatibleVersion(), v("24.02.1"));
        QCOMPARE(application(v("24.02.1"), std::nullopt, false).incompatibleVersion(), v("24.02.1"));
    }

    void applicationRecordsAndJson()
    {
        // An empty record takes its application name from the document type, here Blender, with no
        // installation and no writer version.
        const DocumentApplication empty = DocumentApplication::empty(DocumentType::blenderProject());
        QCOMPARE(empty.name, std::optional<QString>(QStringLiteral("Blender")));
        QVERIFY(!empty.isInstalled() && !empty.writerVersion);
        const DocumentApplication none = DocumentApplication::none();
        QCOMPARE(none.documentType, DocumentType::unknown(QString()));
        QVERIFY(!none.name && !none.isInstalled());

        const DocumentApplication full = application(QStringLiteral("23.08.4"), QStringLiteral("24.02.1"));
        QVERIFY(full.isInstalled());
        // The last record is installed but has no version, covering an optional inside the nested
        // installed value.
        for (const DocumentApplication& app : {empty, none, full, application(QStringLiteral("1"), std::nullopt)})
            QCOMPARE(decodeJson<DocumentApplication>(encodeJson(app)), app);
        // Decoding needs documentType, and installed must be an object when present.
        QVERIFY_THROWS_EXCEPTION(DecodingError, decodeJson<DocumentApplication>(R"({"name":"Kdenlive"})"));
        QVERIFY_THROWS_EXCEPTION(DecodingError,
                                 decodeJson<DocumentApplication>(R"({"documentType":{"type":"event"},"installed":3})"));
    }

    // The user folder is passed before the system folder, and entries with the same file name in
    // the user folder take its place. Parsing rules shown here: "\s" in a value becomes a space,
    // spaces around "=" are trimmed, and an entry in a subfolder gets an id with the slash turned
    // into "-".
    void locatorReadsDesktopEntries()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString user = root.filePath(QStringLiteral("home/applications"));
        const QString system = root.filePath(QStringLiteral("usr/applications"));
        writeFile(system + QStringLiteral("/org.kde.kdenlive.desktop"),
                  desktopEntry("Kdenlive", "video/mp4;application/x-kdenlive;", "X-Vantrel-Version=23.08.4"));
        writeFile(user + QStringLiteral("/org.kde.kdenlive.desktop"),
                  desktopEntry("Kdenlive\\sNightly", "application/x-kdenlive;", "X-Vantrel-Version = 24.12.0"));
        writeFile(system + QStringLiteral("/blender.desktop"), desktopEntry("Blender", "application/x-blender;"));
        writeFile(user + QStringLiteral("/blender.desktop"), "[Desktop Entry]\nType=Application\nHidden=true\n");
        writeFile(system + QStringLiteral("/gaupol.desktop"),
                  desktopEntry("Gaupol", "text/x-ssa;", "Hidden=true\nX-Vantrel-Version=1.12"));
        writeFile(system + QStringLiteral("/subs/editor.desktop"),
                  desktopEntry("Subtitle Composer", "text/vtt;application/x-subrip;", "NoDisplay=true"));
        writeFile(system + QStringLiteral("/aegisub.desktop"), desktopEntry("Aegisub", "text/x-ssa;"));
        writeFile(system + QStringLiteral("/files.desktop"), desktopEntry("Files", "inode/directory;"));
        writeFile(system + QStringLiteral("/link.desktop"),
                  "[Desktop Entry]\nType=Link\nName=Site\nURL=x\nMimeType=application/pdf;\n");
        writeFile(system + QStringLiteral("/viewer.desktop"),
                  "[Desktop Entry]\nType=Application\nName=Viewer\nExec=viewer\n[Other]\nMimeType=application/pdf;\n");

        ApplicationLocator locator({user, system});
        // The user's entry hides the system's one with the same id.
        const auto kdenlive = locator.find(DocumentType::kdenliveProject().mimeTypes());
        QVERIFY(kdenlive);
        QCOMPARE(kdenlive->name, QStringLiteral("Kdenlive Nightly"));
        // The spaces around "=" in the user entry's version key were trimmed.
        QCOMPARE(kdenlive->version, std::optional<QString>(QStringLiteral("24.12.0")));
        QCOMPARE(kdenlive->desktopEntryId, QStringLiteral("org.kde.kdenlive.desktop"));
        // A hidden entry of the user removes the system's entry; a hidden system entry counts for nothing.
        QCOMPARE(locator.find(DocumentType::blenderProject().mimeTypes()), std::nullopt);
        // application/x-subrip is matched before text/x-ssa by the order of the type's MIME types.
        const auto subtitles = locator.find(DocumentType::subtitles().mimeTypes());
        QVERIFY(subtitles);
        // gaupol is hidden and so never offered; the NoDisplay editor still counts, and its id is
        // "subs-editor.desktop" from the file subs/editor.desktop.
        QCOMPARE(subtitles->desktopEntryId, QStringLiteral("subs-editor.desktop"));
        QCOMPARE(subtitles->version, std::nullopt);
        // The library type resolves through inode/directory to the Files entry.
        QCOMPARE(locator.find(DocumentType::library().mimeTypes())->name, QStringLiteral("Files"));
        // Links and keys outside [Desktop Entry] do not count.
        QCOMPARE(locator.find(DocumentType::pdfDocument().mimeTypes()), std::nullopt);
        // The storyboard custom type also resolves to the directory handler, Files.
        QCOMPARE(locator.find(DocumentType::custom(storyboard(std::nullopt)).mimeTypes())->name,
                 QStringLiteral("Files"));
        QCOMPARE(locator.find(DocumentType::unknown(QString()).mimeTypes()), std::nullopt);
        // A custom type of files opens as the MIME database knows its extensions.
        const DocumentType cues = DocumentType::custom({QStringLiteral("team.cues"), QStringLiteral("Cues"),
                                                        {QStringLiteral("ssa")}, false, std::nullopt});
        // The cues type lists ssa, whose MIME type text/x-ssa is served by Aegisub since the
        // gaupol entry is hidden.
        const auto cueEditor = locator.find(cues.mimeTypes());
        QVERIFY(cueEditor);
        QCOMPARE(cueEditor->name, QStringLiteral("Aegisub"));

        // Results are kept until reload().
        QVERIFY(QFile::remove(user + QStringLiteral("/org.kde.kdenlive.desktop")));
        // The deleted file is still reported because results are cached; after reload() the system
        // entry's 23.08.4 shows through.
        QCOMPARE(locator.find(DocumentType::kdenliveProject().mimeTypes())->name, QStringLiteral("Kdenlive Nightly"));
        locator.reload();
        QCOMPARE(locator.find(DocumentType::kdenliveProject().mimeTypes())->version,
                 std::optional<QString>(QStringLiteral("23.08.4")));
    }

    // Each reader looks only at the first 64 KiB of the file and picks the version by document
    // type.
    void writerVersionsReadFromTheStartOfTheFile()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const auto sample = [&](const QString& name, const QByteArray& contents) {
            const QString path = root.filePath(name);
            writeFile(path, contents);
            return path;
        };
        const auto version = [](const char* text) { return std::optional<QString>(QString::fromLatin1(text)); };
        const QByteArray project = R"(<?xml version='1.0' encoding='utf-8'?>
<mlt LC_NUMERIC="C" producer="main_bin" version="7.22.0" root="/home/ana/trip">
 <profile width="1920" height="1080" frame_rate_num="25" frame_rate_den="1"/>
 <producer id="producer0"><property name="resource">clips/a.mp4</property></producer>
 <playlist id="main_bin">
  <property name="kdenlive:docproperties.version">1.1</property>
  <property name="kdenlive:docproperties.kdenliveversion">24.02.1</property>
 </playlist>
</mlt>
)";
        const auto kdenlive = DocumentType::kdenliveProject();
        // In the MLT form the version comes from the kdenliveversion property; in the old form,
        // from the kdenlivedoc attribute.
        QCOMPARE(readWriterVersion(kdenlive, sample("trip.kdenlive", project)), version("24.02.1"));
        QCOMPARE(readWriterVersion(kdenlive, sample("old.kdenlive",
                                                    R"(<westley><kdenlivedoc version="0.88" kdenliveversion="0.9.10">)"
                                                    R"(</kdenlivedoc></westley>)")),
                 version("0.9.10"));
        // Too far in, or cut off at the limit.
        const QByteArray filler = "<!--" + QByteArray(64 * 1024, 'x') + "-->";
        // The filler comment is longer than 64 KiB, so inserting it before <mlt pushes the whole
        // root element out of the window.
        const qsizetype rootAt = project.indexOf("<mlt");
        QCOMPARE(readWriterVersion(kdenlive, sample("long.kdenlive", QByteArray(project).insert(rootAt, filler))),
                 std::nullopt);
        // The padding length is 65536 minus the version's offset minus 3, so after insertion
        // "24.02.1" starts at byte 65533 and its 7 bytes run past the limit. padding.mid(20) moves
        // it 20 bytes earlier, to 65513, where the value and its closing tag end before 65536.
        const QByteArray padding(64 * 1024 - project.indexOf("24.02.1") - 3, '\n');
        QCOMPARE(readWriterVersion(kdenlive, sample("cut.kdenlive", QByteArray(project).insert(rootAt, padding))),
                 std::nullopt);
        QCOMPARE(
            readWriterVersion(kdenlive, sample("fits.kdenlive", QByteArray(project).insert(rootAt, padding.mid(20)))),
            version("24.02.1"));
        // The format decides, not the content.
        QCOMPARE(readWriterVersion(DocumentType::kdenliveTitle(), sample("title.kdenlivetitle", project)),
                 std::nullopt);

        const QByteArray session = R"(<?xml version="1.0" encoding="UTF-8"?>
<Session version="7003" name="mix" sample-rate="48000">
  <ProgramVersion created-with="Ardour 7.5.0" modified-with="Ardour 8.4.0"/>
  <MIDIPorts/>
</Session>
)";
        // modified-with is preferred over created-with, and the "Ardour " prefix is dropped.
        QCOMPARE(readWriterVersion(DocumentType::ardourSession(), sample("mix.ardour", session)), version("8.4.0"));

        const auto blender = DocumentType::blenderProject();
        // The three header digits 402 read as 4.2 and 279 as 2.79, for both the "-v" and "_V"
        // forms. A header without the BLENDER prefix, or with too few digits, gives nothing.
        QCOMPARE(readWriterVersion(blender, sample("a.blend", QByteArray("BLENDER-v402REND") + QByteArray(64, '\0'))),
                 version("4.2"));
        QCOMPARE(readWriterVersion(blender, sample("b.blend", "BLENDER_V279")), version("2.79"));
        QCOMPARE(readWriterVersion(blender, sample("c.blend", "\x28\xb5\x2f\xfd compressed")), std::nullopt);
        QCOMPARE(readWriterVersion(blender, sample("d.blend", "BLENDER-v4")), std::nullopt);

        // A missing file and a directory both give nullopt instead of an error.
        QCOMPARE(readWriterVersion(kdenlive, root.filePath("missing.kdenlive")), std::nullopt);
        QCOMPARE(readWriterVersion(kdenlive, root.path()), std::nullopt);
    }

    void theDesktopOpensAFileAsItsTypeSays()
    {
        // The extension is matched without regard to case, and a trailing slash on a package
        // folder is ignored.
        const FileKind project = fileKindOf(QStringLiteral("/work/Cut.KDENLIVE"));
        QVERIFY(project.known);
        QCOMPARE(project.mimeTypes, QStringList{QStringLiteral("application/x-kdenlive")});
        const FileKind library = fileKindOf(QStringLiteral("/work/Trip.videolibrary/"));
        QVERIFY(library.known);
        QCOMPARE(library.mimeTypes, QStringList{QStringLiteral("inode/directory")});
        // What the table does not know, the desktop recognises by the file's name and contents.
        QVERIFY(!fileKindOf(QStringLiteral("/work/notes")).known);
        QVERIFY(!fileKindOf(QStringLiteral("/work/Cut.kdenlive.part")).known);
    }
};

QTEST_GUILESS_MAIN(DocumentTypeTest)
#include "document_type_test.moc"
