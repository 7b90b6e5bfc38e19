/*
 * Serves the file dialogs. A FileImporter holds the pending request: its allowed content types,
 * its purpose and the action to call with the chosen URL. It also remembers, per purpose in
 * key-value storage, the folder last chosen. fileImporterNameFilters turns the allowed types into
 * dialog filters, merging the extensions of one document type into one filter.
 * makeFileImportCompletion builds the handler for the dialog's answer: it takes the pending
 * action, dismisses the request, lifts a path inside a package up to the package, stores the
 * folder and calls the action, or passes a failure on.
 */
#include "actions/file_importer.h"

#include "actions/overloaded.h"
#include "engine/bundle/team_bundle.h"
#include "engine/documents/document_type.h"
#include "model/key_value_storage.h"
#include "model/strings.h"
#include "model/text_format.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QRegularExpression>

namespace vantrel {

namespace {

// Each purpose has its own key. importDocument, and any value the switch does not name, fall
// through to the import key.
QString folderStorageKey(FileImporter::Purpose purpose)
{
    switch (purpose) {
    case FileImporter::Purpose::openTeamBundle:
        return QStringLiteral("fileDialogFolder.openTeamBundle");
    case FileImporter::Purpose::newTeamBundleLocation:
        return QStringLiteral("fileDialogFolder.newTeamBundleLocation");
    case FileImporter::Purpose::exportDestination:
        return QStringLiteral("fileDialogFolder.exportDestination");
    case FileImporter::Purpose::importDocument:
        break;
    }
    return QStringLiteral("fileDialogFolder.importDocument");
}

// One entry of a request as a filter: the name, and what groups entries under one name (the
// document type, so that the four subtitle extensions make one filter).
struct NamedPattern {
    QString group;
    QString name;
    QString pattern;
};

// Example traces: "*" gives the all-files name. "*.mov/" is first cut to "*.mov". An entry not
// starting with "*." names and groups itself. A known document type is grouped by its identifier,
// so its several extensions share one filter. An extension with no MIME type, such as "*.xyz", is
// named from "XYZ" and grouped by its own pattern.
NamedPattern namePattern(const QString& entry)
{
    if (entry == QLatin1String("*"))
        return {entry, Strings::allFilesFilterName(), entry};
    QString pattern = entry.endsWith(QLatin1Char('/')) ? entry.chopped(1) : entry;
    if (!pattern.startsWith(QLatin1String("*.")))
        return {entry, pattern, pattern};
    const QString extension = pattern.mid(2);
    if (extension == TeamBundle::fileExtension)
        return {extension, Strings::teamBundlesFilterName(), pattern};
    const DocumentType type = DocumentType::fromFileExtension(extension);
    if (type.kind() != DocumentType::Case::unknown)
        return {type.identifier(), Strings::documentTypeName(type.description()), pattern};
    // A made-up file name lets the extension alone decide the MIME type. The default type means
    // the extension is unknown.
    const QMimeType mimeType =
        QMimeDatabase().mimeTypeForFile(QStringLiteral("file.") + extension, QMimeDatabase::MatchExtension);
    const QString name = mimeType.isDefault() ? formatText(Strings::filesOfExtensionFilterName(), extension.toUpper())
                                              : mimeType.comment();
    return {pattern, name, pattern};
}

} // namespace

FileImporter::FileImporter(QObject* parent) : ObservableObject(parent) {}

void FileImporter::setAction(std::function<void(QUrl)> action)
{
    m_action = std::move(action);
}

// Types and purpose are set before the action, because the action is what presentedFlag reads as
// "showing". Anyone who sees the request as shown already finds its types and purpose in place.
void FileImporter::request(QStringList allowedContentTypes, std::function<void(QUrl)> action, Purpose purpose)
{
    setAllowedContentTypes(std::move(allowedContentTypes));
    m_purpose = purpose;
    setAction(std::move(action));
}

// A stored folder is used only if it is absolute and still an existing directory. Without storage,
// or on any other value, the home folder is used.
QString FileImporter::startFolder(Purpose purpose) const
{
    if (m_storage) {
        const auto folder = m_storage->string(folderStorageKey(purpose));
        if (folder && QDir::isAbsolutePath(*folder) && QFileInfo(*folder).isDir())
            return *folder;
    }
    return QDir::homePath();
}

// Non-local URLs are not remembered. A chosen folder is stored as itself; for a chosen file its
// parent is stored, so "/a/b/c.mov" stores "/a/b".
void FileImporter::rememberFolder(Purpose purpose, const QUrl& chosen, bool choseFolder)
{
    if (!m_storage || !chosen.isLocalFile())
        return;
    const QFileInfo info(chosen.toLocalFile());
    m_storage->set(choseFolder ? info.absoluteFilePath() : info.absolutePath(), folderStorageKey(purpose));
}

// Dismissing clears the action and the types; the purpose is left as it was.
PresentedFlag<FileImporter> presentedFlag(FileImporter* importer)
{
    return PresentedFlag<FileImporter>(
        importer, [](const FileImporter& files) { return bool(files.action()); },
        [](FileImporter& files) {
            files.setAction({});
            files.setAllowedContentTypes({});
        });
}

// Entries starting with "*" are patterns. Other entries are looked up as MIME type names, and a
// valid one contributes its description and all its glob patterns.
QStringList fileImporterNameFilters(const QStringList& allowedContentTypes)
{
    const QMimeDatabase database;
    QList<NamedPattern> named;
    QStringList groups; // in the order they first come
    QStringList patterns;
    for (const QString& entry : allowedContentTypes) {
        const QMimeType mimeType = entry.startsWith(QLatin1Char('*')) ? QMimeType() : database.mimeTypeForName(entry);
        const NamedPattern one = mimeType.isValid()
                                     ? NamedPattern{entry, mimeType.comment(), mimeType.globPatterns().join(u' ')}
                                     : namePattern(entry);
        if (!groups.contains(one.group))
            groups << one.group;
        named << one;
        patterns << one.pattern;
    }
    const auto filter = [](const QString& name, const QStringList& patterns) {
        return name + QStringLiteral(" (") + patterns.join(u' ') + QLatin1Char(')');
    };
    QStringList filters;
    for (const QString& group : std::as_const(groups)) {
        QString name;
        QStringList grouped;
        // A group takes the name of its last entry; entries of one document type share that name
        // anyway.
        for (const NamedPattern& one : std::as_const(named)) {
            if (one.group == group) {
                name = one.name;
                grouped << one.pattern;
            }
        }
        filters << filter(name, grouped);
    }
    const QString allFiles = filter(Strings::allFilesFilterName(), {QStringLiteral("*")});
    // A combined filter is added only when there are several. For example, ["*.mov", "*"] yields a
    // .mov filter and "All files (*)". The lone all-files filter is removed, and because "*" is
    // among the patterns, all files is put first instead of an "all supported" list.
    if (filters.size() > 1) {
        // Every allowed file first; when any file is allowed, that is simply all files.
        filters.removeAll(allFiles);
        filters.prepend(patterns.contains(QStringLiteral("*")) ? allFiles
                                                               : filter(Strings::allSupportedFilterName(), patterns));
    }
    // No file name holds a "/": a request that allows nothing still has a filter, and shows no file.
    if (filters.isEmpty())
        filters << filter(Strings::noDocumentsFilterName(), {QStringLiteral("/")});
    return filters;
}

// Entries ending in "/" (other than "/" alone) are packages; "*.x/" gives "*.x".
QStringList packagePatterns(const QStringList& allowedContentTypes)
{
    QStringList patterns;
    for (const QString& type : allowedContentTypes) {
        if (type.endsWith(QLatin1Char('/')) && type.size() > 1)
            patterns << type.chopped(1);
    }
    return patterns;
}

// Walks from the path up to the root, testing the path itself and every ancestor. A directory
// whose name matches a package pattern, ignoring case, overwrites the result, so the outermost
// match wins: "/p/A.x/s/B.x/f" gives "/p/A.x". The result is empty when nothing matches.
QString packageContaining(const QString& path, const QStringList& patterns)
{
    if (patterns.isEmpty() || path.isEmpty())
        return {};
    QList<QRegularExpression> expressions;
    for (const QString& pattern : patterns)
        expressions << QRegularExpression(QRegularExpression::wildcardToRegularExpression(pattern),
                                          QRegularExpression::CaseInsensitiveOption);
    QString found;
    // Making the path absolute and cleaned resolves relative paths and ".." segments before the
    // walk. The walk stops at the root or at an empty file name.
    QFileInfo at(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    while (!at.isRoot() && !at.fileName().isEmpty()) {
        for (const QRegularExpression& expression : std::as_const(expressions)) {
            if (expression.match(at.fileName()).hasMatch() && at.isDir()) {
                found = at.absoluteFilePath();
                break;
            }
        }
        at = QFileInfo(at.absolutePath());
    }
    return found;
}

// The action, purpose, package patterns and folder-only flag are read when the handler is built.
// The flag is true only when the types are exactly the folder type. A QPointer lets the handler
// run after the importer is deleted, falling back to the captured action.
std::function<void(const FileImportResult&)> makeFileImportCompletion(FileImporter* importer,
                                                                      std::function<void(const Error&)> failed)
{
    const QStringList types = importer ? importer->allowedContentTypes() : QStringList();
    return [importer = QPointer<FileImporter>(importer),
            opened = importer ? importer->action() : std::function<void(QUrl)>(),
            purpose = importer ? importer->purpose() : FileImporter::Purpose::importDocument,
            packages = packagePatterns(types), choseFolder = types == QStringList{folderContentType},
            failed = std::move(failed)](const FileImportResult& result) {
        // The answer goes to the request pending now: a request made while the dialog showed
        // replaced the one it opened for. It is taken before the importer lets go of it, so that
        // the action may ask for another file.
        std::function<void(QUrl)> action = importer ? importer->action() : std::function<void(QUrl)>();
        // No pending action, because the request was dismissed or the importer is gone, means the
        // action captured when the dialog opened is used.
        if (!action)
            action = opened;
        if (importer)
            presentedFlag(importer.data()).set(false);
        std::visit(Overloaded{
                       [&](QUrl url) {
                           const QString package =
                               url.isLocalFile() ? packageContaining(url.toLocalFile(), packages) : QString();
                           if (!package.isEmpty())
                               url = QUrl::fromLocalFile(package);
                           if (importer)
                               importer->rememberFolder(purpose, url, choseFolder);
                           if (action)
                               action(url);
                       },
                       [&](const std::shared_ptr<const Error>& error) {
                           if (failed && error)
                               failed(*error);
                       },
                   },
                   result);
    };
}

} // namespace vantrel
