/*
 * Maps each DocumentType case to its fixed facts through a table indexed by the case. It derives
 * names, extensions, MIME types, icons and nesting rules from that table, from the shared payload
 * of unknown and custom types, or from the desktop's MIME database. fromFileExtension and forPath
 * search the table to classify files, and typeOfCase turns a table index back into a value, so
 * searches over the table or the collection's content list yield full types. toJson and fromJson
 * store the table identifier, so the table's identifiers are the stored form and its row order
 * must follow the Case enum.
 */
#include "engine/documents/document_type.h"

#include "desktop/desktop_launch.h"
#include "foundation/json_coding.h"

#include <QJsonArray>
#include <QJsonObject>

#include <array>
#include <limits>

namespace vantrel {

namespace {

// The MIME type of a folder treated as one document; custom package types answer with it, as the
// table's package rows do.
const QString directoryMimeType = QStringLiteral("inode/directory");

// The fixed facts of one case without a payload.
struct TypeInfo {
    // Written by toJson and matched by fromJson, so a changed identifier makes stored types read
    // back as unknown.
    const char* identifier;
    // Lower case, because fromFileExtension compares them with a lower-cased extension; the first
    // one is the type's preferred extension.
    const char* extensions; // separated by spaces
    const char* mimeTypes;  // separated by spaces
    bool isPackage;
    const char* iconName;
    const char* description;
    const char* shortDescription;
    const char* multipliedShortDescription;
    // Empty for unknown, and for custom, whose types answer with their own name instead.
    const char* appName;
};

// Indexed by the case; the first two entries stand for the payload cases' fallbacks.
const std::array<TypeInfo, 14> typeInfos{{
    {"unknown", "", "", false, "application-x-generic", "Document", "Document", "Documents", ""},
    {"custom", "", "", false, "application-x-generic", "", "", "", ""},
    {"collection", "", "", false, "folder", "Collection", "Collection", "Collections", "Vantrel"},
    {"library", "videolibrary", "inode/directory", true, "folder-videos", "Video Library", "Library", "Libraries",
     "Video Editor"},
    {"event", "videoevent", "inode/directory", true, "video-x-generic", "Video Event", "Event", "Events",
     "Video Editor"},
    {"kdenliveProject", "kdenlive", "application/x-kdenlive", false, "video-x-generic", "Kdenlive Project", "Project",
     "Projects", "Kdenlive"},
    {"subtitles", "srt ass ssa vtt", "application/x-subrip text/x-ssa text/vtt", false, "text-x-generic",
     "Subtitle File", "Subtitles", "Subtitles", "Subtitle Composer"},
    {"textDocument", "odt", "application/vnd.oasis.opendocument.text", false, "x-office-document", "Text Document",
     "Document", "Documents", "LibreOffice Writer"},
    {"pdfDocument", "pdf", "application/pdf", false, "application-pdf", "PDF Document", "PDF", "PDFs", "Okular"},
    {"blenderProject", "blend", "application/x-blender", false, "application-x-blender", "Blender Project", "Project",
     "Projects", "Blender"},
    {"ardourSession", "ardour", "application/x-ardour", false, "audio-x-generic", "Ardour Session", "Session",
     "Sessions", "Ardour"},
    {"resolveArchive", "dra", "inode/directory", true, "package-x-generic", "DaVinci Resolve Project Archive",
     "Project Archive", "Project Archives", "DaVinci Resolve"},
    {"kritaBundle", "bundle", "application/x-krita-resourcebundle", false, "package-x-generic", "Krita Resource Bundle",
     "Bundle", "Bundles", "Krita"},
    {"kdenliveTitle", "kdenlivetitle", "application/x-kdenlivetitle", false, "image-x-generic", "Kdenlive Title",
     "Title", "Titles", "Kdenlive"},
}};

// Uses the case's numeric value as the index, so the rows must stay in exactly the Case
// declaration order; the custom row is read only for its identifier and its icon.
const TypeInfo& infoOf(DocumentType::Case kind)
{
    return typeInfos[static_cast<size_t>(kind)];
}

QStringList toStringList(const char* spaceSeparated)
{
    // Skipping empty parts turns an empty entry into an empty list: "srt ass ssa vtt" gives four
    // extensions and "" gives none.
    return QString::fromLatin1(spaceSeparated).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// The cases a collection holds, in their order; custom types and unknown files come on top.
const std::array collectionContents{
    DocumentType::Case::library,       DocumentType::Case::kdenliveProject, DocumentType::Case::subtitles,
    DocumentType::Case::textDocument,  DocumentType::Case::pdfDocument,     DocumentType::Case::blenderProject,
    DocumentType::Case::ardourSession, DocumentType::Case::resolveArchive,  DocumentType::Case::kritaBundle,
    DocumentType::Case::kdenliveTitle,
};

// Turns a table index back into a value for searches over the table. Unknown and custom need a
// payload, so they leave the switch and end as an unknown type with no extension.
DocumentType typeOfCase(DocumentType::Case kind)
{
    using C = DocumentType::Case;
    switch (kind) {
    case C::unknown:
    case C::custom:
        break; // carry a payload; never asked for
    case C::collection:
        return DocumentType::collection();
    case C::library:
        return DocumentType::library();
    case C::event:
        return DocumentType::event();
    case C::kdenliveProject:
        return DocumentType::kdenliveProject();
    case C::subtitles:
        return DocumentType::subtitles();
    case C::textDocument:
        return DocumentType::textDocument();
    case C::pdfDocument:
        return DocumentType::pdfDocument();
    case C::blenderProject:
        return DocumentType::blenderProject();
    case C::ardourSession:
        return DocumentType::ardourSession();
    case C::resolveArchive:
        return DocumentType::resolveArchive();
    case C::kritaBundle:
        return DocumentType::kritaBundle();
    case C::kdenliveTitle:
        return DocumentType::kdenliveTitle();
    }
    return DocumentType::unknown(QString());
}

QJsonObject requireObject(const QJsonValue& json)
{
    // Throws rather than reading a non-object as empty, so malformed stored data comes out of
    // fromJson as a DecodingError.
    if (!json.isObject())
        throw DecodingError(QStringLiteral("Expected a document type object."));
    return json.toObject();
}

QStringList decodeStringList(const QJsonValue& json)
{
    // Each element is decoded with JsonCoding<QString>, so one non-string element makes the whole
    // list fail to decode.
    if (!json.isArray())
        throw DecodingError(QStringLiteral("Expected a list of strings."));
    QStringList list;
    for (const QJsonValue& element : json.toArray())
        list.append(JsonCoding<QString>::decode(element));
    return list;
}

} // namespace

// Returns a reference, so the payload-less case needs a static empty string that outlives the
// call; every type without a payload reports "".
const QString& DocumentType::extension() const
{
    static const QString none;
    return m_payload ? m_payload->extension : none;
}

DocumentType DocumentType::unknown(const QString& extension)
{
    // An empty extension keeps no payload, so unknown("") equals the default-constructed type and
    // Payload::extension is never empty.
    DocumentType type(Case::unknown);
    if (!extension.isEmpty())
        type.m_payload = std::make_shared<const Payload>(Payload{extension.toLower(), std::nullopt});
    return type;
}

DocumentType DocumentType::custom(const Custom& custom)
{
    DocumentType type(Case::custom);
    // The payload's extension stays empty, so two custom types compare equal or not by their
    // definitions alone.
    type.m_payload = std::make_shared<const Payload>(Payload{QString(), custom});
    return type;
}

DocumentType DocumentType::collection()
{
    return DocumentType(Case::collection);
}
DocumentType DocumentType::library()
{
    return DocumentType(Case::library);
}
DocumentType DocumentType::event()
{
    return DocumentType(Case::event);
}
DocumentType DocumentType::kdenliveProject()
{
    return DocumentType(Case::kdenliveProject);
}
DocumentType DocumentType::subtitles()
{
    return DocumentType(Case::subtitles);
}
DocumentType DocumentType::textDocument()
{
    return DocumentType(Case::textDocument);
}
DocumentType DocumentType::pdfDocument()
{
    return DocumentType(Case::pdfDocument);
}
DocumentType DocumentType::blenderProject()
{
    return DocumentType(Case::blenderProject);
}
DocumentType DocumentType::ardourSession()
{
    return DocumentType(Case::ardourSession);
}
DocumentType DocumentType::resolveArchive()
{
    return DocumentType(Case::resolveArchive);
}
DocumentType DocumentType::kritaBundle()
{
    return DocumentType(Case::kritaBundle);
}
DocumentType DocumentType::kdenliveTitle()
{
    return DocumentType(Case::kdenliveTitle);
}

DocumentType DocumentType::fromFileExtension(const QString& extension)
{
    const QString lowered = extension.toLower();
    // An empty extension skips the search and yields the payload-less unknown type.
    if (!lowered.isEmpty()) {
        // Starts at library because unknown, custom and collection have no extensions, and the
        // first match in table order wins. For example "SRT" lowers to "srt", matches the
        // subtitles row at index 6 and gives subtitles().
        for (size_t index = size_t(Case::library); index < typeInfos.size(); ++index) {
            if (toStringList(typeInfos[index].extensions).contains(lowered))
                return typeOfCase(static_cast<Case>(index));
        }
    }
    // An unmatched extension keeps its lowered text: "XYZ" gives unknown("xyz").
    return unknown(lowered);
}

DocumentType DocumentType::forPath(const QString& path)
{
    QString name = path;
    // Trailing slashes are removed so that a package folder given as "Film.videolibrary/" still
    // yields its name; the size check leaves a lone "/" as it is.
    while (name.size() > 1 && name.endsWith(QLatin1Char('/')))
        name.chop(1);
    // lastIndexOf gives -1 when there is no slash, so the whole name is kept.
    name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    // Only the last suffix counts. "cut.v2.kdenlive" gives "kdenlive", "README" has no dot and
    // gives unknown with no extension, and ".hidden" gives the extension "hidden".
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return fromFileExtension(dot < 0 ? QString() : name.mid(dot + 1));
}

QString DocumentType::unknownExtension() const
{
    return m_kind == Case::unknown ? extension() : QString();
}

QString DocumentType::identifier() const
{
    // A custom type is identified by its team-given identifier; every other case by its table
    // identifier.
    if (m_kind == Case::custom)
        return customDefinition()->identifier;
    return QString::fromLatin1(infoOf(m_kind).identifier);
}

QStringList DocumentType::fileExtensions() const
{
    // An unknown type reports the one extension it was found with, or none.
    if (m_kind == Case::unknown)
        return extension().isEmpty() ? QStringList() : QStringList{extension()};
    if (m_kind == Case::custom)
        return customDefinition()->fileExtensions;
    return toStringList(infoOf(m_kind).extensions);
}

QString DocumentType::preferredExtension() const
{
    const QStringList extensions = fileExtensions();
    return extensions.isEmpty() ? QString() : extensions.first();
}

QStringList DocumentType::mimeTypes() const
{
    // A custom package is a folder, so it opens as a directory whatever its extensions are.
    if (m_kind == Case::custom && customDefinition()->isPackage)
        return {directoryMimeType};
    // Files of kinds the table does not know open as the desktop's MIME database knows them.
    if (m_kind == Case::custom || m_kind == Case::unknown) {
        // Gathers the desktop's MIME types for every extension, dropping repeats but keeping the
        // order in which they were first seen.
        QStringList names;
        for (const QString& extension : fileExtensions()) {
            for (const QString& name : desktop::mimeTypesForExtension(extension)) {
                if (!names.contains(name))
                    names.append(name);
            }
        }
        return names;
    }
    return toStringList(infoOf(m_kind).mimeTypes);
}

bool DocumentType::isPackage() const
{
    if (m_kind == Case::custom)
        return customDefinition()->isPackage;
    return infoOf(m_kind).isPackage;
}

QString DocumentType::iconName() const
{
    // Custom packages get the package icon; other custom types and unknown files fall back to
    // their table row's generic icon.
    if (m_kind == Case::custom && customDefinition()->isPackage)
        return QStringLiteral("package-x-generic");
    return QString::fromLatin1(infoOf(m_kind).iconName);
}

QString DocumentType::icon(const QString& versionBundlePath) const
{
    Q_UNUSED(versionBundlePath)
    return iconName();
}

QString DocumentType::description() const
{
    if (m_kind == Case::custom)
        return customDefinition()->name;
    return QString::fromLatin1(infoOf(m_kind).description);
}

QString DocumentType::shortDescription() const
{
    if (m_kind == Case::custom)
        return customDefinition()->name;
    return QString::fromLatin1(infoOf(m_kind).shortDescription);
}

QString DocumentType::multipliedShortDescription() const
{
    if (m_kind == Case::custom)
        return customDefinition()->name;
    return QString::fromLatin1(infoOf(m_kind).multipliedShortDescription);
}

QString DocumentType::appName() const
{
    if (m_kind == Case::custom)
        return customDefinition()->name;
    return QString::fromLatin1(infoOf(m_kind).appName);
}

bool DocumentType::allowsNesting() const
{
    // Only these two cases hold nested documents; canNest gives the rules for each.
    return m_kind == Case::collection || m_kind == Case::library;
}

QList<DocumentType> DocumentType::nestableDocumentTypes() const
{
    QList<DocumentType> types;
    // A collection lists the known cases in collectionContents order. canNest accepts custom and
    // unknown types in a collection, but they are not listed here.
    if (m_kind == Case::collection) {
        for (Case kind : collectionContents)
            types.append(typeOfCase(kind));
    } else if (m_kind == Case::library) {
        types.append(event());
    }
    return types;
}

bool DocumentType::canNest(const DocumentType& child) const
{
    switch (m_kind) {
    case Case::collection:
        // A collection takes any type except another collection or an event, so libraries, custom
        // types and unknown files may all be nested.
        return child.m_kind != Case::collection && child.m_kind != Case::event;
    case Case::library:
        // A library holds events only.
        return child.m_kind == Case::event;
    default:
        // Every other type holds nothing.
        return false;
    }
}

QList<DocumentType::ContentType> DocumentType::allowedContentTypes() const
{
    QList<ContentType> contentTypes;
    for (const DocumentType& type : nestableDocumentTypes())
        contentTypes.append({type.identifier(), type.mimeTypes(), type.fileExtensions(), type.isPackage()});
    return contentTypes;
}

int DocumentType::nestedItemsLimit(const DocumentType& ofType) const
{
    // Allowed children have no count limit: int's maximum stands for unlimited and 0 for
    // forbidden.
    return canNest(ofType) ? std::numeric_limits<int>::max() : 0;
}

QJsonValue DocumentType::toJson() const
{
    // The table identifier is written for every case, including "unknown" and "custom", which
    // fromJson checks for first.
    QJsonObject object{{QStringLiteral("type"), QString::fromLatin1(infoOf(m_kind).identifier)}};
    if (m_kind == Case::unknown) {
        // A payload-less unknown type writes "", which unknown() reads back as the same
        // payload-less type.
        object.insert(QStringLiteral("extension"), extension());
    } else if (m_kind == Case::custom) {
        object.insert(QStringLiteral("identifier"), customDefinition()->identifier);
        object.insert(QStringLiteral("name"), customDefinition()->name);
        object.insert(QStringLiteral("fileExtensions"), QJsonArray::fromStringList(customDefinition()->fileExtensions));
        object.insert(QStringLiteral("isPackage"), customDefinition()->isPackage);
        object.insert(QStringLiteral("groupName"),
                      JsonCoding<std::optional<QString>>::encode(customDefinition()->groupName));
    }
    return object;
}

DocumentType DocumentType::fromJson(const QJsonValue& json)
{
    const QJsonObject object = requireObject(json);
    const QString identifier = JsonCoding<QString>::decode(object.value(QStringLiteral("type")));
    // Unknown and custom are matched first because they carry fields of their own; the search of
    // the rest of the table then starts past them, at collection.
    if (identifier == QLatin1String(infoOf(Case::unknown).identifier))
        return unknown(JsonCoding<QString>::decode(object.value(QStringLiteral("extension"))));
    if (identifier == QLatin1String(infoOf(Case::custom).identifier)) {
        Custom custom;
        custom.identifier = JsonCoding<QString>::decode(object.value(QStringLiteral("identifier")));
        custom.name = JsonCoding<QString>::decode(object.value(QStringLiteral("name")));
        custom.fileExtensions = decodeStringList(object.value(QStringLiteral("fileExtensions")));
        custom.isPackage = JsonCoding<bool>::decode(object.value(QStringLiteral("isPackage")));
        custom.groupName = JsonCoding<std::optional<QString>>::decode(object.value(QStringLiteral("groupName")));
        return DocumentType::custom(custom);
    }
    // A name that is not in the table, such as one a newer client wrote, falls out of the loop and
    // reads as unknown with no extension.
    for (size_t index = size_t(Case::collection); index < typeInfos.size(); ++index) {
        if (identifier == QLatin1String(typeInfos[index].identifier))
            return typeOfCase(static_cast<Case>(index));
    }
    return unknown(QString());
}

size_t qHash(const DocumentType& type, size_t seed)
{
    // Only the identifier and name are hashed for custom types, while equality compares the whole
    // definition; types that compare equal still hash equal.
    if (type.kind() == DocumentType::Case::custom)
        return qHashMulti(seed, int(type.kind()), type.customDefinition()->identifier, type.customDefinition()->name);
    // unknownExtension is "" for every case except unknown, so every other case hashes by its case
    // alone.
    return qHashMulti(seed, int(type.kind()), type.unknownExtension());
}

} // namespace vantrel
