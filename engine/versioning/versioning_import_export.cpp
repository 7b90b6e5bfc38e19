// Imports, new versions from a file or package, and exports and copies of stored versions.

#include "engine/versioning/versioning_service.h"

#include "engine/bundle/bounded_change.h"
#include "engine/bundle/share_outage.h"
#include "engine/bundle/team_bundle.h"
#include "engine/documents/file_names.h"
#include "engine/engine_errors.h"
#include "engine/storage/atomic_file.h"
#include "engine/storage/folder_tree.h"
#include "engine/storage/manifest.h"
#include "engine/storage/statcache.h"
#include "engine/storage/storage_error.h"
#include "engine/storage/tree_snapshot.h"
#include "engine/versioning/versioning_support.h"
#include "foundation/worker.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>

namespace vantrel {

using namespace versioning;

QCoro::Task<std::shared_ptr<VersioningService>>
VersioningService::import(VersioningServiceType, QString source, std::optional<QString> newName, std::optional<QString>,
                          std::optional<QString>, QString commitMessage, DocumentApplication documentApplication,
                          std::shared_ptr<TeamBundle> teamBundle, std::shared_ptr<FileManaging>,
                          std::shared_ptr<WorkspaceInterfacing>)
{
    // What was stored new (`written`) goes again when the import fails before its record.
    auto work = [=](ContentStore::Written& written) mutable {
        // The source's file info is read once and serves the existence check, the default name,
        // the writer version and the extension recorded below; a missing source fails with ENOENT
        // and its path before anything is stored.
        const QFileInfo info(source);
        if (!info.exists())
            throw StorageError::fromErrno(ENOENT, source, QStringLiteral("import"));
        const DocumentType type = DocumentType::forPath(source);
        // Without `newName`, a folder or a file with a suffix gives its complete base name ("Day
        // 1.fcpevent" gives "Day 1"), and a file without a suffix gives its whole file name.
        const QString name = nameForNewBundle(
            newName.value_or(info.isDir() || !info.suffix().isEmpty() ? info.completeBaseName() : info.fileName()),
            type.description());
        // Tried again after it was answered as to be confirmed: what the first one made is taken.
        if (const auto earlier = teamBundle->takeUnconfirmedCreation(type, name))
            return bind(serviceType(type), *earlier, teamBundle);
        // The writer version is read from the source only when the caller gave none and the source
        // is a single file, so a folder keeps whatever the caller passed.
        if (!documentApplication.writerVersion && info.isFile())
            documentApplication.writerVersion = readWriterVersion(type, source);
        if (!documentApplication.name && !type.appName().isEmpty())
            documentApplication.name = type.appName();
        ContentStore& store = teamBundle->contents();

        // Every content is stored first; the one record that makes the import visible comes last.
        const QStringList eventFolders = type.isLibrary() && info.isDir() ? eventFolderNames(source) : QStringList();
        // The stat cache recorded now lets the next version from the same place skip what did
        // not change.
        const auto id = IdFor<VersionBundle>::make();
        // The cache is keyed by the id made just above, before the bundle exists, so a later
        // storeVersion of this bundle reads the same cache.
        const auto cache = teamBundle->statCache(id);
        SnapshotOptions options;
        options.cache = cache.get();
        // An excluded directory is one whose relative path equals an event folder name exactly.
        options.excludeDirectory = [eventFolders](const QString& relativePath) {
            return eventFolders.contains(relativePath);
        };
        options.written = &written;
        // The hash of the library's root manifest, made from every content under the source except
        // the event folders; what was stored anew is noted in `written`.
        const ContentHash tree = snapshotTree(source, store, options);

        // The library gets a create record, then its first version; the create keeps the source's
        // suffix as its extension, empty for a folder with none ("Cut" keeps none, "Cut.lib" keeps
        // "lib").
        std::vector<JournalChange> changes{
            JournalChange{
                id,
                RecordKind::create,
                {{QStringLiteral("type"), type.toJson()},
                 {QStringLiteral("name"), name},
                 {QStringLiteral("extension"), info.isDir() && info.suffix().isEmpty() ? QString() : info.suffix()}}},
            JournalChange{id, RecordKind::version,
                          versionFields(IdFor<Versions>::make(), tree, commitMessage,
                                        documentApplication.toJson().toObject(), VersionOrigin::imported)}};
        // Event trees are snapshotted with `written` only, without the stat cache, so their new
        // contents also go again when the import fails.
        SnapshotOptions eventOptions;
        eventOptions.written = &written;
        for (const QString& folder : std::as_const(eventFolders)) {
            // Each event gets three records: its create, its first version with an empty
            // application record, and a nest into the library. "Day 1.fcpevent" is named "Day 1"
            // with extension "fcpevent"; a folder whose base name is empty is named by the folder
            // itself.
            const ContentHash eventTree = snapshotTree(source + QLatin1Char('/') + folder, store, eventOptions);
            const auto eventId = IdFor<VersionBundle>::make();
            const QFileInfo eventInfo(folder);
            changes.push_back({eventId,
                               RecordKind::create,
                               {{QStringLiteral("type"), DocumentType::event().toJson()},
                                {QStringLiteral("name"),
                                 eventInfo.completeBaseName().isEmpty() ? folder : eventInfo.completeBaseName()},
                                {QStringLiteral("extension"), eventInfo.suffix()},
                                {QStringLiteral("folder"), folder}}});
            changes.push_back({eventId, RecordKind::version,
                               versionFields(IdFor<Versions>::make(), eventTree, commitMessage,
                                             DocumentApplication::empty(DocumentType::event()).toJson().toObject(),
                                             VersionOrigin::imported)});
            changes.push_back({id, RecordKind::nest, {{QStringLiteral("child"), eventId.toString()}}});
        }
        // One commit carries the library's records and every event's, so the import appears whole
        // or not at all.
        teamBundle->commit(changes, &written);
        // bind polls once if the new bundle is not yet in the snapshot.
        return bind(serviceType(type), id, teamBundle);
    };
    // storingOwnContents gives `work` its `written`; boundedChange runs the result as an import
    // attempt.
    auto storing = storingOwnContents(teamBundle->contents(), TeamBundleError::Attempt::import, std::move(work));
    co_return co_await boundedChange(teamBundle, TeamBundleError::Attempt::import, std::move(storing));
}

// A new version of a live bundle from the tree at `source`; liveState refuses a trashed or missing
// bundle before anything is stored.
QCoro::Task<IdFor<Versions>> VersioningService::storeVersion(QString source, QString message, VersionOrigin origin)
{
    auto self = shared_from_this();
    auto work = [self, source, message, origin] {
        const auto current = self->liveState();
        const auto sharedCache = self->m_team->statCache(self->m_id);
        StatCache& cache = *sharedCache;
        // As in import, a library's event folders are left out of its own tree; they are not part
        // of this version.
        const QStringList eventFolders = current->type.isLibrary() ? eventFolderNames(source) : QStringList();
        SnapshotOptions options;
        options.cache = &cache;
        // The current version's tree is given as the base, so that together with the stat cache
        // unchanged entries can be taken from it.
        options.base = baseTree(current->currentVersion());
        options.excludeDirectory = [eventFolders](const QString& relativePath) {
            return eventFolders.contains(relativePath);
        };
        // What was stored new goes again when this fails before its record.
        ContentStore::Written written(self->m_team->contents());
        options.written = &written;
        const ContentHash tree = snapshotTree(source, self->m_team->contents(), options);
        const VersionInfo* previous = current->currentVersion();
        // The new version keeps the application record of the one before it; a bundle without a
        // version yet gets the empty record of its type.
        const QJsonObject application =
            previous ? previous->application : DocumentApplication::empty(current->type).toJson().toObject();
        const auto version = IdFor<Versions>::make();
        self->m_team->commit(
            {{self->m_id, RecordKind::version, versionFields(version, tree, message, application, origin)}}, &written);
        return version; // snapshotTree() has saved the stat cache
    };
    co_return co_await boundedChange(m_team, TeamBundleError::Attempt::change, std::move(work));
}

// A plain document, or a library with no events, is written by writeTreeAtomically; a library with
// events is assembled in a hidden sibling folder and renamed onto `destination` only once it is
// complete.
QString VersioningService::writeVersion(const BundleState& state, const VersionInfo& version,
                                        const QString& destination) const
{
    ContentStore& store = m_team->contents();
    const Manifest manifest = readTree(store, version.manifest);
    if (!state.type.isLibrary() || state.children.isEmpty()) {
        writeTreeAtomically(manifest, store, destination);
        return destination;
    }

    // A library comes back together with its events, each as it was when this version was made.
    const QFileInfo target(destination);
    // "/out/Cut.lib" is assembled in "/out/.Cut.lib.tmp-" followed by the first 8 characters of a
    // fresh id, in the same folder as the destination.
    const QString temporary = target.path() + QStringLiteral("/.") + target.fileName() + QStringLiteral(".tmp-")
                              + IdFor<Versions>::make().toString().left(8);
    try {
        writeTree(manifest, store, temporary);
        const auto snapshot = m_team->snapshot();
        QList<EventToWrite> events;
        for (const auto& childId : state.children) {
            const auto event = snapshot->find(childId);
            // A child is written only if it is an event and had a version at this version's stamp;
            // other children are left out.
            if (event && event->type.isEvent() && event->versionAt(version.stamp))
                events.append({event, event->versionAt(version.stamp)});
        }
        writeEvents(store, manifest, temporary, events);
        renameInto(temporary, destination);
    } catch (...) {
        QDir(temporary).removeRecursively();
        throw;
    }
    return destination;
}

// Reads the current snapshot without polling and commits nothing, so it runs on a worker under
// wordedForOutage instead of as a bounded change.
QCoro::Task<QString> VersioningService::exportVersion(std::optional<IdFor<Versions>> versionID, QString folder,
                                                      S3Factory)
{
    auto self = shared_from_this();
    auto work = [self, versionID, folder] {
        const auto snapshot = self->m_team->snapshot();
        const auto current = snapshot->find(self->m_id);
        if (!current)
            throw VersioningError(VersioningError::Case::itemNotFound, self->m_id.toString());
        ensureDirectory(folder);

        // For a collection `versionID` plays no part: each child is exported at its own current
        // version.
        if (current->type.isCollection()) {
            // A collection is exported as a folder of its documents' current versions.
            const QString target =
                folder + QLatin1Char('/') + uniqueFileName(folder, safeFileName(current->name), QString());
            const QString temporary = folder + QStringLiteral("/.export-") + IdFor<Versions>::make().toString().left(8);
            ensureDirectory(temporary);
            try {
                QSet<QString> taken;
                for (const auto& childId : current->children) {
                    const auto child = snapshot->find(childId);
                    // Children missing from the snapshot or without a version are skipped; `taken`
                    // keeps names unique among those already written into the temporary folder.
                    if (!child || !child->currentVersion())
                        continue;
                    const QString name =
                        uniqueFileName(temporary, safeFileName(child->name),
                                       creationFields(*child).value(QStringLiteral("extension")).toString(), &taken);
                    self->writeVersion(*child, *child->currentVersion(), temporary + QLatin1Char('/') + name);
                }
                // The finished folder is renamed onto a target name found unique in `folder`, so a
                // failed export leaves no partial collection.
                renameInto(temporary, target);
            } catch (...) {
                QDir(temporary).removeRecursively();
                throw;
            }
            return target;
        }

        // No `versionID` means the current version; an unknown id fails with versionNotFound, a
        // bundle without any version with noVersion.
        const VersionInfo* version = versionID ? current->version(*versionID) : current->currentVersion();
        if (!version)
            throw VersioningError(versionID ? VersioningError::Case::versionNotFound : VersioningError::Case::noVersion,
                                  current->name);
        const QString name = uniqueFileName(folder, safeFileName(current->name),
                                            creationFields(*current).value(QStringLiteral("extension")).toString());
        return self->writeVersion(*current, *version, folder + QLatin1Char('/') + name);
    };
    auto worded = wordedForOutage(m_team, TeamBundleError::Attempt::copy, std::move(work));
    co_return co_await onWorker(std::move(worded));
}

QCoro::Task<QString> VersioningService::buildCopy(std::optional<IdFor<Versions>> version, std::optional<QString> folder,
                                                  S3Factory s3Factory)
{
    // Without a folder, each copy goes to its own new folder, named by a fresh id, under the local
    // "copies" folder; exportVersion creates it.
    const QString target = folder.value_or(m_team->localFolder(QStringLiteral("copies")) + QLatin1Char('/')
                                           + IdFor<Versions>::make().toString());
    co_return co_await exportVersion(version, target, std::move(s3Factory));
}

} // namespace vantrel
